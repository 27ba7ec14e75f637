#include "devhost/ComObject.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace devhost {
namespace {

// The count of a destroyed object.
constexpr int32_t kDeadCount = static_cast<int32_t>(0xDEADDEADu);
constexpr std::size_t kQuarantineSize = 512;

}  // namespace

// The live objects of one class. The first thread that makes a host object
// is the home thread (the loop's, in every program and test here); it
// changes `home` with a plain load and store, every other thread changes
// `other` atomically: making and destroying an object on the home thread
// costs no locked instruction, and the sum is the count wherever an object
// was made or destroyed.
struct ComBase::ClassCount {
  std::atomic<long> home{0};
  std::atomic<long> other{0};
  std::atomic<bool> service{false};

  long Live() const {
    return home.load(std::memory_order_relaxed) + other.load(std::memory_order_relaxed);
  }
};

namespace {

using ClassCount = ComBase::ClassCount;

struct Registry {
  std::mutex mutex;
  std::map<std::string, ClassCount> classes;
  // The entry of each class name pointer seen (names are string literals),
  // so that making and destroying an object neither builds a string nor
  // compares names.
  std::unordered_map<const char*, ClassCount*> byPointer;
  // Freed objects, oldest first from `next` on: one ring of the home
  // thread's, used without a lock, and one of the other threads', whose
  // slots are taken by exchange.
  std::array<void*, kQuarantineSize> homeRing{};
  std::size_t homeNext = 0;
  std::array<std::atomic<void*>, kQuarantineSize> ring{};
  std::atomic<std::size_t> next{0};
};

// With r.mutex held.
ClassCount& CountOf(Registry& r, const char* name) {
  auto it = r.byPointer.find(name);
  if (it != r.byPointer.end()) return *it->second;
  // Entries of a std::map stay where they are when others are added, so the pointer can be kept.
  // Two literals with the same text at different addresses end up sharing one entry.
  ClassCount* c = &r.classes[name];
  r.byPointer.emplace(name, c);
  return *c;
}

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: objects may outlive main
  return *r;
}

std::atomic<bool> g_homeTaken{false};

bool OnHomeThread() {
  // 0: not asked yet, 1: the home thread, 2: another one.
  thread_local int role = 0;
  if (role == 0) role = g_homeTaken.exchange(true, std::memory_order_relaxed) ? 2 : 1;
  return role == 1;
}

// One more (+1) or one less (-1) live object of the class.
void Count(ClassCount& c, long delta) {
  if (OnHomeThread()) {
    c.home.store(c.home.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  } else {
    c.other.fetch_add(delta, std::memory_order_relaxed);
  }
}

// The count of a class name, found without the lock when this thread met
// the name before: each thread keeps the entries it found (they are never
// removed) in a small table by name pointer.
ClassCount& CountFor(const char* name, bool service) {
  struct Slot {
    const char* name;
    ClassCount* count;
  };
  constexpr std::size_t kSlots = 64;
  thread_local std::array<Slot, kSlots> seen{};
  Slot& slot = seen[(reinterpret_cast<std::uintptr_t>(name) >> 4) % kSlots];
  if (slot.name == name && slot.count->service.load(std::memory_order_relaxed) == service)
    return *slot.count;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ClassCount& c = CountOf(r, name);
  c.service.store(service, std::memory_order_relaxed);
  slot = {name, &c};
  return c;
}

}  // namespace

ComBase::ComBase(const char* className, ObjectRole role) : name_(className), role_(role) {
  counts_ = &CountFor(name_, role_ == ObjectRole::kService);  // entries are never removed
  Count(*counts_, 1);
}

ComBase::~ComBase() {
  Count(*counts_, -1);
  // Poison the count so that a late Release can tell; written through a
  // volatile so that the store survives the end of the object's lifetime.
  *reinterpret_cast<volatile int32_t*>(&count_) = kDeadCount;
}

void* ComBase::operator new(std::size_t size) {
  return ::operator new(size);
}

