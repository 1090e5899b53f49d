/*
 * Reads the process CPU clock, user plus system, as seconds.
 */
#include <time.h>

#include "process_time.h"

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
