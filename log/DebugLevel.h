// The debug level that turns the diagnostic lines on.
#pragma once

#include <cstdint>

#include "host/HostServices.h"

// Reads one debug-level property into *level: first as an integer, then as a
// text scanned with "%lx". Each read that succeeds replaces the level.
void ReadDebugLevel(IQXPropertyRegistry* registry, const char* name, uint32_t* level);
