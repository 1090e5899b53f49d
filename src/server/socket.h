#pragma once
// The byte stream the HTTP client talks over, and its plain form: one TCP
// connection over IPv4, with time limits; the platform's sockets (Winsock or
// POSIX) behind it. Every failure is an EIdSocketError with a Windows Sockets
// error number; a time limit running out is 10060. A TLS connection
// (tls_connection.h) is the same kind of stream laid over another one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "framework/scoped_handle.h"

namespace net {

class Stream {
 public:
  virtual ~Stream() = default;
  // Sends every byte; timeoutMs bounds each wait for the stream to take more.
  virtual void SendAll(const char* data, size_t size, int timeoutMs) = 0;
  // Waits at most timeoutMs for bytes and returns up to capacity of them;
  // 0 when the peer has ended the stream.
  virtual size_t Receive(char* buffer, size_t capacity, int timeoutMs) = 0;
  // Looks without waiting: false when the peer has ended the stream, it
  // broke, or bytes that no request asked for are waiting on it.
  virtual bool StillUsable() = 0;
  // After Receive gave 0: whether the peer said that it ended the stream
  // (always so for plain TCP), rather than the stream being cut off.
  virtual bool EndedByPeer() const { return true; }
};

// The socket of a connection, as a number wide enough for either platform's
// kind. Close is the platform's: on Windows it also gives back the
// connection's reference to the Winsock library.
struct SocketTraits {
  using Type = intptr_t;
  static Type None() { return -1; }
  static bool Close(Type socket);
};
using Socket = handles::ScopedHandle<SocketTraits>;

class Connection final : public Stream {
 public:
  // Resolves host to an IPv4 address and connects to port, waiting at most
  // timeoutMs (a negative limit waits as long as the system does).
  static Connection Open(const std::string& host, uint16_t port, int timeoutMs);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() override = default;

  void SendAll(const char* data, size_t size, int timeoutMs) override;
  size_t Receive(char* buffer, size_t capacity, int timeoutMs) override;
  bool StillUsable() override;
  void Close() noexcept { socket_.reset(); }

 private:
  explicit Connection(Socket socket) : socket_(std::move(socket)) {}
  Socket socket_;
};

}  // namespace net
