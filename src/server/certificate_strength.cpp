#include "server/certificate_strength.h"

#include <cstddef>

namespace net {

namespace {

bool StrongKey(const ChainCertificate& certificate) {
  switch (certificate.key) {
    case KeyKind::kRsa:
      return certificate.keyBits >= 2048;
    case KeyKind::kEllipticCurve:
      return certificate.keyBits >= 256;
    case KeyKind::kEdwards:
      return true;
    case KeyKind::kOther:
      break;
  }
  return false;  // DSA and keys of kinds nobody should still use
}

}  // namespace

bool StrongEnough(const std::vector<ChainCertificate>& chain) {
  if (chain.empty()) return false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const ChainCertificate& certificate = chain[i];
    if (!StrongKey(certificate)) return false;
    const bool anchor = i + 1 == chain.size() && certificate.selfSignedAnchor;
    if (!anchor && !certificate.strongSignature) return false;
  }
  return true;
}

}  // namespace net
