// The plug-in's global allocation operators. They exist only in the plug-in
// library and forward every call to the operator of the same kind that the
// host's main executable exports (see core/MemoryBinding.h), so every block
// the plug-in allocates is a host block and may be freed on either side.
//
// The host may tell the plug-in's allocations from its own by the return
// address of the call into its operator: the operators are never inlined and
// this file is compiled without sibling-call optimisation, so that call is a
// real call from inside this library.
//
// The plain operator new returns null here when the host's operator cannot
// be bound (or reports exhaustion by throwing): every allocation in the
// plug-in uses the nothrow form or checks the result, and no exception is
// ever thrown out of these operators.
#include <cstddef>
#include <new>

#include "core/MemoryBinding.h"

#if defined(__GNUC__)
#define WHEREWIT_NOINLINE __attribute__((noinline))
#else
#define WHEREWIT_NOINLINE __declspec(noinline)
#endif

namespace {

// Kept inside this file (and so under its compile options): the forwarding
// call must stay a real call.
inline void* CallAllocate(memory_binding::AllocateFunction allocate, size_t size) noexcept {
  if (!allocate) return nullptr;
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

WHEREWIT_NOINLINE void* operator new(size_t size) {
  return CallAllocate(memory_binding::BoundNew(), size);
}

WHEREWIT_NOINLINE void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return CallAllocate(memory_binding::BoundNew(), size);
}

WHEREWIT_NOINLINE void* operator new[](size_t size) {
  return CallAllocate(memory_binding::BoundNewArray(), size);
}

WHEREWIT_NOINLINE void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return CallAllocate(memory_binding::BoundNewArray(), size);
}

WHEREWIT_NOINLINE void operator delete(void* block) noexcept {
  if (memory_binding::FreeFunction free = memory_binding::BoundDelete()) free(block);
}

WHEREWIT_NOINLINE void operator delete(void* block, const std::nothrow_t&) noexcept {
  if (memory_binding::FreeFunction free = memory_binding::BoundDelete()) free(block);
}

// The size is not needed by the host's operator.
WHEREWIT_NOINLINE void operator delete(void* block, size_t) noexcept {
  if (memory_binding::FreeFunction free = memory_binding::BoundDelete()) free(block);
}

WHEREWIT_NOINLINE void operator delete[](void* block) noexcept {
  if (memory_binding::FreeFunction free = memory_binding::BoundDeleteArray()) free(block);
}

WHEREWIT_NOINLINE void operator delete[](void* block, const std::nothrow_t&) noexcept {
  if (memory_binding::FreeFunction free = memory_binding::BoundDeleteArray()) free(block);
}

WHEREWIT_NOINLINE void operator delete[](void* block, size_t) noexcept {
  if (memory_binding::FreeFunction free = memory_binding::BoundDeleteArray()) free(block);
}
