#pragma once
// What the update host's certificate chain must be made of, whatever the
// system's own policy still lets through (Wine's, or an old Windows'): no
// signature with SHA-1, MD5 or anything weaker below the trust anchor, and no
// RSA key under 2048 bits or elliptic-curve key under 256 bits anywhere in
// the chain. The anchor's signature on itself proves nothing and is not
// judged; its key is, since everything below rests on it. Both TLS
// implementations describe the chain they built in these terms, so both
// builds refuse the same chains.
#include <vector>

namespace net {

enum class KeyKind { kRsa, kEllipticCurve, kEdwards, kOther };

struct ChainCertificate {
  KeyKind key = KeyKind::kOther;
  unsigned keyBits = 0;
  // Signed with SHA-256 or a stronger hash, or with Ed25519 or Ed448.
  bool strongSignature = false;
  // The trust anchor, signed by itself.
  bool selfSignedAnchor = false;
};

// True when the chain (the update host's certificate first, the anchor last)
// is strong enough; an empty chain is not.
bool StrongEnough(const std::vector<ChainCertificate>& chain);

}  // namespace net
