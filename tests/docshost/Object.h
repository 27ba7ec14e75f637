// The IUnknown of every object of this host: one count for all faces, and
// a list of the live objects, so that the end of a run can tell which ones
// the plug-in kept.
#pragma once

#include <string>

#include "host/Host.h"

namespace docshost {

// Every live host object, with its class name.
class Tracked {
 public:
  explicit Tracked(const char* kind);
  virtual ~Tracked();
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  const char* Kind() const { return kind_; }
  virtual ULONG Count() const = 0;

  static int Live();
  // One line per live object: "kind (count n)".
  static std::string Describe();

 private:
  const char* kind_;
  Tracked* prev_ = nullptr;
  Tracked* next_ = nullptr;
};

// Face(iid) in Derived returns the face for an id, or null.
template <class Derived, class... Faces>
class Object : public Tracked, public Faces... {
 public:
  explicit Object(const char* kind) : Tracked(kind) {}

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    void* face = static_cast<Derived*>(this)->Face(iid);
    if (!face) {
      *out = nullptr;
      return QX_E_NOINTERFACE;
    }
    ++count_;
    *out = face;
    return QX_S_OK;
  }
  ULONG QXCALL AddRef() override { return ++count_; }
  ULONG QXCALL Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  ULONG Count() const override { return count_; }

 private:
  ULONG count_ = 1;
};

inline bool Is(const QXGUID& a, const QXGUID& b) {
  return QXIsEqualGUID(a, b);
}

// A new object with its one reference, owned by the ComPtr.
template <class T, class... A>
ComPtr<T> Make(A&&... args) {
  return ComPtr<T>::Adopt(new T(static_cast<A&&>(args)...));
}

// The reference an out parameter hands over.
template <class I, class T>
HRESULT Hand(const ComPtr<T>& object, I** out) {
  if (!out) return QX_E_POINTER;
  *out = object.Get();
  if (*out) (*out)->AddRef();
  return *out ? QX_S_OK : QX_S_FALSE;
}

// Failures of the run; the program's exit code.
void Fail(const std::string& what);
int Failures();
// A line of what the plug-in did, printed once per distinct text.
void Note(const std::string& what);
std::string IidName(const QXGUID& iid);

}  // namespace docshost
