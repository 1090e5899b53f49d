// Which names are one file when letter case is ignored: the rule the
// unpacking and the publish command share, natively and on Windows alike.
#include <gtest/gtest.h>

#include "archive/file_name_case.h"
#include "archive/wildcard.h"

namespace {

using archive::FileNameCaseKey;
using archive::MatchesMask;
using archive::SameFileName;

struct NamePair {
  const wchar_t* a;
  const wchar_t* b;
  bool oneFile;
};

const NamePair kNamePairs[] = {
    // ASCII.
    {L"readme.txt", L"README.TXT", true},
    {L"Quorbix.Exe", L"quorbix.exe", true},
    {L"a.txt", L"a.txt ", false},
    // Latin-1 and beyond: ÿ's capital Ÿ lies outside Latin-1.
    {L"\u00E4rger.txt", L"\u00C4RGER.TXT", true},
    {L"\u00FE\u00E9", L"\u00DE\u00C9", true},
    {L"\u00FF.txt", L"\u0178.txt", true},
    {L"\u00F7", L"\u00D7", false},
    // Greek and Cyrillic.
    {L"\u03B1\u03B2\u03B3.txt", L"\u0391\u0392\u0393.TXT", true},
    {L"\u0444\u0430\u0439\u043B.txt", L"\u0424\u0410\u0419\u041B.TXT", true},
    // ß has no upper case of one character; the capital ẞ is a letter of its own.
    {L"stra\u00DFe", L"STRASSE", false},
    {L"stra\u00DFe", L"strasse", false},
    {L"\u00DF", L"\u1E9E", false},
    // Dotless ı and dotted İ are neither i nor I; no non-ASCII letter is an ASCII one.
    {L"\u0131", L"I", false},
    {L"\u0131", L"i", false},
    {L"\u0130", L"i", false},
    {L"\u0130", L"I", false},
    {L"\u0131", L"\u0130", false},
    {L"\u017F", L"S", false},
    {L"\u212A", L"k", false},
    // A lone surrogate stays itself, and the letters around it fold all the same.
    {L"\u00E4\xD800.txt", L"\u00C4\xD800.TXT", true},
    {L"\xDC00", L"\xD800", false},
};

TEST(FileNameCase, NamesThatAreOneFile) {
  for (const NamePair& p : kNamePairs) {
    const String a = p.a;
    const String b = p.b;
    EXPECT_EQ(SameFileName(a, b), p.oneFile) << testing::PrintToString(a) << " / " << testing::PrintToString(b);
    EXPECT_EQ(FileNameCaseKey(a) == FileNameCaseKey(b), p.oneFile) << testing::PrintToString(a);
    // The mask selects the entries as the same rule names their files.
    EXPECT_EQ(MatchesMask(a, b), p.oneFile) << testing::PrintToString(a) << " / " << testing::PrintToString(b);
  }
}

TEST(FileNameCase, KeyIsOneCharacterForOne) {
  EXPECT_EQ(FileNameCaseKey(L"stra\u00DFe.txt"), L"STRA\u00DFE.TXT");
  EXPECT_EQ(FileNameCaseKey(L"\u00FF"), L"\u0178");
  EXPECT_EQ(FileNameCaseKey(L""), L"");
  // Beyond the Basic Multilingual Plane (a surrogate pair on Windows) nothing changes.
  EXPECT_EQ(FileNameCaseKey(L"\U00010428.txt"), L"\U00010428.TXT");
}

}  // namespace
