#pragma once
// Key files opened with OpenSSL's libcrypto: the signing key and the public
// key alike.
#include <filesystem>
#include <string>

#include "signature/openssl_owners.h"

namespace publish {

// The key file, open for reading; `name` names the key in messages. Throws
// SigningKeyError when it is no file or cannot be opened.
openssl::Bio OpenKeyFile(const std::filesystem::path& keyFile, const std::string& name);

}  // namespace publish
