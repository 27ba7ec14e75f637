/*
 * Turns the monotonic clock's seconds and nanoseconds into milliseconds modulo 2^32; a failed
 * clock read gives 0.
 */
#include "platform/TickCount.h"

#include <time.h>

uint32_t PlatformTickCount() noexcept {
  struct timespec now {};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}
