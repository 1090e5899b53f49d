/*
 * Checks a vendor signature carried in a ZIP archive's comment over the archive's central
 * directory. The signed message is DirectoryMessagePrefix followed by the directory bytes. Those
 * bytes come either from a string already in memory or from the archive file. Both paths go
 * through Check, which parses the DER before hashing and turns a Failure from the verifier into
 * its fault.
 */
#include "signature/directory_check.h"

#include <algorithm>
#include <memory>

#include "archive/file_ops.h"
#include "archive/zip_archive.h"
#include "signature/der.h"

namespace signature {

namespace {

// This separates this message from the archive check's, which puts the archive bytes right after
// the version text and its zero byte.
constexpr std::string_view kDomainWords = "central directory";

void Update(Verifier& verifier, std::string_view bytes) {
  verifier.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The directory's bytes through the verifier's hash, a piece at a time;
// false when they cannot be read whole.
bool HashRegion(const archive::ArchiveFile& file, uint64_t offset, uint64_t size, Verifier& verifier) {
  constexpr size_t kPiece = 256 * 1024;
  const auto buffer = std::make_unique<uint8_t[]>(kPiece);
  try {
    while (size > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size, kPiece));
      const size_t got = file.ReadAt(offset, buffer.get(), want);
      // A short read means the directory reaches past the end of the file, so it cannot be hashed
      // whole.
      if (got != want) return false;
      verifier.Update(buffer.get(), got);
      offset += got;
      size -= got;
    }
    return true;
  } catch (const archive::FileError&) {
    return false;
  }
}

// Checks `der` over the prefix for versionText and what `hashDirectory` feeds.
template <class HashDirectory>
Fault Check(const std::string& der, const String& versionText, const PublicKey& key, HashDirectory hashDirectory) {
  const auto parsed = ParseDerSignature(reinterpret_cast<const uint8_t*>(der.data()), der.size());
  if (!parsed) return Fault::kMalformed;
  try {
    Verifier verifier(key);
    Update(verifier, DirectoryMessagePrefix(versionText));
    // A hashDirectory that returns false makes the result kUnreadableArchive rather than a
    // mismatch.
    if (!hashDirectory(verifier)) return Fault::kUnreadableArchive;
    return verifier.Verify(*parsed) ? Fault::kNone : Fault::kMismatch;
  } catch (const Failure& failure) {
    return failure.fault();
  }
}

}  // namespace

std::string DirectorySignatureComment(const std::string& der) { return std::string(kDirectorySignatureTag) + der; }

std::optional<std::string> DirectorySignatureIn(const std::string& comment) {
  // A comment shorter than the tag does not compare equal either. With the tag and nothing after
  // it, the empty signature later fails as kMalformed.
  if (comment.compare(0, kDirectorySignatureTag.size(), kDirectorySignatureTag) != 0) return std::nullopt;
  return comment.substr(kDirectorySignatureTag.size());
}

std::string DirectoryMessagePrefix(const String& versionText) {
  std::string prefix = ToAscii(versionText);
  prefix += '\0';
  prefix += kDomainWords;
  prefix += '\0';
  return prefix;
}

Fault CheckDirectory(const std::string& der, const String& versionText, const std::string& centralDirectory,
                     const PublicKey& key) {
  return Check(der, versionText, key, [&](Verifier& verifier) {
    Update(verifier, centralDirectory);
    return true;
  });
}

std::optional<Fault> CheckArchiveDirectory(const archive::ZipArchive& archive, const String& versionText,
                                           const PublicKey& key) {
  const std::optional<std::string> der = DirectorySignatureIn(archive.Comment());
  // No tagged comment yields nullopt rather than a fault: the archive simply carries no directory
  // signature.
  if (!der) return std::nullopt;
  const archive::ArchiveFile* file = archive.File();
  if (file == nullptr) return Fault::kUnreadableArchive;
  const Fault fault = Check(*der, versionText, key, [&](Verifier& verifier) {
    return HashRegion(*file, archive.CentralDirectoryOffset(), archive.CentralDirectorySize(), verifier);
  });
  // This runs after the signature check, so a malformed or unreadable signature still reports its
  // own fault.
  if (fault == Fault::kNone && !archive.CentralDirectoryIsExact()) return Fault::kMismatch;
  return fault;
}

}  // namespace signature
