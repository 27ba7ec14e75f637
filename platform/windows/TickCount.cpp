/*
 * Counts milliseconds since system start, wrapping after about 49.7 days.
 */
#include "platform/TickCount.h"

#include <windows.h>

uint32_t PlatformTickCount() noexcept {
  return static_cast<uint32_t>(GetTickCount());
}
