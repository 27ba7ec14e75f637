// The library's entry point on Windows: the only load-time work is turning
// off the per-thread attach and detach notifications. Elsewhere there is no
// such entry point.
#if defined(_WIN32)

#include "platform/ModuleAttach.h"

namespace {
constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH
}  // namespace

extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* /*reserved*/) {
  if (reason == kProcessAttach) DisableThreadNotifications(module);
  return 1;
}

#endif
