// Wall-clock time from the operating system.
#pragma once

#include <cstdint>

// Converts a local wall-clock time, given as the seconds it would be if the
// fields were UTC, to seconds since 1970-01-01 UTC in the current zone.
// False when the system cannot convert it.
bool LocalWallClockToUtc(int64_t wallClockSeconds, int64_t* utcSeconds) noexcept;

// The current time in seconds since 1970-01-01 UTC.
int64_t CurrentUtcSeconds() noexcept;
