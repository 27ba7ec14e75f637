#include "Operators.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace docshost {
namespace {

constexpr uint32_t kMagic = 0x444f4353u;
enum Kind : uint32_t { kScalar = 1, kArray = 2 };

struct Header {
  Header* prev;
  Header* next;
  std::size_t size;
  void* caller;
  uint32_t kind;
  uint32_t magic;
};
constexpr std::size_t kHeaderSize = (sizeof(Header) + 15) & ~static_cast<std::size_t>(15);

std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
Header* g_blocks = nullptr;
uintptr_t g_ranges[8][2];
int g_rangeCount = 0;
long long g_pluginMade = 0;
long long g_mismatched = 0;

struct Lock {
  Lock() {
    while (g_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Lock() { g_lock.clear(std::memory_order_release); }
};

bool InPlugin(const void* caller) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < g_rangeCount; ++i) {
    if (at >= g_ranges[i][0] && at < g_ranges[i][1]) return true;
  }
  return false;
}

void* Allocate(std::size_t n, Kind kind, void* caller) {
  auto* h = static_cast<Header*>(std::malloc(kHeaderSize + (n ? n : 1)));
  if (!h) return nullptr;
  h->size = n;
  h->caller = caller;
  h->kind = kind;
  h->magic = kMagic;
  Lock lock;
  h->prev = nullptr;
  h->next = g_blocks;
  if (g_blocks) g_blocks->prev = h;
  g_blocks = h;
  if (InPlugin(caller)) ++g_pluginMade;
  return reinterpret_cast<char*>(h) + kHeaderSize;
}

void Free(void* p, Kind kind) {
  if (!p) return;
  auto* h = reinterpret_cast<Header*>(static_cast<char*>(p) - kHeaderSize);
  if (h->magic != kMagic) {
    std::fprintf(stderr, "docshost: a block given back that no operator of this host made\n");
    std::abort();
  }
  {
    Lock lock;
    if (h->kind != kind) {
      ++g_mismatched;
      std::fprintf(stdout,
                   "docshost: FAIL a block from operator new%s went back through delete%s\n",
                   h->kind == kArray ? "[]" : "", kind == kArray ? "[]" : "");
    }
    if (h->prev) h->prev->next = h->next;
    if (h->next) h->next->prev = h->prev;
    if (g_blocks == h) g_blocks = h->next;
    h->magic = 0;
  }
  std::free(h);
}

}  // namespace

void SetPluginRanges(const uintptr_t (*ranges)[2], int count) {
  Lock lock;
  g_rangeCount = 0;
  for (int i = 0; i < count && i < 8; ++i) {
    g_ranges[i][0] = ranges[i][0];
    g_ranges[i][1] = ranges[i][1];
    ++g_rangeCount;
  }
}

void ClearPluginRanges() {
  Lock lock;
  g_rangeCount = 0;
}

BlockCounts CountBlocks() {
  BlockCounts counts;
  Lock lock;
  for (Header* h = g_blocks; h; h = h->next) {
    if (InPlugin(h->caller)) {
      ++counts.pluginBlocksLive;
      counts.pluginBytesLive += static_cast<long long>(h->size);
    }
  }
  counts.pluginBlocksMade = g_pluginMade;
  counts.mismatched = g_mismatched;
  return counts;
}

}  // namespace docshost

// The four the plug-in binds (integrating.md, "The four operators"), and
// the forms the C++ runtime and this host's own code call, all on the same
// blocks.
void* operator new(std::size_t n) {
  if (void* p = docshost::Allocate(n, docshost::kScalar, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = docshost::Allocate(n, docshost::kArray, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  docshost::Free(p, docshost::kScalar);
}
void operator delete[](void* p) noexcept {
  docshost::Free(p, docshost::kArray);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return docshost::Allocate(n, docshost::kScalar, __builtin_return_address(0));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return docshost::Allocate(n, docshost::kArray, __builtin_return_address(0));
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  docshost::Free(p, docshost::kScalar);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  docshost::Free(p, docshost::kArray);
}
void operator delete(void* p, std::size_t) noexcept {
  docshost::Free(p, docshost::kScalar);
}
void operator delete[](void* p, std::size_t) noexcept {
  docshost::Free(p, docshost::kArray);
}
