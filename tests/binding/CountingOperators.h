// Allocation operators of a test host: every block carries a header naming
// its kind, and calls coming from the plug-in library are counted.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include "PluginLibrary.h"

namespace counting {

// Tags each allocation with its operator kind and its origin, and keeps per-kind totals for the
// plug-in's calls. The operators defined by the macros pass their return address to Allocate or
// Free, which ask plugin_library::Contains whether it lies in the plug-in; until the library's
// ranges are recorded, every call counts as the host's. The header written by Allocate is what
// lets Free judge a block later. Expand each macro once per executable, at global scope, since
// replacement operators can be neither inline nor in a namespace.
enum Kind : uint32_t { kSingle = 0x51A6E001, kArray = 0x51A6E002 };

// The two fields take 8 bytes, but alignas pads the struct to 16, so stepping over it keeps a
// 16-byte aligned malloc result aligned.
struct alignas(16) Header {
  uint32_t kind;
  uint32_t fromPlugin;
};

struct Counters {
  std::atomic<long> news{0}, deletes{0}, nullDeletes{0};
  std::atomic<long> live{0};        // plug-in blocks not yet freed (by anyone)
  std::atomic<long> mismatches{0};  // a block freed by the wrong operator kind
};
inline Counters single, array;

inline Counters& Of(Kind kind) {
  return kind == kSingle ? single : array;
}

inline void* Allocate(size_t size, Kind kind, const void* caller) {
  Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + (size ? size : 1)));
  if (!h) return nullptr;
  h->kind = kind;
  h->fromPlugin = plugin_library::Contains(caller);
  if (h->fromPlugin) {
    ++Of(kind).news;
    ++Of(kind).live;
  }
  return h + 1;
}

inline void Free(void* block, Kind kind, const void* caller) {
  bool fromPlugin = plugin_library::Contains(caller);
  // Null deletes are included here and counted again in nullDeletes.
  if (fromPlugin) ++Of(kind).deletes;
  if (!block) {
    if (fromPlugin) ++Of(kind).nullDeletes;
    return;
  }
  Header* h = static_cast<Header*>(block) - 1;
  // A mismatch is charged to the operator that frees, while live is lowered for the kind that
  // allocated: a plug-in block from new given to delete[] raises array.mismatches and lowers
  // single.live.
  if (h->kind != kind) ++Of(kind).mismatches;
  if (h->fromPlugin) --Of(static_cast<Kind>(h->kind)).live;
  h->kind = 0;
  std::free(h);
}

}  // namespace counting

// The return address is taken in the operator itself; inside Allocate it could name this
// executable instead of the real caller.
#define COUNTING_SINGLE_OPERATORS                                                       \
  void* operator new(size_t size) {                                                     \
    void* p = counting::Allocate(size, counting::kSingle, __builtin_return_address(0)); \
    if (!p) throw std::bad_alloc();                                                     \
    return p;                                                                           \
  }                                                                                     \
  void operator delete(void* block) noexcept {                                          \
    counting::Free(block, counting::kSingle, __builtin_return_address(0));              \
  }                                                                                     \
  void operator delete(void* block, size_t) noexcept {                                  \
    counting::Free(block, counting::kSingle, __builtin_return_address(0));              \
  }

#define COUNTING_ARRAY_OPERATORS                                                       \
  void* operator new[](size_t size) {                                                  \
    void* p = counting::Allocate(size, counting::kArray, __builtin_return_address(0)); \
    if (!p) throw std::bad_alloc();                                                    \
    return p;                                                                          \
  }                                                                                    \
  void operator delete[](void* block) noexcept {                                       \
    counting::Free(block, counting::kArray, __builtin_return_address(0));              \
  }                                                                                    \
  void operator delete[](void* block, size_t) noexcept {                               \
    counting::Free(block, counting::kArray, __builtin_return_address(0));              \
  }
