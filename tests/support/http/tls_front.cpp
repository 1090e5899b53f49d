/*
 * Terminates TLS for a plain backend. The constructor loads the certificate and key into one
 * SSL_CTX and listens on a kernel-chosen loopback port. The accept thread polls that port in 50 ms
 * steps and starts one Relay thread per client. Relay completes the handshake, connects to the
 * backend and copies bytes both ways until either side ends or stop_ is set. The destructor joins
 * the accept thread before the relay threads, so threads_ no longer grows while they are joined.
 */
#include "tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "server_process.h"

namespace testhttp {

struct TlsFront::Context {
  SSL_CTX* ssl = nullptr;
  ~Context() { SSL_CTX_free(ssl); }
};

namespace {

// Loops over partial sends; MSG_NOSIGNAL makes a closed backend return an error instead of raising
// SIGPIPE.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TlsFront::TlsFront(uint16_t backendPort, TlsFrontSettings settings)
    : backendPort_(backendPort), settings_(std::move(settings)), context_(new Context) {
  // OpenSSL writes to the client's socket with write(): a client that has
  // gone must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  context_->ssl = SSL_CTX_new(TLS_server_method());
  SSL_CTX* ctx = context_->ssl;
  // Security level 0 and both version bounds set to TLS 1.0 pin every handshake to TLS 1.0 and
  // allow low-security ciphers.
  if (settings_.onlyTls10) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, settings_.certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, settings_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("tls front: cannot load " + settings_.certificateFile);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in address lets the kernel choose the port; getsockname then reads the chosen port
  // back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("tls front: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TlsFront::~TlsFront() {
  stop_ = true;
  acceptThread_.join();
  for (std::thread& t : threads_) t.join();
  ::close(listener_);
}

void TlsFront::AcceptLoop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, client] { Relay(client); });
  }
}

void TlsFront::Relay(int client) {
  // Every wait is bounded, so a client that stops midway cannot hold the test.
  timeval limit{10, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(context_->ssl);
  SSL_set_fd(ssl, client);
  int backend = -1;
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    backend = ConnectLoopback(backendPort_);
  }
  char buffer[16384];
  // A failed handshake or backend connection skips the loop, and the connection is freed and
  // closed at once.
  bool clientGone = backend < 0;
  while (!clientGone && !stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
    // Decrypted bytes held inside OpenSSL do not show up on poll, so the wait is skipped while
    // SSL_pending reports any.
    if (SSL_pending(ssl) == 0 && ::poll(p, 2, 50) <= 0) continue;
    if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0 || !SendAll(backend, buffer, static_cast<size_t>(n))) break;
    }
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (settings_.closeNotify) SSL_shutdown(ssl);
        break;
      }
      // One SSL_write per recv keeps each piece the backend sent in its own record.
      if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
    }
  }
  SSL_free(ssl);
  if (backend >= 0) ::close(backend);
  ::close(client);
}

}  // namespace testhttp
