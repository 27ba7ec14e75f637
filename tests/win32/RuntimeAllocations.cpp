/*
 * Counts a loaded module's calls to msvcrt's allocation functions by pointing its import slots at
 * forwarders. CountRuntimeAllocations walks the module's import descriptors in memory and
 * overwrites the matching slots; from then on a call through such a slot bumps a shared counter
 * and goes on to the host's own runtime function. RuntimeAllocations reads the counters, which
 * start at zero and are not reset.
 */
#include "tests/win32/RuntimeAllocations.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace win32host {
namespace {

std::atomic<uint64_t> mallocCalls{0};
std::atomic<uint64_t> callocCalls{0};
std::atomic<uint64_t> reallocCalls{0};
std::atomic<uint64_t> freeCalls{0};

// The host imports the same msvcrt.dll, so its own malloc and free are the
// functions the module would have called.
void* __cdecl CountingMalloc(size_t size) {
  ++mallocCalls;
  return std::malloc(size);
}
void* __cdecl CountingCalloc(size_t count, size_t size) {
  ++callocCalls;
  return std::calloc(count, size);
}
void* __cdecl CountingRealloc(void* block, size_t size) {
  ++reallocCalls;
  return std::realloc(block, size);
}
void __cdecl CountingFree(void* block) {
  ++freeCalls;
  std::free(block);
}

struct Replacement {
  const char* name;
  void* function;
};
const Replacement kReplacements[] = {
    {"malloc", reinterpret_cast<void*>(&CountingMalloc)},
    {"calloc", reinterpret_cast<void*>(&CountingCalloc)},
    {"realloc", reinterpret_cast<void*>(&CountingRealloc)},
    {"free", reinterpret_cast<void*>(&CountingFree)},
};

// Replaces one import slot. The loader may have left the page read-only, so it is made writable
// for the store and then given its old protection back. If the first change fails, the slot keeps
// its value and the result is false.
bool WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
  *slot = value;
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof *slot, old, &ignored);
  return true;
}

}  // namespace

// module must be the base address of a loaded image, since the offsets in its headers are added to
// it directly.
int CountRuntimeAllocations(void* module) {
  auto* base = static_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!directory.VirtualAddress) return 0;
  int patched = 0;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name; ++import) {
    if (_stricmp(reinterpret_cast<const char*>(base + import->Name), "msvcrt.dll") != 0) continue;
    // The names come from the lookup table; the addresses the loader bound
    // are in the address table beside it.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (import->OriginalFirstThunk ? import->OriginalFirstThunk : import->FirstThunk));
    auto* slots = reinterpret_cast<void**>(base + import->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal has no name to compare; the loop still advances both pointers, which
      // keeps names and slots in step.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<const char*>(
          reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
      for (const Replacement& replacement : kReplacements) {
        if (std::strcmp(name, replacement.name) == 0 && WriteSlot(slots, replacement.function))
          ++patched;
      }
    }
  }
  return patched;
}

// Four separate loads: calls on other threads meanwhile can leave the counts from slightly
// different moments.
RuntimeAllocationCounts RuntimeAllocations() {
  RuntimeAllocationCounts counts;
  counts.malloc = mallocCalls.load();
  counts.calloc = callocCalls.load();
  counts.realloc = reallocCalls.load();
  counts.free = freeCalls.load();
  return counts;
}

}  // namespace win32host
