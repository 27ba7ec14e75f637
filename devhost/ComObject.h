// Base of every COM object the development host makes.
//
// ComBase keeps the reference count and counts live objects by class name, so
// that the leak report can say which host objects are still referenced. A
// Release below zero (a double release) aborts at once with a message that
// names the class: the memory of a destroyed object is kept in a small
// quarantine for a while, so a late Release still finds the poisoned count.
//
// ComObject<I...> implements QueryInterface, AddRef and Release once for all
// faces I...; the class only says which ids it answers in FindInterface.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>

#include "host/Host.h"

#if defined(__GNUC__)
#define DEVHOST_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
#else
#define DEVHOST_NO_VPTR_CHECK
#endif

namespace devhost {

// Host infrastructure (the context and its services) is alive for the whole
// run and is left out of leak reports.
enum class ObjectRole { kCounted, kService };

class ComBase {
 public:
  ComBase(const ComBase&) = delete;
  ComBase& operator=(const ComBase&) = delete;

  const char* ClassName() const { return name_; }
  int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

  // A destroyed object's memory is only given back once the quarantine is
  // full or flushed.
  static void* operator new(std::size_t size);
  static void operator delete(void* block);
  static void FlushQuarantine();

  // The live objects of a class (defined with the registry).
  struct ClassCount;

 protected:
  explicit ComBase(const char* className, ObjectRole role = ObjectRole::kCounted);
  virtual ~ComBase();

  // Both may meet a destroyed object (whose vptr the sanitizer poisons) on
  // purpose, to name it.
  DEVHOST_NO_VPTR_CHECK ULONG AddRefImpl() noexcept;
  // Deletes the object when the count reaches 0; aborts on a release of an
  // object whose count is already 0 or that is gone.
  DEVHOST_NO_VPTR_CHECK ULONG ReleaseImpl() noexcept;

 private:
  template <class T, class... Args>
  friend T* NewObject(Args&&... args);
  // The reference NewObject hands to the maker of a new object.
  void TakeFirstReference() noexcept;

 private:
  std::atomic<int32_t> count_{0};
  const char* name_;
  ObjectRole role_;
  // The live count of the class, found once when the object is made: the
  // destructor needs neither the lock nor a look-up.
  ClassCount* counts_ = nullptr;
};

// Live host objects by class name.
class LiveObjects {
 public:
  // Classes with a live count other than 0. Services are left out unless asked.
  static std::map<std::string, long> Snapshot(bool includeServices = false);
  static long Count(const std::string& className);
  // Sum over all counted (non-service) classes.
  static long Total();
  // Entries of `now` that differ from `before` (positive: more alive now).
  static std::map<std::string, long> Difference(const std::map<std::string, long>& before,
                                                const std::map<std::string, long>& now);
};

template <class... Interfaces>
class ComObject : public ComBase, public Interfaces... {
 public:
  explicit ComObject(const char* className, ObjectRole role = ObjectRole::kCounted)
      : ComBase(className, role) {}

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    *out = nullptr;
    void* face = FindInterface(iid);
    if (!face) return QX_E_NOINTERFACE;
    AddRefImpl();
    *out = face;
    return QX_S_OK;
  }
  ULONG QXCALL AddRef() override { return AddRefImpl(); }
#if defined(__GNUC__)
  // A double release reaches a destroyed object on purpose, to name it.
  __attribute__((no_sanitize("vptr")))
#endif
  ULONG QXCALL
  Release() override {
    return ReleaseImpl();
  }

 protected:
  // The face for iid (already cast to the interface pointer), or null.
  virtual void* FindInterface(const QXGUID& iid) = 0;
};

// Makes a new object with one reference for the caller.
template <class T, class... Args>
T* NewObject(Args&&... args) {
  T* object = new T(static_cast<Args&&>(args)...);
  static_cast<ComBase*>(object)->TakeFirstReference();
  return object;
}

}  // namespace devhost
