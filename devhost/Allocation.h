// Counters of the plug-in's heap blocks, kept by the host executable's
// exported allocation operators (devhost/operators/, linked into executables
// with ENABLE_EXPORTS). Without those operators every counter reads 0 and
// Available() is false.
#pragma once

#include <cstdint>

namespace devhost::alloc {

struct Stats {
  uint64_t liveBlocks = 0;        // plug-in blocks not yet freed
  uint64_t liveBytes = 0;         // their bytes
  uint64_t allocations = 0;       // plug-in allocations ever asked for
  uint64_t injectedFailures = 0;  // allocations failed on purpose
};

bool Available();
Stats PluginStats();

// Blocks allocated from code inside the module that holds `address` count as
// the plug-in's. Returns false when no module holds it (or no operators).
bool RegisterPluginModule(const void* address);
void UnregisterPluginModule(const void* address);
bool RegisterPluginRange(uintptr_t begin, uintptr_t end);
void UnregisterPluginRange(uintptr_t begin);

// Fault injection for torture runs: the k-th plug-in allocation from now
// returns null (every later one too when persistent). k = 0 ends it.
void FailPluginAllocation(uint64_t k, bool persistent = false);
inline void ClearPluginAllocationFailure() {
  FailPluginAllocation(0);
}

}  // namespace devhost::alloc
