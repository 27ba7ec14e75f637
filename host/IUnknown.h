// IUnknown: the root of every table of operations.
//
// Interfaces are declared without virtual destructors, so slot n of the table
// is the n-th virtual function declared along the inheritance chain.
#pragma once

#include "QXTypes.h"

inline constexpr QXGUID QXIID_IUnknown =
    QX_GUID(0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#if QX_PLATFORM_TYPES
// The platform's IUnknown (from <unknwn.h>): the same three __stdcall slots.
#else
struct IUnknown {
  static constexpr QXGUID iid = QXIID_IUnknown;

  // [0] Stores the interface named by iid in *out with one reference added,
  // or stores null and returns QX_E_NOINTERFACE.
  virtual HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) = 0;
  // [1] Returns the new count.
  virtual ULONG QXCALL AddRef() = 0;
  // [2] Returns the new count; the object is gone once it reaches 0.
  virtual ULONG QXCALL Release() = 0;
};

// Every slot is __stdcall on 32-bit Windows (see QX_CHECK_SLOTS).
QX_CHECK_SLOTS(IUnknown, &IUnknown::QueryInterface, &IUnknown::AddRef, &IUnknown::Release);
#endif

// The id of interface I: I::iid, and QXIID_IUnknown for IUnknown.
template <class I>
constexpr const QXGUID& QXIidOf() noexcept {
  return I::iid;
}
template <>
constexpr const QXGUID& QXIidOf<IUnknown>() noexcept {
  return QXIID_IUnknown;
}
