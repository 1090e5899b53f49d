// Signing with Windows' own CNG, so that a vendor on Windows needs no OpenSSL.
// The key file's PEM is decoded with CryptoAPI, its SEC1 or PKCS#8 structure
// by our own DER reading; the signature is checked by the updater's own check
// before it is published.
#include "framework/win32/win32_api.h"

#include <bcrypt.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "framework/sysutils.h"
#include "publish/ec_private_key_der.h"
#include "publish/key_pem.h"
#include "publish/release_files.h"
#include "publish/release_signing.h"
#include "signature/cng_sha256.h"
#include "signature/fault.h"

namespace publish {

namespace fs = std::filesystem;

namespace {

// Appended to most key errors so the message tells the vendor how to make a usable key.
constexpr char kKeyHint[] =
    "update-publish signs with an ECDSA P-256 private key in PEM, as "
    "\"openssl ecparam -name prime256v1 -genkey -noout -out KEY.pem\" writes it";

// Compares the whole DER encoding of an OID, tag and length included, against a few other curves,
// only to name them in the message; anything else is "(another)".
std::string CurveName(const std::string& oid) {
  if (oid == std::string("\x06\x05\x2b\x81\x04\x00\x22", 7)) return "secp384r1";
  if (oid == std::string("\x06\x05\x2b\x81\x04\x00\x23", 7)) return "secp521r1";
  if (oid == std::string("\x06\x05\x2b\x81\x04\x00\x0a", 7)) return "secp256k1";
  return "(another)";
}

// Same as CurveName, for the algorithm a PKCS#8 key names.
std::string AlgorithmName(const std::string& oid) {
  if (oid == std::string("\x06\x03\x2b\x65\x70", 5)) return "ED25519";
  if (oid == std::string("\x06\x03\x2b\x65\x71", 5)) return "ED448";
  if (oid == std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 11)) return "RSA";
  return "another algorithm";
}

struct KeyParts {
  std::string d;               // 32 bytes, big-endian
  signature::PublicKey point;  // X, then Y
};

// The private value and the public point of a SEC1 ECPrivateKey; inside
// PKCS#8 the curve is named outside it (`curveKnown`).
KeyParts FromSec1(const std::string& der, const std::string& name, bool curveKnown) {
  // Any SEC1 structure that cannot be read throws.
  const std::optional<EcPrivateKeyParts> key = ReadSec1PrivateKey(der);
  if (!key) throw SigningKeyError(name + " holds no private key in PEM; " + kKeyHint);
  // A curve given inside the SEC1 key must be P-256; an empty one passes only when PKCS#8 has
  // already named P-256, so a bare SEC1 key without a curve is refused.
  if (!(curveKnown && key->curve.empty()) && key->curve != kOidP256) {
    throw SigningKeyError(name + " holds an EC private key on the curve " + CurveName(key->curve) +
                          ", not on P-256 (prime256v1); " + kKeyHint);
  }
  KeyParts parts{};
  // The private value may come with leading zeros left out; it is padded on the left to 32 bytes,
  // so a 31-byte value gets one zero byte in front.
  if (key->privateValue.empty() || key->privateValue.size() > 32) {
    throw SigningKeyError(name + " holds no usable private value; " + kKeyHint);
  }
  parts.d.assign(32 - key->privateValue.size(), '\0');
  parts.d.append(key->privateValue);
  // The public point, uncompressed: 04 || X || Y.
  if (key->publicPoint.size() != 1 + parts.point.size() || key->publicPoint[0] != '\x04') {
    throw SigningKeyError(name + " holds no public point beside the private key (openssl writes one); " + kKeyHint);
  }
  std::memcpy(parts.point.data(), key->publicPoint.data() + 1, parts.point.size());
  return parts;
}

KeyParts ReadKeyParts(const fs::path& keyFile, const std::string& name) {
  const std::string text = ReadKeyFile(keyFile, name);
  // Encryption is checked first, so an encrypted key is reported as encrypted rather than as
  // unreadable; for SEC1 the PEM header's Proc-Type line shows it.
  if (HasPemBlock(text, "ENCRYPTED PRIVATE KEY") ||
      (HasPemBlock(text, "EC PRIVATE KEY") && text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos)) {
    throw SigningKeyError(name + " is encrypted with a passphrase; update-publish takes the key unencrypted "
                                 "(\"openssl ec -in KEY.pem -out PLAIN.pem\" writes it so)");
  }
  // A SEC1 block is tried before a PKCS#8 one; a public key is named only when neither private
  // block is present.
  if (const std::optional<std::string> sec1 = PemBlock(text, "EC PRIVATE KEY")) return FromSec1(*sec1, name, false);
  if (const std::optional<std::string> pkcs8 = PemBlock(text, "PRIVATE KEY")) {
    const std::optional<Pkcs8Parts> info = ReadPkcs8PrivateKey(*pkcs8);
    if (!info) throw SigningKeyError(name + " holds no private key in PEM; " + kKeyHint);
    // The PKCS#8 algorithm must be EC and its parameters must name P-256 before the inner SEC1 key
    // is read with curveKnown set.
    if (info->algorithm != kOidEcPublicKey) {
      throw SigningKeyError(name + " holds a private key of " + AlgorithmName(info->algorithm) +
                            ", not of ECDSA P-256; " + kKeyHint);
    }
    if (info->parameters != kOidP256) {
      throw SigningKeyError(name + " holds an EC private key on the curve " + CurveName(info->parameters) +
                            ", not on P-256 (prime256v1); " + kKeyHint);
    }
    return FromSec1(info->privateKey, name, true);
  }
  if (HasPemBlock(text, "PUBLIC KEY")) throw SigningKeyError(name + " holds a public key, not the private key that signs");
  throw SigningKeyError(name + " holds no private key in PEM; " + kKeyHint);
}

// The traits tell ScopedHandle which CNG call frees each kind of handle.
struct AlgorithmTraits : win32::NullMeansNone<BCRYPT_ALG_HANDLE> {
  static void Close(BCRYPT_ALG_HANDLE h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyTraits : win32::NullMeansNone<BCRYPT_KEY_HANDLE> {
  static void Close(BCRYPT_KEY_HANDLE h) { ::BCryptDestroyKey(h); }
};

// One INTEGER of a signature in DER's one encoding: no leading zero bytes
// but the one that keeps a high first bit from making it negative.
std::string DerInteger(const uint8_t* big, size_t size) {
  size_t at = 0;
  while (at + 1 < size && big[at] == 0) ++at;
  std::string body(reinterpret_cast<const char*>(big + at), size - at);
  if (static_cast<uint8_t>(body[0]) & 0x80) body.insert(body.begin(), '\0');
  // The body is at most 33 bytes, so a single length byte suffices.
  return std::string{0x02, static_cast<char>(body.size())} + body;
}

class CngSigner : public ReleaseSigner {
 public:
  CngSigner(const KeyParts& parts, std::string name) : ReleaseSigner(parts.point, std::move(name)) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // A negative NTSTATUS means failure.
    if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) {
      throw SigningKeyError("Windows' CNG has no ECDSA P-256 to sign with " + Name());
    }
    algorithm_.reset(algorithm);
    // BCRYPT_ECCPRIVATE_BLOB: the header, then X, Y and d.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
    // The magic marks a P-256 private blob; 32 is the byte length of each coordinate and of d.
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, parts.point.data(), 64);
    std::memcpy(blob.data() + sizeof header + 64, parts.d.data(), 32);
    BCRYPT_KEY_HANDLE key = nullptr;
    const NTSTATUS imported = ::BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                                    static_cast<ULONG>(blob.size()), 0);
    // The blob holds d, so it is wiped straight after the import and before the result is checked,
    // on the failure path too.
    SecureZeroMemory(blob.data(), blob.size());
    if (imported < 0) throw SigningKeyError(Name() + " holds a key that Windows' CNG does not take; " + kKeyHint);
    key_.reset(key);
  }

  std::string Sign(const Message& message) const override {
    std::array<uint8_t, 32> digest{};
    try {
      signature::CngSha256 hash;
      // The digest is built piece by piece as the message hands over its bytes; only a
      // signature::Failure from the hashing becomes the SHA-256 error.
      message([&hash](const uint8_t* data, size_t size) { hash.Update(data, size); });
      digest = hash.Finish();
    } catch (const signature::Failure&) {
      throw std::runtime_error("Windows' CNG cannot hash with SHA-256");
    }

    // CNG gives r and s, each padded to 32 bytes; the site carries DER.
    UCHAR rs[64] = {};
    ULONG got = 0;
    // No padding information is passed, as ECDSA takes none; anything but exactly 64 bytes of
    // output counts as failure.
    if (::BCryptSignHash(key_.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), rs, sizeof rs, &got,
                         0) < 0 ||
        got != sizeof rs) {
      throw std::runtime_error("Windows' CNG could not sign with " + Name());
    }
    // Two INTEGERs of at most 35 bytes each make a body of at most 70 bytes, so the SEQUENCE needs
    // only one length byte.
    const std::string body = DerInteger(rs, 32) + DerInteger(rs + 32, 32);
    return std::string{0x30, static_cast<char>(body.size())} + body;
  }

 private:
  // The key goes before its algorithm.
  win32::ScopedHandle<AlgorithmTraits> algorithm_;
  win32::ScopedHandle<KeyTraits> key_;
};

}  // namespace

const char* SigningBackend() { return "Windows' CNG (bcrypt.dll)"; }

std::unique_ptr<ReleaseSigner> ReleaseSigner::FromKeyFile(const fs::path& keyFile) {
  // The same name goes into every later error message about this key.
  const std::string name = "the signing key " + StringToUtf8(PathToString(keyFile));
  KeyParts parts = ReadKeyParts(keyFile, name);
  auto signer = std::make_unique<CngSigner>(parts, name);
  // The signer has imported d into CNG, so the local copy is wiped before returning.
  SecureZeroMemory(parts.d.data(), parts.d.size());
  return signer;
}

}  // namespace publish
