// Entry names: how their bytes are read, which file they are written to, and
// how the mask selects them; the working names no entry may take.
#include <gtest/gtest.h>

#include <string_view>

#include "archive/entry_names.h"
#include "archive/temp_name.h"
#include "archive/wildcard.h"

namespace {

using archive::DecodeEntryName;
using archive::IsValidUtf8;
using archive::MatchesMask;
using archive::TargetFileName;

TEST(TargetFileName, IsTheLastComponentOrNothing) {
  const struct {
    const wchar_t* entry;
    const wchar_t* target;
  } cases[] = {
      {L"x.dll", L"x.dll"},          {L"bin/tools/x.dll", L"x.dll"}, {L"..\\x.dll", L"x.dll"},
      {L"../../x.dll", L"x.dll"},    {L"C:\\Windows\\x.dll", L"x.dll"}, {L"c:x.dll", L"x.dll"},
      {L"\\\\server\\share\\x", L"x"}, {L"x.dll:stream", L"stream"},   {L"bin/", L""},
      {L"", L""},                    {L"..", L""},                  {L"a/.", L""},
      {L"a/. .", L""},               {L"...x", L"...x"},            {L"NUL", L""},
      {L"dir/Con.txt", L""},         {L"com1", L""},                {L"LPT9.log", L""},
      {L"aux .txt", L""},            {L"console", L"console"},      {L"nul2.txt", L"nul2.txt"},
      // Port numbers 0 and the superscript digits one to three name devices too.
      {L"com0", L""},                {L"LPT0.txt", L""},            {L"COM\u00B9", L""},
      {L"lpt\u00B2.log", L""},        {L"Com\u00B3 .txt", L""},       {L"bin/LPT\u00B9", L""},
      {L"COM\u2074", L"COM\u2074"},    {L"com\u00B90", L"com\u00B90"},  {L"com10", L"com10"},
      // Windows drops trailing dots and blanks from the name it opens.
      {L"UPDATE.EXE.", L"UPDATE.EXE"}, {L"update.exe  ", L"update.exe"}, {L"bin/x.dll. .", L"x.dll"},
      {L"~qx-commit.journal.", L"~qx-commit.journal"},                   {L"con. ", L""},
      {L"a. b", L"a. b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TargetFileName(c.entry), c.target) << "entry " << testing::PrintToString(String(c.entry));
}

TEST(MatchesMask, StarAndQuestionMarkWithoutRegardToCase) {
  const struct {
    const wchar_t* mask;
    const wchar_t* name;
    bool matches;
  } cases[] = {
      {L"*", L"x.dll", true},       {L"*", L"", false},            {L"*.dll", L"X.DLL", true},
      {L"*.dll", L"x.dl", false},   {L"?.dll", L"x.dll", true},    {L"?.dll", L"xy.dll", false},
      {L"a*b*c", L"aXbYbZc", true}, {L"a*b*c", L"aXbYbZ", false},  {L"**", L"a", true},
      {L"ÄRGER.TXT", L"ärger.txt", true}, {L"*?", L"", false},     {L"x", L"x.dll", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesMask(c.mask, c.name), c.matches)
        << testing::PrintToString(String(c.mask)) << " / " << testing::PrintToString(String(c.name));
  }
}

TEST(EntryNames, Utf8WhenFlaggedOrValidElseOemCodePage) {
  EXPECT_TRUE(IsValidUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\x9A" "bung"));            // CP437 "Ü"
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));               // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));           // a surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));       // beyond U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));               // cut short

  EXPECT_EQ(DecodeEntryName("Gr\xC3\xBC\xC3\x9F" "e", 0), L"Grüße");
  EXPECT_EQ(DecodeEntryName("\x9A" "bung gr\x81\xE1" "e", 0), L"Übung grüße");
  // With the flag set the name is UTF-8 even when it is not valid.
  EXPECT_EQ(DecodeEntryName("\x9A", 0x800), L"\xFFFD");
}

// Found by fuzzing: a name with a zero byte was selected and named by all of
// its characters, but written as the file its first part names, or as the
// part after a slash behind the zero.
TEST(EntryNames, AZeroByteEndsTheName) {
  using namespace std::string_view_literals;
  EXPECT_EQ(DecodeEntryName("quorbix.cfg\0tail.txt"sv, 0), L"quorbix.cfg");
  EXPECT_EQ(DecodeEntryName("quorbix.cfg\0/tail.txt"sv, 0), L"quorbix.cfg");
  EXPECT_EQ(DecodeEntryName("Gr\xC3\xBC\0\x9A"sv, 0x800), L"Grü");
  EXPECT_EQ(DecodeEntryName("\x9A\0\xC3\xBC"sv, 0), L"Ü");
  EXPECT_EQ(DecodeEntryName("\0x.dll"sv, 0), L"");
}

// Windows opens a file whatever the letter case of its name.
TEST(IsWorkingName, InAnyLetterCase) {
  for (const wchar_t* name : {L"~qx-commit.journal", L"~QX-Commit.Journal", L"~qx-update.lock", L"~QX-UPDATE.LOCK",
                              L"~qx0123456789abcdef.tmp", L"~QX0123456789ABCDEF.TMP", L"~qx0123456789abcdef.bak"}) {
    EXPECT_TRUE(archive::IsWorkingName(name)) << testing::PrintToString(String(name));
  }
  for (const wchar_t* name : {L"~qx-commit.journal2", L"qx-update.lock", L"~qx0123456789abcdeg.tmp", L"~qx01.tmp"}) {
    EXPECT_FALSE(archive::IsWorkingName(name)) << testing::PrintToString(String(name));
  }
}

// Short names begin as the long ones do: the whole "~qx" namespace is the
// updater's.
TEST(IsInWorkingNamespace, EveryNameBeginningWithTildeQxInAnyCase) {
  for (const wchar_t* name : {L"~qx-commit.journal", L"~QX-CO~1.JOU", L"~Qx", L"~qxreadme.txt"}) {
    EXPECT_TRUE(archive::IsInWorkingNamespace(name)) << testing::PrintToString(String(name));
  }
  for (const wchar_t* name : {L"~q", L"qx~.txt", L"readme~qx.txt", L""}) {
    EXPECT_FALSE(archive::IsInWorkingNamespace(name)) << testing::PrintToString(String(name));
  }
}

}  // namespace