void ComBase::operator delete(void* block) {
  if (!block) return;
  // The block takes the slot of the oldest one, which is given back.
  Registry& r = registry();
  void* oldest;
  if (OnHomeThread()) {
    void*& slot = r.homeRing[r.homeNext++ % kQuarantineSize];
    oldest = slot;
    slot = block;
  } else {
    const std::size_t slot = r.next.fetch_add(1, std::memory_order_relaxed) % kQuarantineSize;
    oldest = r.ring[slot].exchange(block, std::memory_order_acq_rel);
  }
  ::operator delete(oldest);
}

// The home thread's ring only on the home thread (no other may touch it).
void ComBase::FlushQuarantine() {
  Registry& r = registry();
  if (OnHomeThread())
    for (void*& slot : r.homeRing) {
      ::operator delete(slot);
      slot = nullptr;
    }
  for (std::atomic<void*>& slot : r.ring)
    ::operator delete(slot.exchange(nullptr, std::memory_order_acq_rel));
}

void ComBase::TakeFirstReference() noexcept {
  // Nobody else holds the new object yet; a constructor that took a
  // reference of its own keeps it.
  if (count_.load(std::memory_order_relaxed) == 0)
    count_.store(1, std::memory_order_relaxed);
  else
    count_.fetch_add(1, std::memory_order_relaxed);
}

DEVHOST_NO_VPTR_CHECK ULONG ComBase::AddRefImpl() noexcept {
  int32_t before = count_.fetch_add(1, std::memory_order_relaxed);
  // A count of 0 is valid here, since a new object's first reference arrives this way; only a
  // destroyed object's count is negative.
  if (before < 0) {
    std::fprintf(stderr, "devhost: AddRef on a destroyed %s object %p\n", name_,
                 static_cast<void*>(this));
    std::abort();
  }
  return static_cast<ULONG>(before + 1);
}

DEVHOST_NO_VPTR_CHECK ULONG ComBase::ReleaseImpl() noexcept {
  int32_t before = count_.load(std::memory_order_acquire);
  if (before <= 0) {  // kDeadCount is negative too
    std::fprintf(stderr,
                 "devhost: double release of a %s object %p (Release below zero, count %d)\n",
                 name_, static_cast<void*>(this), before == kDeadCount ? 0 : before);
    std::abort();
  }
  // Two threads can both have loaded 1 above. One brings the count to 0 and deletes the object;
  // the other then gets a negative result and is caught by the second check.
  int32_t now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now < 0) {
    std::fprintf(stderr, "devhost: double release of a %s object %p (Release below zero)\n", name_,
                 static_cast<void*>(this));
    std::abort();
  }
  if (now == 0) delete this;
  // The object may be gone by now, so only the local value is used.
  return static_cast<ULONG>(now);
}

std::map<std::string, long> LiveObjects::Snapshot(bool includeServices) {
  std::map<std::string, long> out;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [name, c] : r.classes) {
    const long live = c.Live();
    if (live != 0 && (includeServices || !c.service.load(std::memory_order_relaxed)))
      out[name] = live;
  }
  return out;
}

long LiveObjects::Count(const std::string& className) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.classes.find(className);
  return it == r.classes.end() ? 0 : it->second.Live();
}

long LiveObjects::Total() {
  long total = 0;
  // Snapshot takes the registry mutex itself, so it must not be held here.
  for (const auto& [name, live] : Snapshot()) total += live;
  return total;
}

std::map<std::string, long> LiveObjects::Difference(const std::map<std::string, long>& before,
                                                    const std::map<std::string, long>& now) {
  std::map<std::string, long> out;
  for (const auto& [name, live] : now) {
    auto it = before.find(name);
    long diff = live - (it == before.end() ? 0 : it->second);
    if (diff != 0) out[name] = diff;
  }
  // A snapshot leaves out classes with no live objects, so a class that dropped to zero appears
  // only in before. From {A: 2, B: 1} to {A: 3} the result is {A: 1, B: -1}.
  for (const auto& [name, live] : before) {
    if (now.find(name) == now.end() && live != 0) out[name] = -live;
  }
  return out;
}

}  // namespace devhost
