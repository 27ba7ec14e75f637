// ComPtr<T>: the one owner type for interface pointers.
//
// Ownership is visible at every call: Adopt() takes over a reference the
// caller already owns, Share() adds one. put() releases the old value and
// hands out the slot for an out-parameter. Queries say what they mean:
// Query() for an interface that must be there (returns the host's code),
// TryQuery() for an optional one (may be null).
#pragma once

#include "IUnknown.h"

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(decltype(nullptr)) noexcept {}
  ~ComPtr() { Reset(); }

  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  template <class U>
  ComPtr(const ComPtr<U>& other) noexcept : ptr_(other.Get()) {
    if (ptr_) ptr_->AddRef();
  }

  // NOLINTNEXTLINE(*-unhandled-self-assignment,cert-oop54-cpp): AddRef before Release is self-safe
  ComPtr& operator=(const ComPtr& other) noexcept {
    if (other.ptr_) other.ptr_->AddRef();
    T* old = ptr_;
    ptr_ = other.ptr_;
    if (old) old->Release();
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      T* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  ComPtr& operator=(decltype(nullptr)) noexcept {
    Reset();
    return *this;
  }

  // Takes over a reference the caller owns (no AddRef).
  static ComPtr Adopt(T* p) noexcept {
    ComPtr r;
    r.ptr_ = p;
    return r;
  }
  // Adds a reference of its own.
  static ComPtr Share(T* p) noexcept {
    ComPtr r;
    r.ptr_ = p;
    if (p) p->AddRef();
    return r;
  }

  T* Get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Releases the held reference, if any.
  void Reset() noexcept {
    T* old = ptr_;
    ptr_ = nullptr;
    if (old) old->Release();
  }
  // Gives up ownership without releasing; the caller owns the reference.
  T* Detach() noexcept {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  // Releases the old value, then hands out the slot for an out-parameter.
  T** Put() noexcept {
    Reset();
    return &ptr_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  // Hands a new reference to an out-parameter.
  void CopyTo(T** out) const noexcept {
    if (ptr_) ptr_->AddRef();
    *out = ptr_;
  }

  // Asks for U by its iid; returns the object's code, out is null on failure.
  template <class U>
  HRESULT Query(ComPtr<U>& out) const noexcept {
    if (!ptr_) {
      out.Reset();
      return QX_E_POINTER;
    }
    return ptr_->QueryInterface(QXIidOf<U>(), out.PutVoid());
  }
  // An optional interface: null when the object does not offer it.
  template <class U>
  ComPtr<U> TryQuery() const noexcept {
    ComPtr<U> out;
    if (ptr_) ptr_->QueryInterface(QXIidOf<U>(), out.PutVoid());
    return out;
  }

 private:
  T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  return a.Get() == b.Get();
}

// Queries a raw pointer for U; the caller owns nothing new on failure.
template <class U, class T>
HRESULT QXQuery(T* object, ComPtr<U>& out) noexcept {
  if (!object) {
    out.Reset();
    return QX_E_POINTER;
  }
  return object->QueryInterface(QXIidOf<U>(), out.PutVoid());
}
