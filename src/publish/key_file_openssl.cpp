/*
 * Opens a key file as an OpenSSL BIO. A missing file and a failed open both become
 * SigningKeyError, worded with the key's name.
 */
#include "publish/key_file_openssl.h"

#include <openssl/err.h>

#include <system_error>

#include "publish/release_signing.h"

namespace publish {

openssl::Bio OpenKeyFile(const std::filesystem::path& keyFile, const std::string& name) {
  std::error_code error;
  // The error_code overload makes an unreachable path count as "no file" instead of throwing
  // filesystem_error.
  if (!std::filesystem::is_regular_file(keyFile, error)) throw SigningKeyError(name + " does not exist or is no file");
  openssl::Bio bio(BIO_new_file(keyFile.string().c_str(), "rb"));
  if (!bio) {
    // Empties OpenSSL's error queue so the failed open leaves no entries behind for a later error
    // report.
    ERR_clear_error();
    throw SigningKeyError(name + " cannot be read");
  }
  return bio;
}

}  // namespace publish
