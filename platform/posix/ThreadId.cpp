#include "platform/ThreadId.h"

#include <pthread.h>

uintptr_t PlatformThreadId() noexcept {
  // A pthread_t is an integer or a pointer on the systems built for; it is
  // never 0 for a running thread.
  return (uintptr_t)pthread_self();  // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
}
