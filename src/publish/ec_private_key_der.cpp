/*
 * Reads the two DER shapes an EC private key file can hold, by hand. A DerReader walks one level
 * of tag-length-value elements over a string it borrows, and each reading function takes the
 * fields in the order its structure lays them out. To open a nested element, it starts a fresh
 * DerReader over that element's content. A missing or misplaced element makes the whole read
 * nullopt, as do leftover bytes and any length form other than the short one or a minimal long one
 * of up to two bytes.
 */
#include "publish/ec_private_key_der.h"

#include <cstdint>

namespace publish {

namespace {

// One DER element: its tag, its content, and the whole of it.
struct Element {
  uint8_t tag = 0;
  std::string content;
  std::string whole;
};

// Reads elements one after another from a piece of DER.
class DerReader {
 public:
  // Holds only a reference, so the string must outlive the reader. Here each reader is built over
  // a string that stays alive until its function returns.
  explicit DerReader(const std::string& bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  // Returns 0 at the end, a tag no caller looks for, so optional trailing fields read as absent.
  uint8_t PeekTag() const { return AtEnd() ? 0 : static_cast<uint8_t>(bytes_[at_]); }

  std::optional<Element> Next() {
    const size_t start = at_;
    // An element needs at least its tag and its first length byte. Because at_ never passes the
    // string's size, this subtraction cannot wrap.
    if (bytes_.size() - at_ < 2) return std::nullopt;
    Element e;
    e.tag = static_cast<uint8_t>(bytes_[at_++]);
    size_t length = static_cast<uint8_t>(bytes_[at_++]);
    if (length & 0x80) {
      // The long form, with at most two length bytes and no shorter way to say it.
      const size_t count = length & 0x7F;
      if (count == 0 || count > 2 || bytes_.size() - at_ < count) return std::nullopt;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(bytes_[at_++]);
      // Rejects non-minimal lengths. 81 05 spends two bytes on 5, which fits the short form, and
      // 82 00 FF spends three bytes on 255, which 81 FF says. Content is therefore at most 0xFFFF
      // bytes.
      if (length < 0x80 || (count == 2 && length < 0x100)) return std::nullopt;
    }
    // Compares against the bytes left, so at_ + length is never computed and cannot overflow.
    if (bytes_.size() - at_ < length) return std::nullopt;
    e.content = bytes_.substr(at_, length);
    at_ += length;
    // The tag and length bytes are kept too, so an OID can be compared whole against the DER
    // constants in the header.
    e.whole = bytes_.substr(start, at_ - start);
    return e;
  }

  // A wrong tag still consumes the element. Every caller rejects the input as soon as any Expect
  // fails, so the lost position never matters.
  std::optional<Element> Expect(uint8_t tag) {
    std::optional<Element> e = Next();
    if (!e || e->tag != tag) return std::nullopt;
    return e;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kContext0 = 0xA0;
constexpr uint8_t kContext1 = 0xA1;

}  // namespace

std::optional<EcPrivateKeyParts> ReadSec1PrivateKey(const std::string& der) {
  DerReader outer(der);
  const std::optional<Element> sequence = outer.Expect(kSequence);
  if (!sequence || !outer.AtEnd()) return std::nullopt;
  DerReader in(sequence->content);
  const std::optional<Element> version = in.Expect(kInteger);
  const std::optional<Element> value = in.Expect(kOctetString);
  // The version must be the one-byte INTEGER 1, that is 02 01 01.
  if (!version || version->content != std::string(1, '\x01') || !value) return std::nullopt;
  EcPrivateKeyParts parts;
  parts.privateValue = value->content;
  // The optional [0] parameters. Because PeekTag yields 0 at the end, an absent field is simply
  // skipped.
  if (in.PeekTag() == kContext0) {
    const std::optional<Element> parameters = in.Next();
    if (!parameters) return std::nullopt;
    DerReader p(parameters->content);
    // Without a leading OID, the curve becomes the two bytes 06 00, which equal neither OID
    // constant.
    const std::optional<Element> oid = p.Expect(kOid);
    // Explicit curve parameters instead of a named curve: no curve we name.
    parts.curve = oid ? oid->whole : std::string("\x06\x00", 2);
  }
  if (in.PeekTag() == kContext1) {
    const std::optional<Element> publicKey = in.Next();
    if (!publicKey) return std::nullopt;
    DerReader p(publicKey->content);
    const std::optional<Element> bits = p.Expect(kBitString);
    // A BIT STRING of whole bytes: no unused bits.
    if (!bits || bits->content.empty() || bits->content[0] != 0) return std::nullopt;
    // Drops the leading unused-bits byte, which must be 0, and keeps the point's bytes.
    parts.publicPoint = bits->content.substr(1);
  }
  // Only [0] followed by [1] may come after the private value; anything else, or either of them
  // out of order, rejects the key.
  if (!in.AtEnd()) return std::nullopt;
  return parts;
}

std::optional<Pkcs8Parts> ReadPkcs8PrivateKey(const std::string& der) {
  DerReader outer(der);
  const std::optional<Element> sequence = outer.Expect(kSequence);
  if (!sequence || !outer.AtEnd()) return std::nullopt;
  DerReader in(sequence->content);
  const std::optional<Element> version = in.Expect(kInteger);
  const std::optional<Element> algorithm = in.Expect(kSequence);
  const std::optional<Element> key = in.Expect(kOctetString);
  // Version 0, or 1 (OneAsymmetricKey, which may add a public key after attributes).
  if (!version || (version->content != std::string(1, '\0') && version->content != std::string(1, '\x01')) ||
      !algorithm || !key) {
    return std::nullopt;
  }
  DerReader a(algorithm->content);
  // The AlgorithmIdentifier: an OID, then at most one parameters element.
  const std::optional<Element> oid = a.Expect(kOid);
  if (!oid) return std::nullopt;
  Pkcs8Parts parts;
  parts.algorithm = oid->whole;
  if (!a.AtEnd()) {
    const std::optional<Element> parameters = a.Next();
    if (!parameters || !a.AtEnd()) return std::nullopt;
    // Kept whole, so an EC curve OID compares directly with kOidP256.
    parts.parameters = parameters->whole;
  }
  // Elements after the private key's OCTET STRING are not read.
  parts.privateKey = key->content;
  return parts;
}

}  // namespace publish
