#pragma once
// A real proxy for tests: Debian's squid on a free 127.0.0.1 port, without a
// cache, for loopback clients only, CONNECT only to the ports it is given;
// its configuration, logs and PID file in a temporary directory. Stopped by
// its PID when the runner is destroyed, and also when the test process dies.
#include <cstdint>
#include <string>
#include <vector>

#include "server_process.h"

namespace testhttp {

class SquidRunner {
 public:
  explicit SquidRunner(std::vector<uint16_t> tunnelPorts);
  ~SquidRunner();
  SquidRunner(const SquidRunner&) = delete;
  SquidRunner& operator=(const SquidRunner&) = delete;

  uint16_t Port() const { return port_; }
  // "<method> <URL> <status>" for each request squid handled.
  std::vector<std::string> AccessLog() const;

 private:
  bool Start(const std::vector<uint16_t>& tunnelPorts);

  std::string dir_;
  uint16_t port_ = 0;
  ServerProcess process_;
};

}  // namespace testhttp
