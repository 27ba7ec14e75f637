#include "platform/ModuleAttach.h"

// Shared objects get no per-thread notifications to turn off.
void DisableThreadNotifications(void* /*module*/) noexcept {}
