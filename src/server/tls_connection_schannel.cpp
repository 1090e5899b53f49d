// TLS with Windows' own Schannel, through SSPI, and the system's certificate
// validation. Schannel encrypts and decrypts buffers; this connection carries
// them over the stream below, so that every wait goes through that stream
// and its time limits.
// SCH_CREDENTIALS and the chain's retrieval time limit are declared only on request.
#define SCHANNEL_USE_BLACKLISTS
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "framework/win32/win32_api.h"

#define SECURITY_WIN32
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/certificate_strength.h"
#include "server/exceptions.h"
#include "server/extra_roots_win32.h"
#include "server/tls_connection.h"
#include "server/wait_deadline.h"

namespace net {

namespace {

// Encrypted bytes held at first; a handshake message larger than that (a
// long certificate chain) grows the buffer up to kMaxRaw. A body passes
// through this buffer: records are decrypted in place and handed out from
// there, and each read of the stream below takes as much as it can hold, so
// that a download needs few of them (under Wine each costs a round trip to
// its server).
constexpr size_t kRawStart = 256 * 1024;
constexpr size_t kMaxRaw = 1024 * 1024;

// Credentials without a certificate of our own; the update host's certificate
// is checked by us (VerifyCertificate), with the host name.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

std::wstring WideAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A buffer that SSPI allocated for us.
struct ContextBufferFree {
  void operator()(void* buffer) const {
    if (buffer != nullptr) ::FreeContextBuffer(buffer);
  }
};
using ContextBuffer = std::unique_ptr<void, ContextBufferFree>;

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

bool SameOid(const char* oid, const char* other) { return oid != nullptr && std::strcmp(oid, other) == 0; }

constexpr char kEd25519[] = "1.3.101.112";
constexpr char kEd448[] = "1.3.101.113";

// RSASSA-PSS names its hash first in its parameters, as
// SEQUENCE { [0] { SEQUENCE { OID 2.16.840.1.101.3.4.2.n ... }}}; without
// it the hash is SHA-1. n is 1, 2 or 3 for SHA-256, -384 and -512.
bool StrongPssHash(const CRYPT_OBJID_BLOB& parameters) {
  static constexpr BYTE kSha2[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
  const BYTE* p = parameters.pbData;
  if (p == nullptr || parameters.cbData < 6 + sizeof kSha2 + 1) return false;
  if (p[0] != 0x30 || p[2] != 0xA0 || p[4] != 0x30 || p[1] >= 0x80 || p[3] >= 0x80 || p[5] >= 0x80) return false;
  if (std::memcmp(p + 6, kSha2, sizeof kSha2) != 0) return false;
  const BYTE n = p[6 + sizeof kSha2];
  return n >= 1 && n <= 3;
}

bool StrongSignature(const CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
  static const char* const kStrong[] = {szOID_RSA_SHA256RSA, szOID_RSA_SHA384RSA, szOID_RSA_SHA512RSA,
                                        szOID_ECDSA_SHA256,  szOID_ECDSA_SHA384,  szOID_ECDSA_SHA512,
                                        kEd25519,            kEd448};
  for (const char* oid : kStrong) {
    if (SameOid(algorithm.pszObjId, oid)) return true;
  }
  return SameOid(algorithm.pszObjId, szOID_RSA_SSA_PSS) && StrongPssHash(algorithm.Parameters);
}

// One certificate of the chain the system built, in the terms of the
// strength rule. Wine tells no key length for elliptic curves: the point
// gives it, (04, x, y) or compressed (02 or 03, x), each coordinate as long
// as the curve.
ChainCertificate Describe(const CERT_CHAIN_ELEMENT& element, bool last) {
  const CERT_INFO& info = *element.pCertContext->pCertInfo;
  const CERT_PUBLIC_KEY_INFO& key = info.SubjectPublicKeyInfo;
  ChainCertificate certificate;
  if (SameOid(key.Algorithm.pszObjId, szOID_RSA_RSA)) {
    certificate.key = KeyKind::kRsa;
    certificate.keyBits = ::CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&key));
  } else if (SameOid(key.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) && key.PublicKey.cbData > 1) {
    certificate.key = KeyKind::kEllipticCurve;
    const DWORD coordinates = key.PublicKey.cbData - 1;
    certificate.keyBits = 8 * (key.PublicKey.pbData[0] == 0x04 ? coordinates / 2 : coordinates);
  } else if (SameOid(key.Algorithm.pszObjId, kEd25519) || SameOid(key.Algorithm.pszObjId, kEd448)) {
    certificate.key = KeyKind::kEdwards;
  }
  certificate.strongSignature = StrongSignature(info.SignatureAlgorithm);
  certificate.selfSignedAnchor = last && (element.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
  return certificate;
}

// The strength rule over the chain the system built and trusts.
bool StrongChain(const CERT_CHAIN_CONTEXT& chain) {
  if (chain.cChain == 0 || chain.rgpChain[0] == nullptr) return false;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  std::vector<ChainCertificate> certificates;
  for (DWORD i = 0; i < simple.cElement; ++i) {
    certificates.push_back(Describe(*simple.rgpElement[i], i + 1 == simple.cElement));
  }
  return StrongEnough(certificates);
}

class SchannelConnection final : public Stream {
 public:
  SchannelConnection(std::unique_ptr<Stream> transport, const std::string& host, const String& extraRootsFile)
      : transport_(std::move(transport)), host_(WideAscii(host)), raw_(kRawStart) {
    if (!extraRootsFile.empty()) extraRoots_ = std::make_unique<ExtraRoots>(extraRootsFile);
    AcquireCredentials();
  }

