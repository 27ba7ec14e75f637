// The C entry points of the counting allocation operators. Host code uses
// them through devhost/Allocation.h, which also works when the operators are
// not linked into the executable.
#pragma once

#include <cstdint>

extern "C" {

struct DevhostAllocationStats {
  uint64_t live_blocks;        // plug-in blocks not yet freed
  uint64_t live_bytes;         // their bytes
  uint64_t allocations;        // plug-in allocations ever asked for
  uint64_t injected_failures;  // allocations failed on purpose
};

// Blocks allocated from code in [begin, end) count as the plug-in's.
int devhost_operators_register_range(uintptr_t begin, uintptr_t end);
void devhost_operators_unregister_range(uintptr_t begin);
void devhost_operators_stats(DevhostAllocationStats* out);
// The k-th plug-in allocation from now fails (and, when persistent, every one
// after it); k = 0 ends the injection.
void devhost_operators_fail_at(uint64_t k, int persistent);
int devhost_operators_owns_address(const void* caller);
}
