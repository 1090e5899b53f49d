/*
 * Builds the fixed inputs for the signature tests from hex text. FromHex turns hex into bytes; Raw
 * joins an r and an s and packs them into a RawSignature; Key packs the public key the same way.
 * Message rebuilds the exact bytes the signatures were made over, with Archive supplying its tail.
 */
#include "signature_vectors.h"

#include <algorithm>

namespace vectors {

const char kSignatureDer[] =
    "304502207b403d4139045f319a8ab3e3858564af979926caa70b4d36404ac21fb2326e50022100cc318bc8966ffe9c2b4ce44c1ed341d95d"
    "edad8b48080b426966e30171f36f73";
const char kR[] = "7b403d4139045f319a8ab3e3858564af979926caa70b4d36404ac21fb2326e50";
const char kS[] = "cc318bc8966ffe9c2b4ce44c1ed341d95dedad8b48080b426966e30171f36f73";
const char kLowS[] = "33ce743669900164d4b31bb3e12cbe265ef94d225f0f93428a52e7c18a6fb5de";
const char kOtherKeyR[] = "2581bcd18a65b8a8838a681b24b2879c4aa9600c323f61e31d164d3bcd1ded39";
const char kOtherKeyS[] = "c1a35031c7a035ff0ab41e1488ef943e8da02ff97abebba90617d4a0429eeb30";
const char kEmptyR[] = "972e6f6c3b34ff07691cbae874463f901d4abd19c12f8cb2a6cfd791b8ab27fc";
const char kEmptyS[] = "4ee215ae3d3d9200ae9dd644efe4d26f9cd4d84b3e5b9cf5ba2acb25753fc3b6";

std::string FromHex(const std::string& hex) {
  std::string out;
  // Takes two hex digits per byte, so "0a1f" gives the bytes 0x0a and 0x1f; a trailing odd digit
  // is dropped, and a non-hex pair makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

signature::RawSignature Raw(const std::string& rHex, const std::string& sHex) {
  const std::string bytes = FromHex(rHex + sHex);
  // The decoded bytes must not be more than the array holds; because the array starts zeroed,
  // fewer bytes leave zeros at its end.
  signature::RawSignature raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return raw;
}

signature::PublicKey Key() {
  const std::string bytes = FromHex(
      "f0ccf1cfe0b66943541479c0735b89cd21be52dcdd34da20c2a3f0af29f884218cbb2e20c04b7d29a3c13d5a4397cc38a03952fcfc8288"
      "de44daddee8da5970d");
  signature::PublicKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::string Archive() {
  std::string archive;
  for (int round = 0; round < 3; ++round) {
    // 3 rounds of 256 bytes give an archive of 768 bytes.
    for (int b = 0; b < 256; ++b) archive.push_back(static_cast<char>(b));
  }
  return archive;
}

// The zero byte is added as a char, because a string literal would end at it; the message is 3 + 1
// + 768 = 772 bytes.
std::string Message() { return std::string("1.5", 3) + '\0' + Archive(); }

}  // namespace vectors
