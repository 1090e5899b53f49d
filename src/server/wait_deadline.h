#pragma once
// One time limit spread over several waits: each wait gets what is left of
// it. Running out is socket error 10060.
#include <cstdint>

namespace net {

class WaitDeadline {
 public:
  // timeoutMs from now; negative: no limit.
  explicit WaitDeadline(int timeoutMs);
  // The time left for the next wait (negative: no limit); raises
  // EIdSocketError 10060 once none is left.
  int RemainingMs() const;

 private:
  int64_t endMs_;  // -1: none
};

}  // namespace net
