#include "server/archive_signature.h"

#include <memory>
#include <string>

#include "archive/file_ops.h"
#include "server/url.h"

namespace {

// Holds a signature's body, refusing one longer than any signature can be.
class SignatureBody : public TStream {
 public:
  void WriteBuffer(const void* data, size_t count) override {
    if (count > kMaxSignatureBody - bytes_.size()) {
      throw ESignatureError(L"Die Signatur des Updates ist zu lang.");
    }
    bytes_.append(static_cast<const char*>(data), count);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::unique_ptr<install::ArchiveFile> OpenArchive(const String& archivePath) {
  bool missing = false;
  std::unique_ptr<install::ArchiveFile> archive = install::ArchiveFile::Open(archivePath, missing);
  if (!archive) throw ESignatureError(L"Das Update lässt sich nicht lesen.");
  return archive;
}

// The archive file through the verifier's hash, a piece at a time.
void HashArchive(const install::ArchiveFile& archive, signature::Verifier& verifier) {
  constexpr size_t kPiece = 256 * 1024;
  const auto buffer = std::make_unique<uint8_t[]>(kPiece);
  uint64_t offset = 0;
  try {
    for (;;) {
      const size_t got = archive.ReadAt(offset, buffer.get(), kPiece);
      verifier.Update(buffer.get(), got);
      offset += got;
      if (got < kPiece) break;
    }
  } catch (const install::FileError&) {
    throw ESignatureError(L"Das Update lässt sich nicht lesen.");
  }
}

}  // namespace

void VerifyUpdateArchiveSignature(TIdHTTP& http, const String& versionText, const String& archivePath,
                                  const TUpdateLocation& location, const signature::PublicKey& key) {
  VerifyUpdateArchiveSignature(http, versionText, *OpenArchive(archivePath), location, key);
}

void VerifyUpdateArchiveSignature(TIdHTTP& http, const String& versionText, const install::ArchiveFile& archive,
                                  const TUpdateLocation& location, const signature::PublicKey& key) {
  SignatureBody body;
  http.Get(location.ArchivePrefix + versionText + location.ArchiveSuffix + L".sig", body);
  VerifyArchiveSignature(body.Bytes(), versionText, archive, key);
}

void VerifyArchiveSignature(const std::string& der, const String& versionText, const String& archivePath,
                            const signature::PublicKey& key) {
  VerifyArchiveSignature(der, versionText, *OpenArchive(archivePath), key);
}

void VerifyArchiveSignature(const std::string& der, const String& versionText, const install::ArchiveFile& archive,
                            const signature::PublicKey& key) {
  const auto parsed = signature::ParseDerSignature(reinterpret_cast<const uint8_t*>(der.data()), der.size());
  if (!parsed) throw ESignatureError(L"Die Signatur des Updates ist ungültig.");

  signature::Verifier verifier(key);
  // The version binds the archive to its folder: an older signed archive
  // cannot be served as a newer version.
  const std::string version = http::ToAscii(versionText);
  verifier.Update(reinterpret_cast<const uint8_t*>(version.data()), version.size());
  const uint8_t separator = 0;
  verifier.Update(&separator, 1);
  HashArchive(archive, verifier);
  if (!verifier.Verify(*parsed)) throw ESignatureError(L"Die Signatur des Updates passt nicht.");
}
