// The calling thread's identity, for the debug-build check that every call
// of a plug-in object comes on the one thread the design relies on
// (support/ComImpl.h).
#pragma once

#include <cstdint>

// Never 0; the same value for the same thread while it runs.
uintptr_t PlatformThreadId() noexcept;
