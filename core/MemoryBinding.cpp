#include "core/MemoryBinding.h"

#include <atomic>
#include <cstdio>

namespace memory_binding {
namespace {

void* PlatformLookup(HostOperatorKind kind) {
  return PlatformFindHostOperator(kind);
}

// Plain words in effect (relaxed atomics): two threads binding one slot at
// once both store the same function.
std::atomic<void*> slots[4];
std::atomic<LookupFunction> lookup{PlatformLookup};

// The message written on each call while a kind stays unbound. The texts
// are kept word for word on purpose, like the diagnostic lines.
const char* UnboundMessage(HostOperatorKind kind) noexcept {
  switch (kind) {
    case kHostOperatorNew:
      return "operator new: failed to bind\n";
    case kHostOperatorDelete:
      return "operator delete: failed to bind\n";
    case kHostOperatorNewArray:
      return "operator new[]: failed to bind\n";
    case kHostOperatorDeleteArray:
      return "operator delete[]: failed to bind\n";
  }
  return "";
}

void* Bind(HostOperatorKind kind) noexcept {
  std::atomic<void*>& slot = slots[kind];
  void* bound = slot.load(std::memory_order_relaxed);
  if (bound) return bound;
  bound = lookup.load(std::memory_order_relaxed)(kind);
  slot.store(bound, std::memory_order_relaxed);
  if (!bound) std::fputs(UnboundMessage(kind), stderr);
  return bound;
}

}  // namespace

AllocateFunction BoundNew() noexcept {
  return reinterpret_cast<AllocateFunction>(Bind(kHostOperatorNew));
}
FreeFunction BoundDelete() noexcept {
  return reinterpret_cast<FreeFunction>(Bind(kHostOperatorDelete));
}
AllocateFunction BoundNewArray() noexcept {
  return reinterpret_cast<AllocateFunction>(Bind(kHostOperatorNewArray));
}
FreeFunction BoundDeleteArray() noexcept {
  return reinterpret_cast<FreeFunction>(Bind(kHostOperatorDeleteArray));
}

void ResetForTesting(LookupFunction replacement) noexcept {
  lookup.store(replacement ? replacement : PlatformLookup, std::memory_order_relaxed);
  for (std::atomic<void*>& slot : slots) slot.store(nullptr, std::memory_order_relaxed);
}

}  // namespace memory_binding
