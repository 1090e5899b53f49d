// Builds without OpenSSL's libcrypto (Debian has none for MinGW-w64) cannot sign.
#include "publish/release_signing.h"

namespace publish {

bool SigningAvailable() { return false; }

std::unique_ptr<ReleaseSigner> ReleaseSigner::FromKeyFile(const std::filesystem::path&) {
  throw SigningKeyError("this build of update-publish cannot sign");
}

}  // namespace publish
