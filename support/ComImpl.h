// ComImpl: the one implementation of IUnknown for the plug-in's own objects.
//
//   class Thing final : public ComImpl<Thing, IQXCallback, IQXPlaceResponse> {
//    public:
//     // What QueryInterface answers: each id and the face it hands out.
//     using Faces = ComFaces<ComFace<IUnknown, IQXCallback>, ComFace<IQXPlaceResponse>>;
//     static ComPtr<Thing> Create() noexcept {
//       return ComPtr<Thing>::Adopt(new (std::nothrow) Thing());
//     }
//    private:
//     friend ComImpl;  // the last Release deletes through the private destructor
//     Thing() noexcept = default;
//     ~Thing();
//   };
//
// The bases come first, in the order given, so the first base's table is the
// object's first table. QueryInterface, AddRef and Release are defined here
// once, QXCALL, for every face; a class cannot write its own (they are final).
//
// QueryInterface answers exactly the ids of Derived::Faces, in list order,
// each with its own face and one reference added; every other id (an
// interface the object implements but does not offer included) stores null
// and returns QX_E_NOINTERFACE. A null out pointer is QX_E_POINTER. A list
// may hold another list, so that a class adds its faces to its base's.
//
// The count (ComRefCount): one std::atomic<ULONG> per object. A new object
// starts at 1, the reference its creator hands on in an owned ComPtr
// (Adopt), so that no reference taken and dropped during construction or
// set-up can free it. AddRef is relaxed; Release is acquire-release, so
// that whatever a thread did before its last Release is seen by the
// destructor on whichever thread runs it. When the count reaches 0 it is
// set to kDestroyed for the destructor's length: a reference taken and
// dropped inside the destructor moves it away and back, never to 0, so it
// cannot start a second destruction. A Release that finds 0 or kDestroyed
// (a release of a destroyed object whose memory is still readable, or one
// more release than references inside the destructor) is a reference
// counting fault: in a debug build (NDEBUG not defined) it prints
// "ComImpl: Release below zero" on standard error and aborts; a release
// build checks nothing. AddressSanitizer reports the common case, a
// release of an object whose memory is already freed, on its own.
//
// Two checks hold the rules above. At compile time, a class whose
// destructor is public does not compile: only the last Release may delete
// the object. In a debug build, every QueryInterface and every KeepAlive
// (the idiom every entry point that calls out begins with) must come on the
// thread of the object's first one: everything runs on the host's callback
// thread, one call at a time, and nothing is locked. A call on another
// thread prints "ComImpl: a call on another thread than the object's" on
// standard error and aborts. AddRef and Release are exempt: the count is
// the one thing changed atomically, from any thread.
//
// Keeping an object alive across a call out that may end in its last
// release (a reply to a sink, a notification, a scheduler call):
//
//     const ComPtr<Thing> self = KeepAlive();
//
// at the top of the member function; the object outlives the local.
#pragma once

#include <atomic>
#include <type_traits>

#include "host/ComPtr.h"
#include "host/IUnknown.h"

#if !defined(NDEBUG)
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/ThreadId.h"
#endif

// One entry of a face list: the id of Iid answered with the Face subobject
// (Face is Iid itself unless named, e.g. ComFace<IUnknown, IQXPlugin>).
template <class Iid, class Face = Iid>
struct ComFace {
  static_assert(std::is_base_of<Iid, Face>::value, "the face must be the interface it answers");

  template <class Object>
  static bool Find(Object* object, const QXGUID& iid, void** out) noexcept {
    if (!(iid == Iid::iid)) return false;
    *out = static_cast<Face*>(object);
    return true;
  }
};

// The ids an object answers, tried in order; an entry may be a ComFaces.
template <class... Entries>
struct ComFaces {
  template <class Object>
  static bool Find(Object* object, const QXGUID& iid, void** out) noexcept {
    return (Entries::Find(object, iid, out) || ...);
  }
};

// The reference count of one object; see the header comment.
class ComRefCount {
 public:
  // The count of an object that is being, or has been, destroyed.
  static constexpr ULONG kDestroyed = 0x40000000u;

  ComRefCount() noexcept = default;
  ComRefCount(const ComRefCount&) = delete;
  ComRefCount& operator=(const ComRefCount&) = delete;

  // The new count.
  ULONG Increment() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The new count; at 0 the caller calls Destroying, then destroys the
  // object.
  ULONG Decrement() noexcept {
    const ULONG before = count_.fetch_sub(1, std::memory_order_acq_rel);
#if !defined(NDEBUG)
    if (before == 0 || before == kDestroyed) BelowZero();
#endif
    return before - 1;
  }
  // Marks the object as being destroyed.
  void Destroying() noexcept {
    count_.store(kDestroyed, std::memory_order_relaxed);
  }

 private:
#if !defined(NDEBUG)
  [[noreturn]] static void BelowZero() noexcept {
    std::fputs("ComImpl: Release below zero\n", stderr);
    std::abort();
  }
#endif

  std::atomic<ULONG> count_{1};
};

#if !defined(NDEBUG)
// The thread an object is called on: the first call's; a call on any other
// aborts (debug builds only).
class ComCallThread {
 public:
  void Check() noexcept {
    const uintptr_t self = PlatformThreadId();
    uintptr_t expected = 0;
    if (thread_.compare_exchange_strong(expected, self, std::memory_order_relaxed)) return;
    if (expected != self) {
      std::fputs("ComImpl: a call on another thread than the object's\n", stderr);
      std::abort();
    }
  }

 private:
  std::atomic<uintptr_t> thread_{0};
};
#endif

template <class Derived, class... Bases>
class ComImpl : public Bases... {
 public:
  ComImpl() noexcept = default;
  ComImpl(const ComImpl&) = delete;
  ComImpl& operator=(const ComImpl&) = delete;

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) final {
    QX_CHECK_SLOTS(ComImpl, &ComImpl::QueryInterface, &ComImpl::AddRef, &ComImpl::Release);
#if !defined(NDEBUG)
    callThread_.Check();
#endif
    if (!out) return QX_E_POINTER;
    if (!Derived::Faces::Find(static_cast<Derived*>(this), iid, out)) {
      *out = nullptr;
      return QX_E_NOINTERFACE;
    }
    refCount_.Increment();
    return QX_S_OK;
  }
  ULONG QXCALL AddRef() final {
    return refCount_.Increment();
  }
  ULONG QXCALL Release() final {
    static_assert(!std::is_destructible<Derived>::value,
                  "the destructor of a ComImpl class must not be public: only the last Release "
                  "deletes the object (make it private and the class befriend ComImpl)");
    const ULONG count = refCount_.Decrement();
    if (count == 0) {
      refCount_.Destroying();
      delete static_cast<Derived*>(this);
    }
    return count;
  }

 protected:
  // NOLINTNEXTLINE(modernize-use-override): virtual only over a base that has a virtual one
  ~ComImpl() = default;

  // The keep-alive idiom: `const ComPtr<Derived> self = KeepAlive();`.
  ComPtr<Derived> KeepAlive() noexcept {
#if !defined(NDEBUG)
    callThread_.Check();
#endif
    return ComPtr<Derived>::Share(static_cast<Derived*>(this));
  }

 private:
  ComRefCount refCount_;
#if !defined(NDEBUG)
  ComCallThread callThread_;
#endif
};
