// The host executable's global allocation operators, exported so that a
// loaded plug-in binds its own operators to them (_Znwm, _ZdlPv, _Znam,
// _ZdaPv and every other standard form).
//
// Every block carries a small header in front of it (where it came from, its
// size and the address malloc gave), so a block may be freed by either side.
// A block belongs to the plug-in when the caller of the operator lies inside
// a registered plug-in module. Live plug-in blocks and bytes, and all plug-in
// allocations, are counted; a fault can be injected so that the k-th plug-in
// allocation fails. Plug-in callers get null on failure, never an exception:
// no exception may unwind through plug-in code.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "devhost/operators/OperatorsApi.h"

namespace {

constexpr uint32_t kLiveMagic = 0x4F424C4Bu;   // "OBLK"
constexpr uint32_t kFreedMagic = 0x46524545u;  // "FREE"
constexpr uint32_t kOriginHost = 0;
constexpr uint32_t kOriginPlugin = 1;
constexpr int kMaxRanges = 8;

struct alignas(16) BlockHeader {
  void* base;
  uint64_t size;
  uint32_t magic;
  uint32_t origin;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "header keeps the block aligned");

struct Range {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};

Range g_ranges[kMaxRanges];
// A counter of the plug-in's blocks. The first thread that allocates or
// frees one is the home thread (the loop's): it changes `home` with a plain
// load and store, every other thread changes `other` atomically, and the
// count is their sum (modulo 2^64: a block freed on another thread than
// the one that made it takes its count from the other half).
struct Counter {
  std::atomic<uint64_t> home{0};
  std::atomic<uint64_t> other{0};

  uint64_t Value() const {
    return home.load(std::memory_order_relaxed) + other.load(std::memory_order_relaxed);
  }
  // Adds delta (wrapping) and returns the count after it.
  uint64_t Add(uint64_t delta, bool onHome) {
    if (onHome) {
      const uint64_t now = home.load(std::memory_order_relaxed) + delta;
      home.store(now, std::memory_order_relaxed);
      return now + other.load(std::memory_order_relaxed);
    }
    return other.fetch_add(delta, std::memory_order_relaxed) + delta +
           home.load(std::memory_order_relaxed);
  }
};

Counter g_liveBlocks;
Counter g_liveBytes;
Counter g_allocations;
std::atomic<uint64_t> g_injected{0};
std::atomic<bool> g_homeTaken{false};

bool OnHomeThread() {
  // 0: not asked yet, 1: the home thread, 2: another one.
  thread_local int role = 0;
  if (role == 0) role = g_homeTaken.exchange(true, std::memory_order_relaxed) ? 2 : 1;
  return role == 1;
}

std::atomic<uint64_t> g_failAt{0};  // absolute allocation number that fails; 0: none
std::atomic<int> g_failPersistent{0};

bool FromPlugin(const void* caller) {
  uintptr_t a = reinterpret_cast<uintptr_t>(caller);
  for (Range& r : g_ranges) {
    uintptr_t b = r.begin.load(std::memory_order_acquire);
    if (b != 0 && a >= b && a < r.end.load(std::memory_order_acquire)) return true;
  }
  return false;
}

BlockHeader* HeaderOf(void* p) {
  return static_cast<BlockHeader*>(p) - 1;
}

// Returns null on failure; the caller decides whether to throw.
void* Allocate(std::size_t size, std::size_t align, const void* caller) {
  uint32_t origin = FromPlugin(caller) ? kOriginPlugin : kOriginHost;
  if (origin == kOriginPlugin) {
    uint64_t n = g_allocations.Add(1, OnHomeThread());
    uint64_t failAt = g_failAt.load(std::memory_order_relaxed);
    if (failAt != 0 && (n == failAt || (n > failAt && g_failPersistent.load()))) {
      g_injected.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
  }
  if (align < alignof(BlockHeader)) align = alignof(BlockHeader);
  std::size_t offset = (sizeof(BlockHeader) + align - 1) / align * align;
  if (size > SIZE_MAX - offset) return nullptr;
  void* base = nullptr;
  if (align == alignof(BlockHeader)) {
    base = std::malloc(offset + (size ? size : 1));
  } else if (posix_memalign(&base, align, offset + (size ? size : 1)) != 0) {
    base = nullptr;
  }
  if (!base) return nullptr;
  void* user = static_cast<char*>(base) + offset;
  BlockHeader* h = HeaderOf(user);
  h->base = base;
  h->size = size;
  h->magic = kLiveMagic;
  h->origin = origin;
  if (origin == kOriginPlugin) {
    const bool onHome = OnHomeThread();
    g_liveBlocks.Add(1, onHome);
    g_liveBytes.Add(size, onHome);
  }
  return user;
}

void Deallocate(void* p) {
  if (!p) return;
  BlockHeader* h = HeaderOf(p);
  if (h->magic != kLiveMagic) {
    std::fprintf(stderr, "devhost: operator delete of %p, which is not a live block (%s)\n", p,
                 h->magic == kFreedMagic ? "freed twice" : "no block header");
    std::abort();
  }
  h->magic = kFreedMagic;
  if (h->origin == kOriginPlugin) {
    const bool onHome = OnHomeThread();
    g_liveBlocks.Add(~uint64_t{0}, onHome);
    g_liveBytes.Add(~h->size + 1, onHome);
  }
  std::free(h->base);
}

void* AllocateOrThrow(std::size_t size, std::size_t align, const void* caller) {
  void* p = Allocate(size, align, caller);
  if (!p && !FromPlugin(caller)) throw std::bad_alloc();
  return p;
}

#define CALLER __builtin_return_address(0)
#define NOINLINE __attribute__((noinline, visibility("default")))

}  // namespace

NOINLINE void* operator new(std::size_t n) {
  return AllocateOrThrow(n, 0, CALLER);
}
NOINLINE void* operator new[](std::size_t n) {
  return AllocateOrThrow(n, 0, CALLER);
}
NOINLINE void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0, CALLER);
}
NOINLINE void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n, 0, CALLER);
}
NOINLINE void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a), CALLER);
}
NOINLINE void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a), CALLER);
}
NOINLINE void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), CALLER);
}
NOINLINE void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a), CALLER);
}

