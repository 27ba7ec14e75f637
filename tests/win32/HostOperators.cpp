#include "tests/win32/HostOperators.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

// Each block carries a small header in front: its size and the form that
// made it, so that the counts stay exact and a delete through the wrong form
// is noticed.
namespace {

struct BlockHeader {
  uint32_t size;
  uint32_t form;  // kSingle or kArray
  uint64_t pad;   // keeps the block 8-byte aligned
};
constexpr uint32_t kSingle = 0x51A61E00;
constexpr uint32_t kArray = 0xA11A7000;

win32host::OperatorStats g_stats;
HMODULE g_plugin = nullptr;
CRITICAL_SECTION* Lock() {
  static CRITICAL_SECTION section;
  static bool ready = [] {
    InitializeCriticalSection(&section);
    return true;
  }();
  (void)ready;
  return &section;
}

void NoteCaller(void* returnAddress) {
  if (!g_plugin) return;
  HMODULE caller = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(returnAddress), &caller) ||
      caller != g_plugin) {
    ++g_stats.foreignCallers;
  }
}

void* Allocate(uint32_t size, uint32_t form, void* caller) {
  BlockHeader* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  EnterCriticalSection(Lock());
  NoteCaller(caller);
  if (form == kSingle) {
    ++g_stats.newCalls;
  } else {
    ++g_stats.newArrayCalls;
  }
  if (header) {
    header->size = size;
    header->form = form;
    ++g_stats.liveBlocks;
    g_stats.liveBytes += size;
  }
  LeaveCriticalSection(Lock());
  return header ? header + 1 : nullptr;
}

void Free(void* block, uint32_t form, void* caller) {
  EnterCriticalSection(Lock());
  NoteCaller(caller);
  if (form == kSingle) {
    ++g_stats.deleteCalls;
  } else {
    ++g_stats.deleteArrayCalls;
  }
  BlockHeader* header = block ? static_cast<BlockHeader*>(block) - 1 : nullptr;
  if (header) {
    if (header->form != form) ++g_stats.mismatchedFrees;
    --g_stats.liveBlocks;
    g_stats.liveBytes -= header->size;
    header->form = 0;
  }
  LeaveCriticalSection(Lock());
  std::free(header);
}

}  // namespace

// Exported by host.def as ??2@YAPAXI@Z, ??3@YAXPAX@Z, ??_U@YAPAXI@Z and
// ??_V@YAXPAX@Z: the __cdecl global operators of a 32-bit MSVC executable.
extern "C" void* __cdecl HostOperatorNew(unsigned int size) {
  return Allocate(size, kSingle, __builtin_return_address(0));
}
extern "C" void __cdecl HostOperatorDelete(void* block) {
  Free(block, kSingle, __builtin_return_address(0));
}
extern "C" void* __cdecl HostOperatorNewArray(unsigned int size) {
  return Allocate(size, kArray, __builtin_return_address(0));
}
extern "C" void __cdecl HostOperatorDeleteArray(void* block) {
  Free(block, kArray, __builtin_return_address(0));
}

namespace win32host {

OperatorStats Stats() {
  EnterCriticalSection(Lock());
  OperatorStats copy = g_stats;
  LeaveCriticalSection(Lock());
  return copy;
}

void SetPluginModule(void* module) {
  EnterCriticalSection(Lock());
  g_plugin = static_cast<HMODULE>(module);
  LeaveCriticalSection(Lock());
}

}  // namespace win32host
