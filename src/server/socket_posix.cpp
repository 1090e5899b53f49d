// The connection over POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "framework/posix/descriptor.h"
#include "server/exceptions.h"
#include "server/socket.h"
#include "server/socket_errors.h"
#include "server/socket_errors_posix.h"

namespace net {

namespace {

// errno is mapped to a Windows Sockets number, so POSIX failures look the same as Winsock ones.
[[noreturn]] void RaiseErrno(int error) { throw EIdSocketError(socket_errors::FromErrno(error)); }

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Waits until the socket is ready for events; false when the time limit ran out.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative limit waits with no end. After an interrupting signal, poll is called again with
    // the same limit.
    const int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) RaiseErrno(errno);
  }
}

int Fd(const Socket& socket) { return static_cast<int>(socket.get()); }

// Connects one address; returns the socket, or none and the error number.
Socket ConnectTo(const addrinfo& address, int timeoutMs, int& error) {
  // The socket is non-blocking, so connect returns EINPROGRESS at once and poll bounds the wait.
  // SOCK_CLOEXEC keeps the socket out of started programs.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) {
    error = errno;
    return {};
  }
  const int fd = Fd(socket);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      return {};
    }
    if (!WaitFor(fd, POLLOUT, timeoutMs)) {
      error = ETIMEDOUT;
      return {};
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    // Once the socket is writable, SO_ERROR holds the outcome of the pending connect: zero when it
    // succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError != 0) {
      error = soError;
      return {};
    }
  }
  return socket;
}

}  // namespace

Connection Connection::Open(const std::string& host, uint16_t port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  errno = 0;
  const int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (r != 0) throw EIdSocketError(socket_errors::FromResolver(r, errno));
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  // Each failed address overwrites error, so the last address's error is raised. If none fails,
  // the initial value is used.
  int error = ECONNREFUSED;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    if (Socket socket = ConnectTo(*a, timeoutMs, error)) return Connection(std::move(socket));
  }
  RaiseErrno(error);
}

bool SocketTraits::Close(Type socket) { return posix::DescriptorTraits::Close(static_cast<int>(socket)); }

void Connection::SendAll(const char* data, size_t size, int timeoutMs) {
  const int fd = Fd(socket_);
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a SIGPIPE that would end the process.
    // A send of zero bytes is raised as a reset.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, timeoutMs)) throw EIdSocketError(socket_errors::kTimedOut);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      RaiseErrno(n < 0 ? errno : ECONNRESET);
    }
  }
}

size_t Connection::Receive(char* buffer, size_t capacity, int timeoutMs) {
  const int fd = Fd(socket_);
  for (;;) {
    // Zero is the peer's end of the stream. EAGAIN means nothing is there yet, so the code waits
    // for readability within timeoutMs and reads again.
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseErrno(errno);
    if (!WaitFor(fd, POLLIN, timeoutMs)) throw EIdSocketError(socket_errors::kTimedOut);
  }
}

bool Connection::StillUsable() {
  if (!socket_) return false;
  char probe;
  for (;;) {
    // MSG_PEEK leaves any byte in place, and MSG_DONTWAIT keeps the check from blocking.
    const ssize_t n = ::recv(Fd(socket_), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Nothing waiting: open and quiet. 0 is the peer's close; bytes or an
    // error make it unfit for the next request as well.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace net
