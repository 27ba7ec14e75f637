#include "platform/ThreadId.h"

#include <windows.h>

uintptr_t PlatformThreadId() noexcept {
  // Thread ids are never 0 while the thread runs.
  return static_cast<uintptr_t>(GetCurrentThreadId());
}
