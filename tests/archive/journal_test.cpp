// The journal of a commit: what it keeps of each staged file, and the rule
// that a journal is acted on only when it names nothing but the updater's
// own working files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/journal.h"

namespace {

// Every field but the three names gets a value other than its default (size 3, a digest starting
// 0xAB, read-only and archive set), so the round trip below shows each one is written and read
// back, and the cases vary only the names.
archive::JournalRecord Record(const wchar_t* target, const wchar_t* backup, const wchar_t* staged) {
  archive::JournalRecord r;
  r.target = target;
  r.backup = backup;
  r.staged = staged;
  r.hadTarget = true;
  r.stagedSize = 3;
  r.stagedSha256[0] = 0xAB;
  r.attributes.readOnly = true;
  r.attributes.archive = true;
  return r;
}

// Working names as the accepted journals use them: "~qx", sixteen lower-case hex digits, then
// ".bak" for a backup or ".tmp" for a staged file; the second pair has other digits so that two
// records never share a name.
constexpr const wchar_t* kBackup = L"~qx0123456789abcdef.bak";
constexpr const wchar_t* kStaged = L"~qx0123456789abcdef.tmp";
constexpr const wchar_t* kBackup2 = L"~qxfedcba9876543210.bak";
constexpr const wchar_t* kStaged2 = L"~qxfedcba9876543210.tmp";

TEST(Journal, AWholeJournalOfWorkingNamesReadsBackAsWritten) {
  const std::vector<archive::JournalRecord> records = {Record(L"quorbix.exe", kBackup, kStaged),
                                                      Record(L"Übersicht.txt", kBackup2, kStaged2)};
  // DecodeJournal yields an empty result for a journal it refuses and otherwise the records in
  // their written order, which the loop compares field by field.
  const auto decoded = archive::DecodeJournal(archive::EncodeJournal(records));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*decoded)[i].target, records[i].target);
    EXPECT_EQ((*decoded)[i].backup, records[i].backup);
    EXPECT_EQ((*decoded)[i].staged, records[i].staged);
    EXPECT_EQ((*decoded)[i].hadTarget, records[i].hadTarget);
    EXPECT_EQ((*decoded)[i].stagedSize, records[i].stagedSize);
    EXPECT_EQ((*decoded)[i].stagedSha256, records[i].stagedSha256);
    EXPECT_TRUE((*decoded)[i].attributes.readOnly);
    EXPECT_FALSE((*decoded)[i].attributes.hidden);
    EXPECT_FALSE((*decoded)[i].attributes.system);
    EXPECT_TRUE((*decoded)[i].attributes.archive);
  }
}

// Any of these, written by hand or cut short, is no journal a run acts on.
TEST(Journal, AJournalNamingAnythingButWorkingFilesIsNoneToActOn) {
  // The one valid journal that the cut-short cases and the in-place changes below are made from.
  const std::string whole = archive::EncodeJournal({Record(L"readme.txt", kBackup, kStaged)});
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a user file as backup", archive::EncodeJournal({Record(L"readme.txt", L"brief.doc", kStaged)})},
      {"a user file as staged file", archive::EncodeJournal({Record(L"readme.txt", kBackup, L"notizen.txt")})},
      {"a staged name as backup", archive::EncodeJournal({Record(L"readme.txt", kStaged, kStaged2)})},
      {"a backup name as staged file", archive::EncodeJournal({Record(L"readme.txt", kBackup, kBackup2)})},
      {"upper-case hex digits", archive::EncodeJournal({Record(L"readme.txt", L"~qx0123456789ABCDEF.bak", kStaged)})},
      {"a target in another folder", archive::EncodeJournal({Record(L"..\\quorbix.ini", kBackup, kStaged)})},
      {"a target with a drive", archive::EncodeJournal({Record(L"C:quorbix.ini", kBackup, kStaged)})},
      {"a target with a slash", archive::EncodeJournal({Record(L"sub/quorbix.ini", kBackup, kStaged)})},
      {"the parent folder as target", archive::EncodeJournal({Record(L"..", kBackup, kStaged)})},
      {"the lock as target", archive::EncodeJournal({Record(L"~qx-update.lock", kBackup, kStaged)})},
      {"the journal as target", archive::EncodeJournal({Record(L"~QX-COMMIT.JOURNAL", kBackup, kStaged)})},
      {"a backup as target", archive::EncodeJournal({Record(kBackup2, kBackup, kStaged)})},
      {"one backup for two targets",
       archive::EncodeJournal({Record(L"a.dll", kBackup, kStaged), Record(L"b.dll", kBackup, kStaged2)})},
      {"one staged file for two targets",
       archive::EncodeJournal({Record(L"a.dll", kBackup, kStaged), Record(L"b.dll", kBackup2, kStaged)})},
      {"one target twice",
       archive::EncodeJournal({Record(L"a.dll", kBackup, kStaged), Record(L"a.dll", kBackup2, kStaged2)})},
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"cut before its end mark", whole.substr(0, whole.size() - 4)},
      {"the earlier format", std::string("quorbix-update-journal 1\0readme.txt\0", 36) +
                                 "~qx0123456789abcdef.bak" + std::string(1, '\0') + "~qx0123456789abcdef.tmp" +
                                 std::string("\0" "1\0end\0", 7)},
      {"empty", ""},
  };
  // A refusal is whole: even where the fault lies in a later record, no records before it may come
  // back.
  for (const auto& c : cases) {
    EXPECT_FALSE(archive::DecodeJournal(c.bytes)) << c.name;
  }
  // Proves the untouched journal decodes, so each refusal in the next loop comes from the one
  // replaced field alone.
  ASSERT_TRUE(archive::DecodeJournal(whole));
  // A field changed in place: the size, the digest, the flags.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {std::string("\0" "3\0", 3), std::string("\0" "03\0", 4)},
           {std::string("\0" "3\0", 3), std::string("\0" "-3\0", 4)},
           {std::string("\0" "1\0", 3), std::string("\0" "2\0", 3)},
           {std::string("\0r--a\0", 6), std::string("\0rx-a\0", 6)},
           {"ab000000", "AB000000"}}) {
    // Each pair replaces the first match in a copy: the size 3 becomes "03" or "-3", a "1" field
    // becomes "2", the attribute letters "r--a" become "rx-a", and the digest's lower-case hex
    // becomes upper-case; every such spelling must be refused.
    std::string changed = whole;
    const size_t at = changed.find(from);
    // Stops the test, naming the replacement, when the encoding no longer holds the pattern;
    // replace at npos would otherwise throw std::out_of_range.
    ASSERT_NE(at, std::string::npos) << to;
    changed.replace(at, from.size(), to);
    EXPECT_FALSE(archive::DecodeJournal(changed)) << to;
  }
}

}  // namespace
