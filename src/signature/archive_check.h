#pragma once
// The check of the vendor's signature of an update archive: the signed
// message is the version text as the request line carries it, one zero byte,
// then every byte of the archive file.
#include <string>

#include "framework/text.h"
#include "signature/fault.h"
#include "signature/verifier.h"

namespace archive {
class ArchiveFile;
}

namespace signature {

// `der` against `key` over versionText (as the request line carries it),
// one zero byte and the archive; Fault::kNone when it is the vendor's
// signature.
Fault CheckArchive(const std::string& der, const String& versionText, const archive::ArchiveFile& archive,
                   const PublicKey& key);
// The same for the archive file at archivePath.
Fault CheckArchive(const std::string& der, const String& versionText, const String& archivePath,
                   const PublicKey& key);

}  // namespace signature
