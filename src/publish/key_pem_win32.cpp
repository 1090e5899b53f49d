#include "framework/win32/win32_api.h"

#include <wincrypt.h>

#include "publish/cng_sha256.h"
#include "publish/key_pem.h"

namespace publish {

bool HasPemBlock(const std::string& text, const std::string& label) {
  return text.find("-----BEGIN " + label + "-----") != std::string::npos;
}

std::optional<std::string> PemBlock(const std::string& text, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const size_t from = text.find(begin);
  if (from == std::string::npos) return std::nullopt;
  const size_t to = text.find(end, from);
  if (to == std::string::npos) return std::nullopt;
  // The block alone, its lines included: the call decodes the first block it meets.
  const std::string block = text.substr(from, to + end.size() - from);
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
  der.resize(size);
  return der;
}

std::string Sha256Hex(const std::string& bytes) {
  CngSha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : hash.Finish()) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

}  // namespace publish
