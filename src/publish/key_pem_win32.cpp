/*
 * Reads key files, cuts PEM blocks out of them, and hashes with SHA-256 on Windows. ReadKeyFile
 * caps the file's size and turns read failures into SigningKeyError. PemBlock isolates the first
 * block with the given label and has CryptoAPI decode its base64, calling once for the size and
 * once to fill. Sha256Hex hashes with CNG and spells the digest in hex.
 */
#include "framework/win32/win32_api.h"

#include <wincrypt.h>

#include <stdexcept>
#include <system_error>

#include "publish/key_pem.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "publish/scratch_files.h"
#include "signature/cng_sha256.h"
#include "signature/fault.h"

namespace publish {

std::string ReadKeyFile(const std::filesystem::path& keyFile, const std::string& name) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(keyFile, error)) throw SigningKeyError(name + " does not exist or is no file");
  try {
    // A file over 64 KiB makes ReadWholeFile throw PublishFileError, which becomes the "longer
    // than a key file" message.
    return ReadWholeFile(keyFile, 64 * 1024);
  } catch (const PublishFileError&) {
    throw SigningKeyError(name + " cannot be read, or is longer than a key file");
  }
}

bool HasPemBlock(const std::string& text, const std::string& label) {
  // Looks only for the BEGIN line; whether the block decodes is left to PemBlock.
  return text.find("-----BEGIN " + label + "-----") != std::string::npos;
}

std::optional<std::string> PemBlock(const std::string& text, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const size_t from = text.find(begin);
  if (from == std::string::npos) return std::nullopt;
  // END is searched for from the BEGIN line on, so an END of the same label earlier in the text is
  // ignored.
  const size_t to = text.find(end, from);
  if (to == std::string::npos) return std::nullopt;
  // The block alone, its lines included: the call decodes the first block it meets.
  const std::string block = text.substr(from, to + end.size() - from);
  // With a null buffer, the first call only stores the needed size in size.
  DWORD size = 0;
  if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::string der(size, '\0');
  if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  // The second call sets size to the bytes it wrote, which may be fewer than the first call's
  // figure.
  der.resize(size);
  return der;
}

std::string Sha256Hex(const std::string& bytes) {
  std::array<uint8_t, 32> digest{};
  try {
    signature::CngSha256 hash;
    hash.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    digest = hash.Finish();
  } catch (const signature::Failure&) {
    // CNG failures arrive as signature::Failure and leave as runtime_error with readable text.
    throw std::runtime_error("Windows' CNG cannot hash with SHA-256");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : digest) {
    // High nibble first: the byte 0x3a gives "3a".
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

}  // namespace publish
