// The SHA-256s update-publish records in the central directory and the
// directory signature in the archive comment, as the updater's archive
// reader gives them and its signature check takes them: over archives that
// update-publish's writer and signer made, and over archives of independent
// tools (Info-ZIP zip, Python's zipfile, signatures made by openssl).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "archive/sha256.h"
#include "archive/zip_archive.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "publish/zip_writer.h"
#include "scratch.h"
#include "signature/directory_check.h"

namespace {

namespace fs = std::filesystem;
using signature::Fault;

// The folder make_hash_archives.py filled, named by QX_HASH_ARCHIVES.
fs::path Fixtures() {
  const char* dir = std::getenv("QX_HASH_ARCHIVES");
  std::string path = dir ? dir : "";
#ifdef _WIN32
  // Wine shows the Unix root as drive Z:.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return fs::path(path);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

archive::Sha256Digest Sha256Of(const std::string& bytes) {
  archive::Sha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return hash.Finish();
}

archive::Sha256Digest Sha256OfFile(const std::string& name) { return Sha256Of(ReadFile(Fixtures() / "files" / name)); }

signature::PublicKey VendorKey() {
  const std::string hex = ReadFile(Fixtures() / "vendor.point");
  signature::PublicKey key{};
  for (size_t i = 0; i < key.size() && 2 * i + 1 < hex.size(); ++i) {
    key[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return key;
}

std::unique_ptr<archive::ZipArchive> Open(const fs::path& path) {
  auto zip = std::make_unique<archive::ZipArchive>();
  zip->Open(fs::absolute(path).wstring());
  return zip;
}

const archive::ZipEntry* Entry(const archive::ZipArchive& zip, const std::string& name) {
  for (int i = 0; i < zip.Count(); ++i) {
    if (zip.Items(i).rawName == name) return &zip.Items(i);
  }
  return nullptr;
}

TEST(RecordedHashes, AreReadFromTheirFieldOrAreNone) {
  struct Case {
    const char* archive;
    const char* entry;
    bool recorded;
  };
  const Case cases[] = {
      // Without the field, as every other writer makes archives.
      {"infozip", "quorbix.exe", false},
      {"infozip", "leer.dat", false},
      {"zipfile", "readme.txt", false},
      // The field as another writer puts it (also into the local headers).
      {"zipfile_hashes", "quorbix.exe", true},
      {"zipfile_hashes", "leer.dat", true},
      // A field of another size, or two of them: no hash to trust, no damage.
      {"field_31_bytes", "quorbix.exe", false},
      {"field_31_bytes", "readme.txt", true},
      {"field_33_bytes", "quorbix.exe", false},
      {"field_33_bytes", "leer.dat", true},
      {"field_twice", "quorbix.exe", false},
      {"field_twice", "readme.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.entry);
    std::unique_ptr<archive::ZipArchive> zip;
    ASSERT_NO_THROW(zip = Open(Fixtures() / (std::string(c.archive) + ".zip")));
    EXPECT_EQ(zip->Count(), 3);
    const archive::ZipEntry* entry = Entry(*zip, c.entry);
    ASSERT_NE(entry, nullptr);
    if (c.recorded) {
      ASSERT_TRUE(entry->recordedSha256.has_value());
      EXPECT_EQ(*entry->recordedSha256, Sha256OfFile(c.entry));
    } else {
      EXPECT_FALSE(entry->recordedSha256.has_value());
    }
  }
}

TEST(DirectorySignature, OnlyTheVendorsOverThisDirectoryAndVersionPasses) {
  struct Case {
    const char* archive;
    const wchar_t* version;
    std::optional<Fault> fault;  // none: the comment carries no directory signature
    bool exact;                  // the headers fill the signed bytes
  };
  const Case cases[] = {
      {"signed", L"15", Fault::kNone, true},
      {"signed", L"150", Fault::kMismatch, true},
      {"signed", L"1.5", Fault::kMismatch, true},
      {"signed_changed_directory", L"15", Fault::kMismatch, true},
      {"signed_other_key", L"15", Fault::kMismatch, true},
      // update.zip.sig's message over the directory: the words tell them apart.
      {"signed_as_archive_signature", L"15", Fault::kMismatch, true},
      // The end record drops the last entry; the signed bytes are unchanged.
      {"signed_fewer_entries", L"15", Fault::kMismatch, false},
      {"signed_no_der", L"15", Fault::kMalformed, true},
      {"other_comment", L"15", std::nullopt, true},
      {"zipfile_hashes", L"15", std::nullopt, true},
      {"infozip", L"15", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + std::to_string(c.version[1]));
    const std::unique_ptr<archive::ZipArchive> zip = Open(Fixtures() / (std::string(c.archive) + ".zip"));
    EXPECT_EQ(zip->CentralDirectoryIsExact(), c.exact);
    EXPECT_EQ(signature::CheckArchiveDirectory(*zip, c.version, VendorKey()), c.fault);
    // The same from the directory's bytes, as a client holds them after the tail's fetch.
    const std::optional<std::string> der = signature::DirectorySignatureIn(zip->Comment());
    ASSERT_EQ(der.has_value(), c.fault.has_value());
    if (der && c.exact) {
      EXPECT_EQ(signature::CheckDirectory(*der, c.version, zip->CentralDirectoryBytes(), VendorKey()), *c.fault);
    }
  }
}

// Writes an archive as update-publish does, of `count` entries named after
// the fixture files (or copies of the empty one), signed for "15".
class PublishedArchive : public ::testing::Test {
 protected:
  void Write(size_t emptyCopies) {
    const auto signer = publish::ReleaseSigner::FromKeyFile(Fixtures() / "vendor.pem");
    publish::OutputFile out(path_);
    publish::ZipWriter writer(out);
    for (const char* name : {"quorbix.exe", "readme.txt", "leer.dat"}) {
      publish::InputFile input(Fixtures() / "files" / name);
      writer.AddFile(name, {}, ReadFile(Fixtures() / "files" / name).size(), input, publish::Method::kDeflate);
    }
    for (size_t i = 0; i < emptyCopies; ++i) {
      publish::InputFile input(Fixtures() / "files" / "leer.dat");
      writer.AddFile("leer" + std::to_string(i) + ".dat", {}, 0, input, publish::Method::kStored);
    }
    writer.Finish([&](const std::string& directory) {
      signedDirectory_ = directory;
      return signature::DirectorySignatureComment(signer->SignDirectory(L"15", directory));
    });
    out.SyncAndClose();
  }

  // Every file's hash recorded, and the directory signature over exactly
  // the bytes the writer signed.
  void ExpectHashesAndSignature() {
    const std::unique_ptr<archive::ZipArchive> zip = Open(path_);
    for (int i = 0; i < zip->Count(); ++i) {
      const archive::ZipEntry& entry = zip->Items(i);
      SCOPED_TRACE(entry.rawName);
      ASSERT_TRUE(entry.recordedSha256.has_value());
      const std::string file = entry.rawName.rfind("leer", 0) == 0 ? "leer.dat" : entry.rawName;
      EXPECT_EQ(*entry.recordedSha256, Sha256OfFile(file));
    }
    EXPECT_TRUE(zip->CentralDirectoryIsExact());
    EXPECT_EQ(zip->CentralDirectoryBytes(), signedDirectory_);
    EXPECT_EQ(signature::CheckArchiveDirectory(*zip, L"15", VendorKey()), Fault::kNone);
    EXPECT_EQ(signature::CheckArchiveDirectory(*zip, L"16", VendorKey()), Fault::kMismatch);
  }

  testsupport::ScratchDirectory scratch_{"qx-hashes-"};
  fs::path path_ = scratch_.Path() / "update.zip";
  std::string signedDirectory_;
};

TEST_F(PublishedArchive, RecordsEveryHashAndSignsItsDirectory) {
  Write(0);
  ExpectHashesAndSignature();
}

// So many entries that the Zip64 end record follows the directory: the
// signed bytes end before it.
TEST_F(PublishedArchive, SignsTheDirectoryBeforeTheZip64EndRecord) {
  Write(0xFFFF);
  ExpectHashesAndSignature();
  const std::string bytes = ReadFile(path_);
  const std::string zip64End("PK\x06\x06", 4);
  ASSERT_NE(bytes.find(zip64End), std::string::npos);
  EXPECT_EQ(bytes.find(signedDirectory_) + signedDirectory_.size(), bytes.rfind(zip64End));
}

}  // namespace
