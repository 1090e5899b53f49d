#pragma once
// The check of the vendor's directory signature: the signature a signed
// update archive carries in its comment over its central directory, so that
// the directory, and through the hashes it records every entry, can be
// trusted before any entry is fetched. The signed message is the version text
// as the request line carries it, one zero byte, the words "central
// directory", one zero byte, then every byte of the central directory. The
// words keep a directory signature from ever passing as an archive signature,
// and an archive signature from passing as this one.
#include <optional>
#include <string>
#include <string_view>

#include "framework/text.h"
#include "signature/fault.h"
#include "signature/verifier.h"

namespace archive {
class ZipArchive;
}

namespace signature {

// A signed archive's comment: these 8 bytes, then the DER signature.
inline constexpr std::string_view kDirectorySignatureTag = "QXDIRSIG";

// The comment that carries `der`.
std::string DirectorySignatureComment(const std::string& der);

// The DER signature an archive comment carries; nullopt when the comment is
// no directory signature.
std::optional<std::string> DirectorySignatureIn(const std::string& comment);

// What comes before the directory's bytes in the signed message.
std::string DirectoryMessagePrefix(const String& versionText);

// `der` against `key` over the message for versionText (as the request line
// carries it) and the directory's bytes; Fault::kNone when it is the vendor's
// signature. It vouches for the entries only where the headers read fill
// exactly these bytes (ZipArchive::CentralDirectoryIsExact): an end record
// that counts fewer entries leaves the signed bytes as they were.
Fault CheckDirectory(const std::string& der, const String& versionText, const std::string& centralDirectory,
                     const PublicKey& key);

// The directory signature of an open archive, over its central directory as
// it lies in the file; nullopt when its comment carries none. A directory
// whose headers do not fill exactly the signed bytes fails as
// Fault::kMismatch: the signature would not vouch for what is read.
std::optional<Fault> CheckArchiveDirectory(const archive::ZipArchive& archive, const String& versionText,
                                           const PublicKey& key);

}  // namespace signature
