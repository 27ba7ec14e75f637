/*
 * Wraps the C functions of the allocation operators for the rest of the host. They are declared
 * weak, so in an executable that does not link them their addresses are null; each call is
 * therefore preceded by a test, and the fallback is zero counters, false or no action. A plug-in
 * module is registered as one address range, found by asking the dynamic loader which module holds
 * a given address.
 */
#include "devhost/Allocation.h"

#include <dlfcn.h>
#include <link.h>

#include "devhost/operators/OperatorsApi.h"

// The operators are an object library that only executables link; the
// devhost library must work without them.
#pragma weak devhost_operators_register_range
#pragma weak devhost_operators_unregister_range
#pragma weak devhost_operators_stats
#pragma weak devhost_operators_fail_at

namespace devhost::alloc {
namespace {

struct ModuleSearch {
  uintptr_t address = 0;
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

// Called by dl_iterate_phdr for each loaded module; returning 1 ends the walk and becomes its
// result. The range spans all PT_LOAD segments, but the address must lie inside one of them. With
// segments 0x10000-0x10800 and 0x12000-0x12500 the range is 0x10000-0x12500, yet 0x11000 in the
// gap does not match.
int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t b = info->dlpi_addr + ph.p_vaddr;
    uintptr_t e = b + ph.p_memsz;
    if (b < lo) lo = b;
    if (e > hi) hi = e;
    if (search->address >= b && search->address < e) holds = true;
  }
  if (!holds) return 0;
  search->begin = lo;
  search->end = hi;
  return 1;
}

bool ModuleRange(const void* address, uintptr_t* begin, uintptr_t* end) {
  ModuleSearch search{reinterpret_cast<uintptr_t>(address)};
  if (!dl_iterate_phdr(FindModule, &search)) return false;
  *begin = search.begin;
  *end = search.end;
  return true;
}

}  // namespace

bool Available() {
  return devhost_operators_stats != nullptr;
}

Stats PluginStats() {
  Stats s;
  if (!Available()) return s;
  DevhostAllocationStats raw{};
  devhost_operators_stats(&raw);
  s.liveBlocks = raw.live_blocks;
  s.liveBytes = raw.live_bytes;
  s.allocations = raw.allocations;
  s.injectedFailures = raw.injected_failures;
  return s;
}

bool RegisterPluginRange(uintptr_t begin, uintptr_t end) {
  if (!devhost_operators_register_range) return false;
  return devhost_operators_register_range(begin, end) != 0;
}

void UnregisterPluginRange(uintptr_t begin) {
  if (devhost_operators_unregister_range) devhost_operators_unregister_range(begin);
}

bool RegisterPluginModule(const void* address) {
  uintptr_t begin, end;
  if (!ModuleRange(address, &begin, &end)) return false;
  return RegisterPluginRange(begin, end);
}

// The range is looked up afresh, so call this while the module is still loaded; afterwards no
// module holds the address and nothing is unregistered.
void UnregisterPluginModule(const void* address) {
  uintptr_t begin, end;
  if (ModuleRange(address, &begin, &end)) UnregisterPluginRange(begin);
}

void FailPluginAllocation(uint64_t k, bool persistent) {
  if (devhost_operators_fail_at) devhost_operators_fail_at(k, persistent ? 1 : 0);
}

}  // namespace devhost::alloc
