#pragma once
// The vendor's signature of an update archive, which the update host keeps
// beside the archive: "/qx/" + version text + "/update.zip.sig".
#include <string>

#include "framework/sysutils.h"
#include "framework/text.h"
#include "server/idhttp.h"
#include "server/update_server.h"
#include "signature/fault.h"
#include "signature/verifier.h"

namespace archive {
class ArchiveFile;
class ZipArchive;
}

// The update archive's signature is missing, malformed or not the vendor's,
// or the check itself could not be made: the check's fault, in the
// updater's words.
class ESignatureError : public Exception {
 public:
  explicit ESignatureError(signature::Fault fault);
  signature::Fault fault() const { return fault_; }

 private:
  signature::Fault fault_;
};

// The most a signature's body may hold; a DER signature of P-256 has at most
// 72 bytes.
constexpr size_t kMaxSignatureBody = 1024;

// Asks the update host for the signature of versionText's archive through
// `http` and checks it against `key`. The signed message is the version text
// as the request line carries it, one zero byte, then every byte of the
// archive file at archivePath. Raises the HTTP client's exception when the
// signature cannot be fetched, ESignatureError when it is too long,
// malformed or does not match.
void VerifyUpdateArchiveSignature(TIdHTTP& http, const String& versionText, const String& archivePath,
                                  const TUpdateLocation& location, const signature::PublicKey& key);
// The same through the archive file already open: the bytes checked are the
// bytes read through that handle.
void VerifyUpdateArchiveSignature(TIdHTTP& http, const String& versionText, const archive::ArchiveFile& archive,
                                  const TUpdateLocation& location, const signature::PublicKey& key);

// The check itself, of a signature already at hand: `der` against `key` over
// the version text, one zero byte and the archive file. Raises
// ESignatureError when it is malformed or does not match.
void VerifyArchiveSignature(const std::string& der, const String& versionText, const String& archivePath,
                            const signature::PublicKey& key);
void VerifyArchiveSignature(const std::string& der, const String& versionText, const archive::ArchiveFile& archive,
                            const signature::PublicKey& key);

// The check the download stage makes once the archive is in and held open
// as `archive`: with the vendor's key built into the program,
// VerifyUpdateArchiveSignature at the update location; without one nothing,
// and the update host is asked for nothing more. Which of the two a program
// has is chosen when it is linked.
void CheckUpdateArchiveSignature(TIdHTTP& http, const String& versionText, const archive::ArchiveFile& archive);

// How an update archive's directory signature stood the check.
enum class DirectorySignature {
  kNotAsked,  // the program has no vendor key: nothing is checked
  kValid,     // the vendor signed this central directory for this version
  kMissing,   // the archive comment carries none
  kInvalid,   // malformed, or not the vendor's over these bytes
};

// The check a differential download makes once the central directory of
// versionText's archive is in and open as `archive`, before any entry is
// fetched: with the vendor's key built into the program, its directory
// signature (signature::CheckArchiveDirectory); without one kNotAsked.
// Chosen when the program is linked, as CheckUpdateArchiveSignature is.
DirectorySignature CheckUpdateDirectorySignature(const String& versionText, const archive::ZipArchive& archive);
