// The Win32 test host's allocation operators, exported from its executable
// under the 32-bit MSVC decorated names of the global operators (see
// host.def), so that the plug-in binds to them with GetProcAddress. They keep
// counts of every block they hand out and take back.
#pragma once

#include <cstdint>

namespace win32host {

struct OperatorStats {
  uint64_t newCalls = 0;          // ??2@YAPAXI@Z
  uint64_t deleteCalls = 0;       // ??3@YAXPAX@Z (null pointers included)
  uint64_t newArrayCalls = 0;     // ??_U@YAPAXI@Z
  uint64_t deleteArrayCalls = 0;  // ??_V@YAXPAX@Z (null pointers included)
  int64_t liveBlocks = 0;         // handed out and not yet given back
  int64_t liveBytes = 0;
  uint64_t foreignCallers = 0;   // calls whose caller is outside the plug-in module
  uint64_t mismatchedFrees = 0;  // a block given back through the other form
};

OperatorStats Stats();
// Calls from code outside this module count as foreign (0: no check).
void SetPluginModule(void* module);

}  // namespace win32host
