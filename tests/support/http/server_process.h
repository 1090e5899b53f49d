#pragma once
// A real server program for tests (nginx, squid) as a child of the test
// process: started on a free 127.0.0.1 port, ready once that port accepts,
// stopped by its PID, and killed with the test process however it ends.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_socket.h"

namespace testhttp {

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port);

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs argv (argv[0] looked up on PATH) with its standard streams on
  // /dev/null (standard error too unless keepStderr) and waits up to
  // timeoutMs for port to accept. False when the program ended first (most
  // likely the port was taken meanwhile) or never listened; it is stopped.
  bool Start(const std::vector<std::string>& argv, uint16_t port, int timeoutMs, bool keepStderr = false);
  // SIGTERM, then SIGKILL when it has not ended within graceMs.
  void Stop(int graceMs = 5000);

 private:
  pid_t pid_ = -1;
};

// Removes a directory tree.
void RemoveTree(const std::string& path);

}  // namespace testhttp
