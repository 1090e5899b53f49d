/*
 * Sums the kernel and user times from GetProcessTimes; returns 0 when that call fails.
 */
#include <windows.h>

#include <cstdint>

#include "process_time.h"

namespace {

// 10,000,000 ticks give 1.0 s.
double Seconds(const FILETIME& t) {  // in units of 100 ns
  return static_cast<double>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
}

}  // namespace

double ProcessSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return Seconds(kernel) + Seconds(user);
}
