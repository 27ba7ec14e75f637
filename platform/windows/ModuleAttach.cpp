/*
 * Hands the module handle to Windows; null is skipped and the call's result ignored.
 */
#include "platform/ModuleAttach.h"

#include <windows.h>

void DisableThreadNotifications(void* module) noexcept {
  if (module) DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}
