/*
 * Turns a timeout into an end time on the monotonic clock once, at construction, so each later
 * wait gets only what is left.
 */
#include "server/wait_deadline.h"

#include "server/exceptions.h"
#include "server/socket_errors.h"
#include "server/transfer_limits.h"

namespace net {

WaitDeadline::WaitDeadline(int timeoutMs) : endMs_(timeoutMs < 0 ? -1 : http::MonotonicMs() + timeoutMs) {}

int WaitDeadline::RemainingMs() const {
  if (endMs_ < 0) return -1;
  const int64_t left = endMs_ - http::MonotonicMs();
  if (left <= 0) throw EIdSocketError(socket_errors::kTimedOut);
  // Anything beyond int's range is clamped to the largest int.
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

}  // namespace net