  ~SchannelConnection() override {
    if (haveContext_) ::DeleteSecurityContext(&context_);
    ::FreeCredentialsHandle(&credentials_);
  }

  SchannelConnection(const SchannelConnection&) = delete;
  SchannelConnection& operator=(const SchannelConnection&) = delete;

  void Handshake(int timeoutMs) {
    const WaitDeadline deadline(timeoutMs);
    SECURITY_STATUS status = Step(deadline);
    status = Continue(status, deadline);
    if (status != SEC_E_OK) RaiseFor(status);
    if (::QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) throw EIdTLSError();
    // Not every system honours the protocols the credentials allow (Wine
    // takes SCH_CREDENTIALS but not its disabled protocols): what was agreed
    // is checked here.
    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
        (info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0) {
      throw EIdTLSError();
    }
    VerifyCertificate(deadline);
  }

  void SendAll(const char* data, size_t size, int timeoutMs) override {
    const size_t header = sizes_.cbHeader;
    const size_t trailer = sizes_.cbTrailer;
    while (size > 0) {
      const size_t chunk = std::min<size_t>(size, sizes_.cbMaximumMessage);
      record_.resize(header + chunk + trailer);
      std::memcpy(record_.data() + header, data, chunk);
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(header), SECBUFFER_STREAM_HEADER, record_.data()},
          {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record_.data() + header},
          {static_cast<unsigned long>(trailer), SECBUFFER_STREAM_TRAILER, record_.data() + header + chunk},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      if (::EncryptMessage(&context_, 0, &description, 0) != SEC_E_OK) throw EIdTLSError();
      transport_->SendAll(record_.data(), size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer,
                          timeoutMs);
      data += chunk;
      size -= chunk;
    }
  }

  // Hands out the decrypted bytes at hand and those of every whole record
  // at hand, up to capacity; waits for the stream below only when there are
  // none.
  size_t Receive(char* buffer, size_t capacity, int timeoutMs) override {
    const WaitDeadline deadline(timeoutMs);
    size_t got = 0;
    for (;;) {
      const size_t n = std::min(capacity - got, plainSize_);
      std::memcpy(buffer + got, raw_.data() + plainStart_, n);
      got += n;
      plainStart_ += n;
      plainSize_ -= n;
      if (got == capacity) return got;
      if (DecryptNext(deadline)) continue;
      if (got > 0 || ended_) return got;
      if (!Fill(deadline)) {
        ended_ = true;  // the stream below ended without close_notify
        return 0;
      }
    }
  }

  bool StillUsable() override {
    if (ended_ || plainSize_ > 0) return false;
    // Records already taken off the stream: a session ticket is fine,
    // application bytes or the peer's close are not.
    try {
      while (DecryptNext(WaitDeadline(0))) {
        if (plainSize_ > 0) return false;
      }
    } catch (const EIdException&) {
      return false;
    }
    if (ended_) return false;
    return transport_->StillUsable();
  }

  bool EndedByPeer() const override { return endedByPeer_; }

 private:
  bool Acquire(void* credentials) {
    TimeStamp expiry;
    const SECURITY_STATUS status =
        ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                    credentials, nullptr, nullptr, &credentials_, &expiry);
    return status == SEC_E_OK;
  }

  // TLS 1.2 and 1.3 only. Systems before SCH_CREDENTIALS (and Wine) take the
  // older SCHANNEL_CRED; some of them do not know TLS 1.3 at all.
  void AcquireCredentials() {
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = kCredentialFlags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    if (Acquire(&current)) return;
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = kCredentialFlags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    if (Acquire(&older)) return;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    if (Acquire(&older)) return;
    throw EIdTLSError();
  }