NOINLINE void operator delete(void* p) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete[](void* p) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete(void* p, const std::nothrow_t&) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete(void* p, std::size_t) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete[](void* p, std::size_t) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete(void* p, std::align_val_t) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete[](void* p, std::align_val_t) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  Deallocate(p);
}
NOINLINE void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  Deallocate(p);
}

extern "C" {

int devhost_operators_register_range(uintptr_t begin, uintptr_t end) {
  for (Range& r : g_ranges) {
    uintptr_t expected = 0;
    if (r.begin.load() == begin && begin != 0) {
      r.end.store(end, std::memory_order_release);
      return 1;
    }
    // Claim a free slot: write end first, then publish begin.
    if (r.begin.load() == 0) {
      r.end.store(end, std::memory_order_release);
      if (r.begin.compare_exchange_strong(expected, begin)) return 1;
    }
  }
  return 0;
}

void devhost_operators_unregister_range(uintptr_t begin) {
  for (Range& r : g_ranges) {
    if (r.begin.load() == begin) r.begin.store(0, std::memory_order_release);
  }
}

void devhost_operators_stats(DevhostAllocationStats* out) {
  out->live_blocks = g_liveBlocks.Value();
  out->live_bytes = g_liveBytes.Value();
  out->allocations = g_allocations.Value();
  out->injected_failures = g_injected.load();
}

void devhost_operators_fail_at(uint64_t k, int persistent) {
  g_failPersistent.store(persistent ? 1 : 0);
  g_failAt.store(k == 0 ? 0 : g_allocations.Value() + k);
}

int devhost_operators_owns_address(const void* caller) {
  return FromPlugin(caller) ? 1 : 0;
}

}  // extern "C"
