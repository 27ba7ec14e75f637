// DateStamp: one point in time as 32-bit UTC seconds, parsed from and
// formatted as an HTTP date. The 32 bits (years 1970 to 2037) are kept on
// purpose: the server time offset and the Date header are computed in them.
#pragma once

#include <cstdint>

class DateStamp {
 public:
  // Where "now" comes from: seconds since 1970-01-01 UTC.
  typedef int64_t (*Clock)();

  // Seconds given; -1 means no valid time.
  explicit DateStamp(int32_t seconds) noexcept;
  // The current time.
  DateStamp() noexcept;
  // Parse(text); -1 when the text is not a date.
  explicit DateStamp(const char* text) noexcept;

  // Recognises "Sun, 06 Nov 1994 08:49:37 GMT" (day first, also with a
  // two-digit year and dashes), "Sun Nov  6 08:49:37 1994" (month first, in
  // local time) and "19941106T084937Z" (compact, UTC). Years 1970 to 2037.
  // Returns 0 and sets the seconds, or -1 and seconds -1.
  int32_t Parse(const char* text) noexcept;

  int32_t Seconds() const noexcept { return seconds_; }

  // "%a, %d %b %Y %H:%M:%S GMT" with English names whatever the locale;
  // empty for -1 or any time before 1970. Valid while this object lives.
  const char* Format() noexcept;

  // The clock the current-time constructor reads; null restores the
  // system clock. For tests that need a fixed "now".
  static void SetClock(Clock clock) noexcept;
  static int64_t Now() noexcept;

 private:
  char text_[80];
  int32_t seconds_;
};
