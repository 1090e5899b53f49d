#include "server/transfer_limits.h"

#include <algorithm>
#include <chrono>

#include "server/exceptions.h"
#include "server/socket_errors.h"

namespace http {

namespace {

// Arrivals within a 64th of the window share one entry, which keeps the list
// short for a host that sends many small pieces; the window may so reach
// back that much further than paceWindowMs.
constexpr int kPaceGranules = 64;

}  // namespace

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TransferLimits::TransferLimits(const TransferLimitSettings& settings, int64_t startMs)
    : settings_(settings), startMs_(startMs) {}

int64_t TransferLimits::PaceRunsOutAtMs() const {
  const int64_t window = settings_.paceWindowMs;
  // Newest first: the arrival whose leaving the window drops the bytes in it
  // below the floor.
  uint64_t bytes = 0;
  for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it) {
    bytes += it->bytes;
    if (bytes >= settings_.paceBytes) return std::max(startMs_, it->lastMs) + window;
  }
  return startMs_ + window;
}

int TransferLimits::NextWaitMs(int64_t nowMs, bool headComplete) const {
  int64_t deadline = INT64_MAX;
  if (!headComplete && settings_.headTimeoutMs >= 0) deadline = std::min(deadline, startMs_ + settings_.headTimeoutMs);
  if (settings_.answerTimeoutMs >= 0) deadline = std::min(deadline, startMs_ + settings_.answerTimeoutMs);
  if (settings_.paceWindowMs >= 0) deadline = std::min(deadline, PaceRunsOutAtMs());
  if (deadline != INT64_MAX && nowMs >= deadline) throw EIdSocketError(socket_errors::kTimedOut);
  int64_t wait = deadline == INT64_MAX ? -1 : deadline - nowMs;
  if (settings_.readTimeoutMs >= 0 && (wait < 0 || wait > settings_.readTimeoutMs)) wait = settings_.readTimeoutMs;
  return static_cast<int>(wait);
}

void TransferLimits::Received(int64_t nowMs, size_t bytes) {
  if (settings_.paceWindowMs < 0 || bytes == 0) return;
  const int64_t granule = std::max<int64_t>(1, settings_.paceWindowMs / kPaceGranules);
  if (!arrivals_.empty() && nowMs - arrivals_.back().firstMs < granule) {
    arrivals_.back().lastMs = nowMs;
    arrivals_.back().bytes += bytes;
  } else {
    arrivals_.push_back({nowMs, nowMs, bytes});
  }
  arrivedBytes_ += bytes;
  // Older arrivals no longer matter once the newer ones reach the floor.
  while (!arrivals_.empty() && arrivedBytes_ - arrivals_.front().bytes >= settings_.paceBytes) {
    arrivedBytes_ -= arrivals_.front().bytes;
    arrivals_.pop_front();
  }
}

}  // namespace http
