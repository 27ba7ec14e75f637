// The operating system's millisecond tick count.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start (system start-up on Windows, the
// monotonic clock's origin elsewhere), cut to 32 bits, so it wraps after
// about 49.7 days.
uint32_t PlatformTickCount() noexcept;
