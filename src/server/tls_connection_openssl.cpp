// TLS with OpenSSL's libssl. The TLS engine reads from and writes to two
// memory buffers; this connection carries their bytes over the stream below,
// so that every wait goes through that stream and its time limits. The
// engine reads the received bytes where they lie (a read-only memory buffer
// over them), without a copy of its own in between.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>
#include <vector>

#include "server/certificate_strength.h"
#include "server/exceptions.h"
#include "server/tls_connection.h"
#include "server/wait_deadline.h"

namespace net {

namespace {

// Encrypted bytes taken off the stream below at a time.
constexpr size_t kRawChunk = 256 * 1024;

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// One certificate of the verified chain, in the terms of the strength rule.
ChainCertificate Describe(X509* x509, bool last) {
  ChainCertificate certificate;
  const EVP_PKEY* key = X509_get0_pubkey(x509);
  switch (key == nullptr ? NID_undef : EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      certificate.key = KeyKind::kRsa;
      break;
    case EVP_PKEY_EC:
      certificate.key = KeyKind::kEllipticCurve;
      break;
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
      certificate.key = KeyKind::kEdwards;
      break;
    default:
      break;
  }
  const int bits = key == nullptr ? 0 : EVP_PKEY_get_bits(key);
  certificate.keyBits = bits > 0 ? static_cast<unsigned>(bits) : 0;
  // The hash under the signature (for RSASSA-PSS the one its parameters name).
  int hash = NID_undef;
  int signer = NID_undef;
  if (X509_get_signature_info(x509, &hash, &signer, nullptr, nullptr) == 1) {
    certificate.strongSignature = hash == NID_sha256 || hash == NID_sha384 || hash == NID_sha512 ||
                                  (hash == NID_undef && (signer == NID_ED25519 || signer == NID_ED448));
  }
  certificate.selfSignedAnchor = last && (X509_get_extension_flags(x509) & EXFLAG_SS) != 0;
  return certificate;
}

// The strength rule over the chain OpenSSL verified, whatever security level
// the system's configuration sets.
bool StrongChain(const SSL* ssl) {
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (chain == nullptr) return false;
  std::vector<ChainCertificate> certificates;
  const int n = sk_X509_num(chain);
  for (int i = 0; i < n; ++i) certificates.push_back(Describe(sk_X509_value(chain, i), i + 1 == n));
  return StrongEnough(certificates);
}

class OpenSslConnection final : public Stream {
 public:
  OpenSslConnection(std::unique_ptr<Stream> transport, const std::string& host, const String& extraRootsFile)
      : transport_(std::move(transport)), raw_(kRawChunk) {
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_) throw EIdTLSError();
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    // The system's trust store (SSL_CERT_FILE / SSL_CERT_DIR when set).
    if (SSL_CTX_set_default_verify_paths(context_.get()) != 1) throw EIdTLSError();
    if (!extraRootsFile.empty() &&
        SSL_CTX_load_verify_locations(context_.get(), StringToUtf8(extraRootsFile).c_str(), nullptr) != 1) {
      throw EIdTLSError();
    }
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_) throw EIdTLSError();
    if (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1) throw EIdTLSError();
    if (SSL_set1_host(ssl_.get(), host.c_str()) != 1) throw EIdTLSError();
    BIO* in = ReadOnlyBuffer(raw_.data(), 0);
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) {
      BIO_free(in);
      throw EIdTLSError();
    }
    SSL_set_bio(ssl_.get(), in, out);
    SSL_set_connect_state(ssl_.get());
  }

  void Handshake(int timeoutMs) {
    const WaitDeadline deadline(timeoutMs);
    for (;;) {
      ERR_clear_error();
      const int r = SSL_do_handshake(ssl_.get());
      SendPending(deadline.RemainingMs());
      if (r == 1) {
        if (!StrongChain(ssl_.get())) throw EIdTLSCertificateError();
        return;
      }
      const int error = SSL_get_error(ssl_.get(), r);
      if (error != SSL_ERROR_WANT_READ) RaiseHandshakeFailure();
      if (!Fill(deadline)) RaiseHandshakeFailure();
    }
  }

  void SendAll(const char* data, size_t size, int timeoutMs) override {
    while (size > 0) {
      size_t written = 0;
      ERR_clear_error();
      if (SSL_write_ex(ssl_.get(), data, size, &written) != 1) throw EIdTLSError();
      data += written;
      size -= written;
      SendPending(timeoutMs);
    }
  }

  size_t Receive(char* buffer, size_t capacity, int timeoutMs) override {
    const WaitDeadline deadline(timeoutMs);
    size_t got = 0;
    for (;;) {
      // Everything already here is decrypted without waiting.
      while (got < capacity) {
        size_t n = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl_.get(), buffer + got, capacity - got, &n) == 1) {
          got += n;
          continue;
        }
        const int error = SSL_get_error(ssl_.get(), 0);
        if (error == SSL_ERROR_WANT_READ) break;
        if (error == SSL_ERROR_ZERO_RETURN) {
          ended_ = true;
          endedByPeer_ = true;
          return got;
        }
        throw EIdTLSError();
      }
      // Post-handshake messages may want an answer (a key update).
      SendPending(deadline.RemainingMs());
      if (got > 0 || ended_) return got;
      if (!Fill(deadline)) {
        ended_ = true;
        return 0;  // the stream below ended without close_notify
      }
    }
  }

  bool StillUsable() override {
    if (ended_ || !transport_->StillUsable()) return false;
    char probe;
    size_t n = 0;
    ERR_clear_error();
    // Records already taken off the stream but not yet read: a session
    // ticket is fine, application bytes or the peer's close are not.
    if (SSL_peek_ex(ssl_.get(), &probe, 1, &n) == 1) return false;
    return SSL_get_error(ssl_.get(), 0) == SSL_ERROR_WANT_READ;
  }

  bool EndedByPeer() const override { return endedByPeer_; }

 private:
  [[noreturn]] void RaiseHandshakeFailure() {
    if (SSL_get_verify_result(ssl_.get()) != X509_V_OK) throw EIdTLSCertificateError();
    throw EIdTLSError();
  }

  // Sends what the TLS engine has written.
  void SendPending(int timeoutMs) {
    BIO* out = SSL_get_wbio(ssl_.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size <= 0) return;
    transport_->SendAll(data, static_cast<size_t>(size), timeoutMs);
    (void)BIO_reset(out);
  }

  // The engine's input: size bytes at data, read in place; once read, it
  // says "wait for more", not the end.
  static BIO* ReadOnlyBuffer(const char* data, size_t size) {
    BIO* in = BIO_new_mem_buf(data, static_cast<int>(size));
    if (in == nullptr) throw EIdTLSError();
    BIO_set_mem_eof_return(in, -1);
    return in;
  }

  // Hands the TLS engine the next bytes of the stream below once it has
  // read all it was given before (raw_ is then free again); false at the
  // stream's end.
  bool Fill(const WaitDeadline& deadline) {
    if (BIO_pending(SSL_get_rbio(ssl_.get())) > 0) return true;  // still bytes to read
    const size_t n = transport_->Receive(raw_.data(), raw_.size(), deadline.RemainingMs());
    if (n == 0) return false;
    SSL_set0_rbio(ssl_.get(), ReadOnlyBuffer(raw_.data(), n));
    return true;
  }

  std::unique_ptr<Stream> transport_;
  std::unique_ptr<SSL_CTX, SslContextFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::vector<char> raw_;
  bool ended_ = false;
  bool endedByPeer_ = false;
};

}  // namespace

std::unique_ptr<Stream> OpenTls(std::unique_ptr<Stream> transport, const std::string& host, int timeoutMs,
                                const String& extraRootsFile) {
  auto connection = std::make_unique<OpenSslConnection>(std::move(transport), host, extraRootsFile);
  connection->Handshake(timeoutMs);
  return connection;
}

}  // namespace net
