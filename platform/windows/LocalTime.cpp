/*
 * Moves the wall-clock seconds to the 1601 origin in 100-nanosecond ticks, lets Windows apply the
 * zone, then moves the result back to 1970.
 */
#include "platform/LocalTime.h"

#include <windows.h>

#include <time.h>

namespace {
// Seconds between 1601-01-01 (file time origin) and 1970-01-01.
const int64_t kFileTimeEpochSeconds = 11644473600LL;
const int64_t kFileTimeTicksPerSecond = 10000000LL;
}  // namespace

bool LocalWallClockToUtc(int64_t wallClockSeconds, int64_t* utcSeconds) noexcept {
  if (!utcSeconds) return false;
  ULARGE_INTEGER local;
  // The origin is added before scaling: wall-clock 0 becomes 11644473600 * 10000000 =
  // 116444736000000000 ticks.
  local.QuadPart =
      static_cast<ULONGLONG>((wallClockSeconds + kFileTimeEpochSeconds) * kFileTimeTicksPerSecond);
  FILETIME localTime;
  localTime.dwLowDateTime = local.LowPart;
  localTime.dwHighDateTime = local.HighPart;
  FILETIME utcTime;
  if (!LocalFileTimeToFileTime(&localTime, &utcTime)) return false;
  // The union rejoins the two 32-bit halves without casting a FILETIME pointer, whose alignment
  // may be too small.
  ULARGE_INTEGER utc;
  utc.LowPart = utcTime.dwLowDateTime;
  utc.HighPart = utcTime.dwHighDateTime;
  *utcSeconds =
      static_cast<int64_t>(utc.QuadPart / kFileTimeTicksPerSecond) - kFileTimeEpochSeconds;
  return true;
}

int64_t CurrentUtcSeconds() noexcept {
  return static_cast<int64_t>(time(nullptr));
}
