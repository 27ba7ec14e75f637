// Load-time settings of the plug-in module.
#pragma once

// Turns off the per-thread attach and detach notifications for the module
// (Windows: DisableThreadLibraryCalls). Does nothing on other systems.
void DisableThreadNotifications(void* module) noexcept;
