#pragma once
// The time limits of one request and its answer, kept on a monotonic clock
// in milliseconds. They bound the whole transfer, not only the pause before
// the next byte, so that an update host that drips its answer a byte at a
// time cannot hold the updater. Running out is socket error 10060.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace http {

struct TransferLimitSettings {
  int readTimeoutMs = -1;    // for the next byte; negative: none
  int headTimeoutMs = -1;    // for the whole response head, from the request on
  int answerTimeoutMs = -1;  // for the whole answer, head and body
  // At least paceBytes within every paceWindowMs from the request on.
  int paceWindowMs = -1;
  uint64_t paceBytes = 0;
};

class TransferLimits {
 public:
  TransferLimits(const TransferLimitSettings& settings, int64_t startMs);

  // How long the next wait for bytes may last (negative: no limit). Raises
  // EIdSocketError 10060 when a limit has run out.
  int NextWaitMs(int64_t nowMs, bool headComplete) const;
  void Received(int64_t nowMs, size_t bytes);

  // The moment at which the pace limit runs out unless more bytes arrive.
  int64_t PaceRunsOutAtMs() const;

 private:
  struct Arrival {
    int64_t firstMs;  // the first and the last arrival merged into it
    int64_t lastMs;
    uint64_t bytes;
  };
  TransferLimitSettings settings_;
  int64_t startMs_;
  // The latest arrivals, newest last; older ones are dropped once the newer
  // ones alone reach paceBytes.
  std::deque<Arrival> arrivals_;
  uint64_t arrivedBytes_ = 0;  // the sum over arrivals_
};

// Milliseconds of the monotonic clock.
int64_t MonotonicMs();

}  // namespace http
