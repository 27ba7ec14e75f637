#include "devhost/ComObject.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>

namespace devhost {
namespace {

// The count of a destroyed object.
constexpr int32_t kDeadCount = static_cast<int32_t>(0xDEADDEADu);
constexpr std::size_t kQuarantineSize = 512;

struct ClassCount {
  std::atomic<long> live{0};
  bool service = false;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, ClassCount> classes;
  // The entry of each class name pointer seen (names are string literals),
  // so that making and destroying an object neither builds a string nor
  // compares names.
  std::unordered_map<const char*, ClassCount*> byPointer;
  std::deque<void*> quarantine;
};

// With r.mutex held.
ClassCount& CountOf(Registry& r, const char* name) {
  auto it = r.byPointer.find(name);
  if (it != r.byPointer.end()) return *it->second;
  ClassCount* c = &r.classes[name];
  r.byPointer.emplace(name, c);
  return *c;
}

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: objects may outlive main
  return *r;
}

}  // namespace

ComBase::ComBase(const char* className, ObjectRole role) : name_(className), role_(role) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ClassCount& c = CountOf(r, name_);
  c.live.fetch_add(1, std::memory_order_relaxed);
  c.service = role_ == ObjectRole::kService;
  live_ = &c.live;  // entries of r.classes are never removed
}

ComBase::~ComBase() {
  live_->fetch_sub(1, std::memory_order_relaxed);
  // Poison the count so that a late Release can tell; written through a
  // volatile so that the store survives the end of the object's lifetime.
  *reinterpret_cast<volatile int32_t*>(&count_) = kDeadCount;
}

void* ComBase::operator new(std::size_t size) {
  return ::operator new(size);
}

void ComBase::operator delete(void* block) {
  if (!block) return;
  void* release = nullptr;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.quarantine.push_back(block);
    if (r.quarantine.size() > kQuarantineSize) {
      release = r.quarantine.front();
      r.quarantine.pop_front();
    }
  }
  ::operator delete(release);
}

void ComBase::FlushQuarantine() {
  std::deque<void*> blocks;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    blocks.swap(r.quarantine);
  }
  for (void* b : blocks) ::operator delete(b);
}

DEVHOST_NO_VPTR_CHECK ULONG ComBase::AddRefImpl() noexcept {
  int32_t before = count_.fetch_add(1, std::memory_order_relaxed);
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
  int32_t now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now < 0) {
    std::fprintf(stderr, "devhost: double release of a %s object %p (Release below zero)\n", name_,
                 static_cast<void*>(this));
    std::abort();
  }
  if (now == 0) delete this;
  return static_cast<ULONG>(now);
}

std::map<std::string, long> LiveObjects::Snapshot(bool includeServices) {
  std::map<std::string, long> out;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [name, c] : r.classes) {
    const long live = c.live.load(std::memory_order_relaxed);
    if (live != 0 && (includeServices || !c.service)) out[name] = live;
  }
  return out;
}

long LiveObjects::Count(const std::string& className) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.classes.find(className);
  return it == r.classes.end() ? 0 : it->second.live.load(std::memory_order_relaxed);
}

long LiveObjects::Total() {
  long total = 0;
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
  for (const auto& [name, live] : before) {
    if (now.find(name) == now.end() && live != 0) out[name] = -live;
  }
  return out;
}

}  // namespace devhost
