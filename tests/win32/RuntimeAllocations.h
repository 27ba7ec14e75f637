// Counts the C runtime's allocation calls made from inside a loaded module:
// its import table entries for msvcrt's malloc, calloc, realloc and free are
// replaced by counting forwarders. Every allocation of the plug-in must go to
// the host's operators, so after load these counts must stay at zero.
#pragma once

#include <cstdint>

namespace win32host {

struct RuntimeAllocationCounts {
  uint64_t malloc = 0;
  uint64_t calloc = 0;
  uint64_t realloc = 0;
  uint64_t free = 0;  // null pointers included
  uint64_t Total() const { return malloc + calloc + realloc + free; }
};

// Patches module's imports; the number of import slots replaced (0 when the
// module imports none of them from msvcrt.dll).
int CountRuntimeAllocations(void* module);
RuntimeAllocationCounts RuntimeAllocations();

}  // namespace win32host
