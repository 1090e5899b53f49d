#include "signature/der.h"

#include <algorithm>

namespace signature {

namespace {

constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kIntegerTag = 0x02;
constexpr size_t kScalarSize = 32;

// The order n of the P-256 group, big-endian.
constexpr std::array<uint8_t, kScalarSize> kGroupOrder = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Reads DER element by element; every failure leaves it failed.
class DerReader {
 public:
  DerReader(const uint8_t* data, size_t size) : data_(data), end_(size) {}

  // The content of the next element, which must carry `tag`: its start and
  // length. The reader moves past it.
  bool Element(uint8_t tag, size_t& contentStart, size_t& contentSize) {
    if (pos_ >= end_ || data_[pos_] != tag) return false;
    ++pos_;
    if (!Length(contentSize)) return false;
    if (contentSize > end_ - pos_) return false;
    contentStart = pos_;
    pos_ += contentSize;
    return true;
  }

  bool AtEnd() const { return pos_ == end_; }

 private:
  // A definite length in its shortest form: below 128 in the one byte, from
  // 128 on as that many bytes after a count, without leading zero bytes.
  bool Length(size_t& length) {
    if (pos_ >= end_) return false;
    const uint8_t first = data_[pos_++];
    if (first < 0x80) {
      length = first;
      return true;
    }
    const size_t count = first & 0x7Fu;
    // 0x80 is the indefinite length, which DER does not allow; more than
    // four bytes of length cannot fit any signature.
    if (count == 0 || count > 4 || count > end_ - pos_) return false;
    if (data_[pos_] == 0) return false;
    size_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | data_[pos_++];
    if (value < 0x80) return false;
    length = value;
    return true;
  }

  const uint8_t* data_;
  size_t pos_ = 0;
  size_t end_;
};

bool LessThanOrder(const uint8_t* scalar) {
  return std::lexicographical_compare(scalar, scalar + kScalarSize, kGroupOrder.begin(), kGroupOrder.end());
}

// A positive INTEGER in its shortest form, from 1 to n-1, into `out`.
bool Scalar(DerReader& reader, const uint8_t* der, uint8_t* out) {
  size_t start = 0;
  size_t size = 0;
  if (!reader.Element(kIntegerTag, start, size) || size == 0) return false;
  const uint8_t* bytes = der + start;
  if ((bytes[0] & 0x80u) != 0) return false;  // negative
  if (bytes[0] == 0) {
    // A leading zero only where the next byte would otherwise read as a sign.
    if (size == 1 || (bytes[1] & 0x80u) == 0) return false;
    ++bytes;
    --size;
  }
  if (size > kScalarSize) return false;
  std::fill(out, out + kScalarSize - size, uint8_t{0});
  std::copy(bytes, bytes + size, out + kScalarSize - size);
  return LessThanOrder(out);
}

void AppendInteger(std::string& out, const uint8_t* scalar) {
  size_t skip = 0;
  while (skip + 1 < kScalarSize && scalar[skip] == 0) ++skip;
  const bool pad = (scalar[skip] & 0x80u) != 0;
  out.push_back(static_cast<char>(kIntegerTag));
  out.push_back(static_cast<char>(kScalarSize - skip + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  out.append(reinterpret_cast<const char*>(scalar + skip), kScalarSize - skip);
}

}  // namespace

std::optional<RawSignature> ParseDerSignature(const uint8_t* der, size_t size) {
  DerReader outer(der, size);
  size_t start = 0;
  size_t length = 0;
  if (!outer.Element(kSequenceTag, start, length) || !outer.AtEnd()) return std::nullopt;
  DerReader inner(der + start, length);
  RawSignature signature{};
  if (!Scalar(inner, der + start, signature.data())) return std::nullopt;
  if (!Scalar(inner, der + start, signature.data() + kScalarSize)) return std::nullopt;
  if (!inner.AtEnd()) return std::nullopt;
  return signature;
}

std::string EncodeDerSignature(const RawSignature& signature) {
  std::string integers;
  AppendInteger(integers, signature.data());
  AppendInteger(integers, signature.data() + kScalarSize);
  // At most 2 * (2 + 33) bytes: the short form of the length always fits.
  std::string der;
  der.push_back(static_cast<char>(kSequenceTag));
  der.push_back(static_cast<char>(integers.size()));
  return der + integers;
}

}  // namespace signature
