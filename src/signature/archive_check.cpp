#include "signature/archive_check.h"

#include <memory>

#include "archive/file_ops.h"
#include "signature/der.h"

namespace signature {

namespace {

// The archive file through the verifier's hash, a piece at a time; false
// when it cannot be read.
bool HashArchive(const archive::ArchiveFile& archive, Verifier& verifier) {
  constexpr size_t kPiece = 256 * 1024;
  const auto buffer = std::make_unique<uint8_t[]>(kPiece);
  uint64_t offset = 0;
  try {
    for (;;) {
      const size_t got = archive.ReadAt(offset, buffer.get(), kPiece);
      verifier.Update(buffer.get(), got);
      offset += got;
      if (got < kPiece) return true;
    }
  } catch (const archive::FileError&) {
    return false;
  }
}

}  // namespace

Fault CheckArchive(const std::string& der, const String& versionText, const archive::ArchiveFile& archive,
                   const PublicKey& key) {
  const auto parsed = ParseDerSignature(reinterpret_cast<const uint8_t*>(der.data()), der.size());
  if (!parsed) return Fault::kMalformed;
  try {
    Verifier verifier(key);
    // The version binds the archive to its folder: an older signed archive
    // cannot be served as a newer version.
    const std::string version = ToAscii(versionText);
    verifier.Update(reinterpret_cast<const uint8_t*>(version.data()), version.size());
    const uint8_t separator = 0;
    verifier.Update(&separator, 1);
    if (!HashArchive(archive, verifier)) return Fault::kUnreadableArchive;
    return verifier.Verify(*parsed) ? Fault::kNone : Fault::kMismatch;
  } catch (const Failure& failure) {
    return failure.fault();
  }
}

Fault CheckArchive(const std::string& der, const String& versionText, const String& archivePath,
                   const PublicKey& key) {
  std::unique_ptr<archive::ArchiveFile> archive;
  try {
    archive = archive::ArchiveFile::Open(archivePath);
  } catch (const archive::ArchiveError&) {
    return Fault::kUnreadableArchive;
  }
  return CheckArchive(der, versionText, *archive, key);
}

}  // namespace signature
