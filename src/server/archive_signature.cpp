/*
 * Fetches an update archive's signature from the update host, or takes one already at hand, and
 * checks it against a key. Every failure is raised as ESignatureError carrying a signature::Fault.
 * The overloads that take a path open the archive and pass the handle on, so the bytes checked are
 * those read through that one handle. The fetching overload builds the URL from the location's
 * prefix, the version text, the suffix and ".sig".
 */
#include "server/archive_signature.h"

#include <memory>
#include <string>

#include "archive/file_ops.h"
#include "signature/archive_check.h"

namespace {

[[noreturn]] void Raise(signature::Fault fault) { throw ESignatureError(fault); }

// Holds a signature's body, refusing one longer than any signature can be.
class SignatureBody : public TStream {
 public:
  void WriteBuffer(const void* data, size_t count) override {
    // Written as a subtraction rather than size + count, so the sum cannot overflow. The stored
    // size never passes the limit, so the subtraction cannot wrap. For example, after 1000 bytes a
    // write of 25 is refused.
    if (count > kMaxSignatureBody - bytes_.size()) Raise(signature::Fault::kTooLong);
    bytes_.append(static_cast<const char*>(data), count);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Only ArchiveError becomes kUnreadableArchive; other exceptions pass through. Raise never
// returns, so no return follows it.
std::unique_ptr<archive::ArchiveFile> OpenArchive(const String& archivePath) {
  try {
    return archive::ArchiveFile::Open(archivePath);
  } catch (const archive::ArchiveError&) {
    Raise(signature::Fault::kUnreadableArchive);
  }
}

}  // namespace

void VerifyUpdateArchiveSignature(TIdHTTP& http, const String& versionText, const String& archivePath,
                                  const TUpdateLocation& location, const signature::PublicKey& key) {
  VerifyUpdateArchiveSignature(http, versionText, *OpenArchive(archivePath), location, key);
}

void VerifyUpdateArchiveSignature(TIdHTTP& http, const String& versionText, const archive::ArchiveFile& archive,
                                  const TUpdateLocation& location, const signature::PublicKey& key) {
  SignatureBody body;
  // The body goes into SignatureBody, so a response of more than kMaxSignatureBody bytes raises
  // kTooLong instead of being kept.
  http.Get(location.ArchivePrefix + versionText + location.ArchiveSuffix + L".sig", body);
  VerifyArchiveSignature(body.Bytes(), versionText, archive, key);
}

void VerifyArchiveSignature(const std::string& der, const String& versionText, const String& archivePath,
                            const signature::PublicKey& key) {
  VerifyArchiveSignature(der, versionText, *OpenArchive(archivePath), key);
}

void VerifyArchiveSignature(const std::string& der, const String& versionText, const archive::ArchiveFile& archive,
                            const signature::PublicKey& key) {
  // kNone is the only fault that lets the call return normally.
  const signature::Fault fault = signature::CheckArchive(der, versionText, archive, key);
  if (fault != signature::Fault::kNone) Raise(fault);
}
