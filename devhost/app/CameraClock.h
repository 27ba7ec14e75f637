// A camera's clock. EXIF DateTimeOriginal is the camera's local clock time;
// OffsetTimeOriginal, when the camera wrote it, says its UTC offset. A track
// records UTC, so a photo's moment is its clock time less the offset (the
// photo's own, else the one given on the command line, else none: taken as
// UTC), less the drift of a clock that was off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wherewit_host {

// A date and clock time as seconds since 1970, taken as UTC; false when a
// field is out of range (a year before 1900 among them).
bool ClockSeconds(int year, int month, int day, int hour, int minute, int second, int64_t* seconds);

// "YYYY:MM:DD HH:MM:SS" (EXIF) as seconds since 1970, the clock time taken
// as UTC; false for anything else.
bool ParseExifDate(const std::string& text, int64_t* seconds);

// "+HH:MM" or "-HH:MM" (up to 14 hours) as seconds east of UTC.
bool ParseUtcOffset(const std::string& text, int* seconds);

struct CameraClock {
  std::optional<int> offsetSeconds;  // --camera-offset
  double driftSeconds = 0;           // --camera-drift: how far the clock was ahead

  // The UTC moment of a photo taken at clock (ParseExifDate's seconds) with
  // the photo's own OffsetTimeOriginal text ("" when it has none). *guessed
  // is set when neither the photo nor the command line gave an offset.
  double Utc(int64_t clock, const std::string& photoOffset, bool* guessed) const;
};

}  // namespace wherewit_host