  // One call of the handshake with the encrypted bytes at hand; sends what
  // it answers and keeps what it did not use.
  SECURITY_STATUS Step(const WaitDeadline& deadline) {
    SecBuffer in[2] = {{static_cast<unsigned long>(rawSize_), SECBUFFER_TOKEN, raw_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    const bool first = !haveContext_;
    const SECURITY_STATUS status = ::InitializeSecurityContextW(
        &credentials_, first ? nullptr : &context_, host_.data(), kContextFlags, 0, 0,
        first ? nullptr : &inDescription, 0, first ? &context_ : nullptr, &outDescription, &attributes, nullptr);
    ContextBuffer answer(out[0].pvBuffer);
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) haveContext_ = true;
    if (status == SEC_E_INCOMPLETE_MESSAGE) return status;
    if (!first) KeepExtra(in[1]);
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && answer && out[0].cbBuffer > 0) {
      transport_->SendAll(static_cast<const char*>(answer.get()), out[0].cbBuffer, deadline.RemainingMs());
    }
    return status;
  }

  // The handshake goes on until it is done or fails.
  SECURITY_STATUS Continue(SECURITY_STATUS status, const WaitDeadline& deadline) {
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS) {
      deadline.RemainingMs();  // raises once the handshake's time is up
      if (status == SEC_E_INCOMPLETE_MESSAGE || (status == SEC_I_CONTINUE_NEEDED && rawSize_ == 0)) {
        if (!Fill(deadline)) throw EIdTLSError();
      }
      status = Step(deadline);
    }
    return status;
  }

  // The bytes Schannel left over (SECBUFFER_EXTRA) go to the front.
  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= rawSize_) {
      std::memmove(raw_.data(), raw_.data() + (rawSize_ - extra.cbBuffer), extra.cbBuffer);
      rawSize_ = extra.cbBuffer;
    } else {
      rawSize_ = 0;
    }
  }

  // Takes the next bytes of the stream below; false at its end. The bytes
  // not yet decrypted move to the front first (no decrypted ones are left).
  bool Fill(const WaitDeadline& deadline) {
    Compact();
    if (rawSize_ == raw_.size()) {
      if (raw_.size() >= kMaxRaw) throw EIdTLSError();
      raw_.resize(raw_.size() * 2);
    }
    const size_t n = transport_->Receive(raw_.data() + rawSize_, raw_.size() - rawSize_, deadline.RemainingMs());
    rawSize_ += n;
    return n > 0;
  }

  // Drops what has been decrypted and handed out: the bytes not yet
  // decrypted go to the front of the buffer.
  void Compact() {
    if (rawStart_ == 0) return;
    std::memmove(raw_.data(), raw_.data() + rawStart_, rawSize_ - rawStart_);
    rawSize_ -= rawStart_;
    rawStart_ = 0;
    plainStart_ = 0;
  }

  // Decrypts the next record, in place, when it is whole at hand; false
  // when it is not (or the stream has ended). Its bytes, if any, are then
  // the decrypted bytes at hand. Called only when those are all handed out.
  bool DecryptNext(const WaitDeadline& deadline) {
    if (ended_ || rawStart_ == rawSize_) return false;
    char* const record = raw_.data() + rawStart_;
    const size_t size = rawSize_ - rawStart_;
    // The record's outer content type; an alert (21) stands in plain
    // text before TLS 1.3.
    const bool alertRecord = record[0] == 21;
    SecBuffer buffers[4] = {{static_cast<unsigned long>(size), SECBUFFER_DATA, record},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::DecryptMessage(&context_, &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status == SEC_I_CONTEXT_EXPIRED) {  // close_notify
      ended_ = true;
      endedByPeer_ = true;
      return false;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) throw EIdTLSError();
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        // Decrypted in place, inside the record.
        const char* data = static_cast<const char*>(b.pvBuffer);
        if (data < record || data + b.cbBuffer > record + size) throw EIdTLSError();
        plainStart_ = static_cast<size_t>(data - raw_.data());
        plainSize_ = b.cbBuffer;
      }
      if (b.BufferType == SECBUFFER_EXTRA) extra = &b;
    }
    // The next record starts where the leftover does.
    rawStart_ = extra != nullptr && extra->cbBuffer > 0 && extra->cbBuffer <= size ? rawSize_ - extra->cbBuffer
                                                                                 : rawSize_;
    // Wine's Schannel answers the peer's close_notify with an empty
    // message instead of SEC_I_CONTEXT_EXPIRED; any other alert fails there.
    if (status == SEC_E_OK && alertRecord && plainSize_ == 0) {
      ended_ = true;
      endedByPeer_ = true;
      return false;
    }
    // A message of the handshake after it (TLS 1.3: a session ticket, a
    // key update) goes back through the handshake call, which reads from the
    // front of the buffer.
    if (status == SEC_I_RENEGOTIATE) {
      // Such a record carries no application bytes; the handshake call
      // would overwrite them.
      if (plainSize_ > 0) throw EIdTLSError();
      Compact();
      const SECURITY_STATUS after = Continue(Step(deadline), deadline);
      if (after != SEC_E_OK) throw EIdTLSError();
    }
    return true;
  }

  // The system's validation of the update host's certificate chain and name,
  // and our rule on the strength of that chain.
  // Revocation is looked up only in what the system has at hand: asking a
  // revocation server could hold the connection past its limits.
  void VerifyCertificate(const WaitDeadline& deadline) {
    const CERT_CONTEXT* received = nullptr;
    if (::QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) != SEC_E_OK ||
        received == nullptr) {
      throw EIdTLSCertificateError();
    }
    std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(received);

    char serverAuthentication[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuthentication};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // Fetching a missing issuer (or a root the system loads on demand) may
    // take what is left of the handshake's time, no more.
    const int left = deadline.RemainingMs();
    parameters.dwUrlRetrievalTimeout = left < 0 ? 30'000u : static_cast<DWORD>(left);
    const CERT_CHAIN_CONTEXT* built = nullptr;
    const DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
    const ChainStores stores(certificate->hCertStore, extraRoots_.get());
    if (!::CertGetCertificateChain(nullptr, certificate.get(), nullptr, stores.Store(), &parameters, flags,
                                   nullptr, &built) ||
        built == nullptr) {
      throw EIdTLSCertificateError();
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);
    // The chain itself must be whole and trusted: the SSL policy lets a
    // partial chain through on some systems (Wine). Revocation that could
    // not be looked up counts as not revoked; a revocation known is not.
    constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    // A root of this connection's extra roots counts as the system's would.
    const DWORD extraRoot = extraRoots_ && extraRoots_->EndsChain(chain.get()) ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
    if ((chain->TrustStatus.dwErrorStatus & ~(kRevocationUnknown | extraRoot)) != 0) throw EIdTLSCertificateError();
    // Weak hashes and short keys, which the system may still accept.
    if (!StrongChain(*chain)) throw EIdTLSCertificateError();

    // The policy then checks the name and the rest; revocation is settled
    // above (SECURITY_FLAG_IGNORE_REVOCATION, which some systems need even
    // with the policy flags below).
    constexpr DWORD kIgnoreRevocation = 0x00000080;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    constexpr DWORD kIgnoreUnknownCa = 0x00000100;  // SECURITY_FLAG_IGNORE_UNKNOWN_CA: the extra root checked above
    ssl.fdwChecks = kIgnoreRevocation | (extraRoot ? kIgnoreUnknownCa : 0);
    ssl.pwszServerName = host_.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags =
        CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS | (extraRoot ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict) ||
        verdict.dwError != 0) {
      throw EIdTLSCertificateError();
    }
  }

  [[noreturn]] static void RaiseFor(SECURITY_STATUS status) {
    switch (status) {
      case SEC_E_CERT_EXPIRED:
      case SEC_E_UNTRUSTED_ROOT:
      case SEC_E_WRONG_PRINCIPAL:
      case SEC_E_CERT_UNKNOWN:
      case CERT_E_EXPIRED:
      case CERT_E_UNTRUSTEDROOT:
      case CERT_E_CN_NO_MATCH:
        throw EIdTLSCertificateError();
      default:
        throw EIdTLSError();
    }
  }

  std::unique_ptr<Stream> transport_;
  std::wstring host_;
  std::unique_ptr<ExtraRoots> extraRoots_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveContext_ = false;
  SecPkgContext_StreamSizes sizes_{};
  // Bytes taken off the stream below: up to rawStart_ decrypted in place,
  // from there to rawSize_ not yet decrypted.
  std::vector<char> raw_;
  size_t rawStart_ = 0;
  size_t rawSize_ = 0;
  // Decrypted bytes in raw_ not yet handed out.
  size_t plainStart_ = 0;
  size_t plainSize_ = 0;
  std::vector<char> record_;  // one record on its way out
  bool ended_ = false;
  bool endedByPeer_ = false;
};

}  // namespace

std::unique_ptr<Stream> OpenTls(std::unique_ptr<Stream> transport, const std::string& host, int timeoutMs,
                                const String& extraRootsFile) {
  auto connection = std::make_unique<SchannelConnection>(std::move(transport), host, extraRootsFile);
  connection->Handshake(timeoutMs);
  return connection;
}

}  // namespace net
