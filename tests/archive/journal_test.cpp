// The journal of a commit: the fingerprint of each staged file, and the
// rule that a journal is acted on only when it names nothing but the
// updater's own working files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/journal.h"
#include "archive/sha256.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + 1) & 0xFF));
  return bytes;
}

std::string Hash(const std::string& bytes, size_t piece) {
  archive::Sha256 sha256;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    sha256.Update(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
  }
  return archive::Sha256Hex(sha256.Finish());
}

// Digests by Python's hashlib, around the block and padding edges.
TEST(Sha256, MatchesAnIndependentImplementationFedInAnyPieces) {
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {Pattern(0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Pattern(55), "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {Pattern(56), "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {Pattern(63), "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {Pattern(64), "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {Pattern(65), "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
      {Pattern(1000), "095ecb62e30793ab4b954cd6a0586d0cc91f7ea5b1332694d8da780e98676d78"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    for (const size_t piece : {size_t{1}, size_t{13}, size_t{64}, size_t{1} << 20}) {
      EXPECT_EQ(Hash(c.bytes, piece), c.hex) << piece;
    }
    archive::Sha256Digest parsed{};
    ASSERT_TRUE(archive::ParseSha256Hex(c.hex, parsed));
    EXPECT_EQ(archive::Sha256Hex(parsed), c.hex);
  }
  archive::Sha256Digest digest{};
  EXPECT_FALSE(archive::ParseSha256Hex(std::string(63, 'a'), digest));
  EXPECT_FALSE(archive::ParseSha256Hex(std::string(64, 'A'), digest));
}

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

constexpr const wchar_t* kBackup = L"~qx0123456789abcdef.bak";
constexpr const wchar_t* kStaged = L"~qx0123456789abcdef.tmp";
constexpr const wchar_t* kBackup2 = L"~qxfedcba9876543210.bak";
constexpr const wchar_t* kStaged2 = L"~qxfedcba9876543210.tmp";

TEST(Journal, AWholeJournalOfWorkingNamesReadsBackAsWritten) {
  const std::vector<archive::JournalRecord> records = {Record(L"quorbix.exe", kBackup, kStaged),
                                                      Record(L"Übersicht.txt", kBackup2, kStaged2)};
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
  for (const auto& c : cases) {
    EXPECT_FALSE(archive::DecodeJournal(c.bytes)) << c.name;
  }
  ASSERT_TRUE(archive::DecodeJournal(whole));
  // A field changed in place: the size, the digest, the flags.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {std::string("\0" "3\0", 3), std::string("\0" "03\0", 4)},
           {std::string("\0" "3\0", 3), std::string("\0" "-3\0", 4)},
           {std::string("\0" "1\0", 3), std::string("\0" "2\0", 3)},
           {std::string("\0r--a\0", 6), std::string("\0rx-a\0", 6)},
           {"ab000000", "AB000000"}}) {
    std::string changed = whole;
    const size_t at = changed.find(from);
    ASSERT_NE(at, std::string::npos) << to;
    changed.replace(at, from.size(), to);
    EXPECT_FALSE(archive::DecodeJournal(changed)) << to;
  }
}

}  // namespace
