#include "platform/LocalTime.h"

#include <time.h>

bool LocalWallClockToUtc(int64_t wallClockSeconds, int64_t* utcSeconds) noexcept {
  if (!utcSeconds) return false;
  time_t wall = static_cast<time_t>(wallClockSeconds);
  if (static_cast<int64_t>(wall) != wallClockSeconds) return false;
  struct tm fields {};
  if (!gmtime_r(&wall, &fields)) return false;
  // The same calendar fields, read as local time; the C library decides
  // whether daylight saving applies.
  fields.tm_isdst = -1;
  time_t utc = mktime(&fields);
  // -1 is the failure mark; as a time it lies before 1970, outside the range
  // of HTTP dates this serves.
  if (utc == static_cast<time_t>(-1)) return false;
  *utcSeconds = static_cast<int64_t>(utc);
  return true;
}

int64_t CurrentUtcSeconds() noexcept {
  return static_cast<int64_t>(time(nullptr));
}
