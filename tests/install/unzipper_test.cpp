// The unzip component on its own: the checks of the opening, the entries it
// reads (also from large archives), the mask of ExtractFiles, and the path
// of the update archive.
#include <gtest/gtest.h>

#include "install/ab_unzipper.h"
#include "install/update_archive.h"
#include "scratch_directory.h"

namespace {

// Returns the path's wstring as a String, the form OpenArchive takes and UpdateArchivePath is
// compared against.
String Wide(const fs::path& path) { return path.wstring(); }

// Names a prepared archive by its base name, so "missing" becomes ArchivesDir()/missing.zip; the
// suffix matters, since OpenArchive rejects names without a .zip extension.
String ArchivePath(const char* name) { return Wide(ArchivesDir() / (std::string(name) + ".zip")); }

// The tests expect ExtractFiles to write into the fixture's Dir(), and check its listing
// afterwards to see exactly what was written.
class Unzipper : public ScratchDirectory {};

using archive::Fault;

// One table row: the prepared archive to open and the Fault its opening must raise.
struct OpeningFailure {
  const char* archive;
  Fault fault;
};

TEST_F(Unzipper, EachOpeningCheckRaisesItsOwnFailure) {
  // Each row is a different way an archive can fail to open; six distinct structural defects of
  // the central directory all share kBadCentralDirectory.
  const OpeningFailure failures[] = {
      {"missing", Fault::kFileNotFound},
      {"zero_bytes", Fault::kEmptyArchive},
      {"html_page", Fault::kNoZipArchive},
      {"truncated_archive", Fault::kNoZipArchive},
      {"multi_volume_last_part", Fault::kMultiVolume},
      {"bad_central_signature", Fault::kBadCentralDirectory},
      {"directory_beyond_file", Fault::kBadCentralDirectory},
      {"local_offset_beyond_directory", Fault::kBadCentralDirectory},
      {"entries_share_data", Fault::kBadCentralDirectory},
      {"data_runs_into_next_entry", Fault::kBadCentralDirectory},
      {"data_runs_into_directory", Fault::kBadCentralDirectory},
  };
  for (const auto& failure : failures) {
    // Tags any failure in this iteration with the archive's name.
    SCOPED_TRACE(failure.archive);
    // A new unzipper per row, so no case sees entries or state left by an earlier one.
    TAbUnZipper unzipper;
    // The open must throw an ArchiveError, and the fault it carries must be the row's.
    EXPECT_EQ(FaultOf<archive::ArchiveError>([&] { unzipper.OpenArchive(ArchivePath(failure.archive)); }), failure.fault);
    // A failed open keeps no entries, not even the ones read before the defect was found.
    EXPECT_EQ(unzipper.Count(), 0);
  }
  // Opening, failed or not, writes nothing into the scratch directory.
  EXPECT_TRUE(ListDirectory(Dir()).empty());
}

TEST_F(Unzipper, OnlyTheZipExtensionInAnyCaseMarksAnArchive) {
  // The same valid bytes go under four names, so only the file name decides the outcome.
  const std::string bytes = ReadBytes(ArchivesDir() / "deflated_python.zip");
  WriteBytes(Dir() / "UPDATE.ZIP", bytes);
  WriteBytes(Dir() / "update.Zip", bytes);
  WriteBytes(Dir() / "update.txt", bytes);
  WriteBytes(Dir() / "update", bytes);
  TAbUnZipper unzipper;
  // Upper-case and mixed-case .zip both open, and the one unzipper may be opened again after a
  // successful open.
  EXPECT_NO_THROW(unzipper.OpenArchive(Wide(Dir() / "UPDATE.ZIP")));
  EXPECT_NO_THROW(unzipper.OpenArchive(Wide(Dir() / "update.Zip")));
  // Valid contents behind a .txt name or no extension still give kNoZipArchive.
  EXPECT_EQ(FaultOf<archive::ArchiveError>([&] { unzipper.OpenArchive(Wide(Dir() / "update.txt")); }), Fault::kNoZipArchive);
  EXPECT_EQ(FaultOf<archive::ArchiveError>([&] { unzipper.OpenArchive(Wide(Dir() / "update")); }), Fault::kNoZipArchive);
  // A directory path must throw too; only the exception type is checked here, not its fault.
  EXPECT_THROW(unzipper.OpenArchive(Wide(Dir())), archive::ArchiveError) << "a directory is no archive";
}

TEST_F(Unzipper, ReadsEntriesInCentralDirectoryOrder) {
  TAbUnZipper unzipper;
  unzipper.OpenArchive(ArchivePath("folders_infozip"));
  // The directory entry "bin/" counts as an item of its own, keeping its trailing slash.
  ASSERT_EQ(unzipper.Count(), 3);
  EXPECT_EQ(unzipper.Items(0).name, L"x.dll");
  EXPECT_EQ(unzipper.Items(1).name, L"bin/");
  EXPECT_EQ(unzipper.Items(2).name, L"bin/y.dll");
  // Closing drops the entry list, so Count returns to 0.
  unzipper.CloseArchive();
  EXPECT_EQ(unzipper.Count(), 0);
}

// 65535 is the most entries the classic end record's 16-bit count holds, so a count of 70000 can
// only come from the Zip64 end record.
TEST_F(Unzipper, ReadsMoreThan65535EntriesFromTheZip64EndRecord) {
  TAbUnZipper unzipper;
  unzipper.OpenArchive(ArchivePath("many_entries"));
  ASSERT_EQ(unzipper.Count(), 70000);
  EXPECT_EQ(unzipper.Items(69999).name, L"f69999.txt");
  // "?" matches exactly one character: f69990.txt to f69999.txt, ten files.
  unzipper.ExtractFiles(L"f6999?.txt");
  EXPECT_EQ(ListDirectory(Dir()).size(), 10u);
  // Each entry holds its own number as its text.
  EXPECT_EQ(ReadBytes(Dir() / "f69999.txt"), "69999");
}

TEST_F(Unzipper, ReadsAnEntryBeyondFourGibibytes) {
  TAbUnZipper unzipper;
  unzipper.OpenArchive(ArchivePath("beyond_4gib"));
  ASSERT_EQ(unzipper.Count(), 2);
  // 4 GiB plus 1 MiB is more than a 32-bit size field can hold, so this size must come from Zip64
  // data.
  EXPECT_EQ(unzipper.Items(0).uncompressedSize, (4ull << 30) + (1ull << 20));
  // The second entry's local header starts above 4 GiB, so its offset also exceeds 32 bits.
  EXPECT_GT(unzipper.Items(1).localHeaderOffset, 4ull << 30);
  // Only small.txt matches; the large entry is never written out.
  unzipper.ExtractFiles(L"small.txt");
  EXPECT_EQ(ListDirectory(Dir()), std::set<std::string>{"small.txt"});
  EXPECT_EQ(ReadBytes(Dir() / "small.txt"), "beyond four gibibytes");
}

TEST_F(Unzipper, MaskSelectsByLastNameComponentWithoutRegardToCase) {
  TAbUnZipper unzipper;
  unzipper.OpenArchive(ArchivePath("parent_and_device_names"));
  // An upper-case mask selects lower-case names, and the expected set shows that exactly three
  // files land directly in Dir(), whatever directories or other names the entries carry.
  unzipper.ExtractFiles(L"EVIL?.DLL");
  EXPECT_EQ(ListDirectory(Dir()), (std::set<std::string>{"evil2.dll", "evil3.dll", "evil4.dll"}));
}

TEST_F(Unzipper, ExtractingWithoutAnOpenArchiveDoesNothing) {
  TAbUnZipper unzipper;
  // Extracting before any open is a silent no-op, not an error.
  EXPECT_NO_THROW(unzipper.ExtractFiles(L"*"));
  // A failed open leaves the unzipper as unopened as a new one, so the next extract and close
  // still do nothing.
  EXPECT_EQ(FaultOf<archive::ArchiveError>([&] { unzipper.OpenArchive(ArchivePath("bad_central_signature")); }),
            Fault::kBadCentralDirectory);
  EXPECT_NO_THROW(unzipper.ExtractFiles(L"*"));
  EXPECT_NO_THROW(unzipper.CloseArchive());
  EXPECT_TRUE(ListDirectory(Dir()).empty());
}

// Expects Dir() to be the current directory, since the result must equal Dir()/update.zip exactly,
// in lower case.
TEST_F(Unzipper, TheUpdateArchiveIsUpdateZipInTheCurrentDirectory) {
  EXPECT_EQ(UpdateArchivePath(), Wide(Dir() / "update.zip"));
}

}  // namespace
