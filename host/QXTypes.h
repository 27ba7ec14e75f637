// Basic types shared by the host and the plug-in: result codes, the GUID
// type and the calling convention of every table of operations.
//
// The headers need C++17 (inline static ids, fold expressions); MSVC
// defaults to C++14 and needs /std:c++17.
//
// On Windows a source file that includes <windows.h> (or <unknwn.h>)
// before these headers, or defines QX_WINDOWS_TYPES, gets the platform's
// own HRESULT, ULONG, GUID and IUnknown in place of the declarations below:
// the same sizes and the same table of operations, so that such a file and
// one built without them work on the same objects. The id of IUnknown is
// then QXIID_IUnknown (QXIidOf<IUnknown>()), since the platform's IUnknown
// has no iid member.
#pragma once

#if !(__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#error "the host interface headers need C++17 (MSVC: /std:c++17)"
#endif

#if defined(_WIN32) && \
    (defined(QX_WINDOWS_TYPES) || defined(_WINDOWS_) || defined(__IUnknown_INTERFACE_DEFINED__))
#define QX_PLATFORM_TYPES 1
#include <unknwn.h>
#else
#define QX_PLATFORM_TYPES 0
#endif

#include <cstdint>
#include <cstring>

#if defined(_WIN32) && !defined(_WIN64)
#define QXCALL __stdcall
#else
#define QXCALL
#endif

// A host of another compiler calls every slot as __stdcall on 32-bit
// Windows; a slot declared without QXCALL (or an empty QXCALL) would be
// __thiscall there and move the caller's stack. Each header lists its
// interfaces' slots in QX_CHECK_SLOTS, which fails the Win32 build for any
// slot that is not __stdcall; elsewhere it only checks that the names exist.
namespace qx_detail {
#if defined(_WIN32) && !defined(_WIN64)
template <class C, class R, class... A>
constexpr bool IsStdcall(R (__stdcall C::*)(A...)) {
  return true;
}
template <class R, class... A>
constexpr bool IsStdcall(R(__stdcall*)(A...)) {
  return true;
}
#endif
template <class T>
constexpr bool IsStdcall(T) {
#if defined(_WIN32) && !defined(_WIN64)
  return false;
#else
  return true;
#endif
}
template <class... Slots>
constexpr bool AllStdcall(Slots... slots) {
  return (IsStdcall(slots) && ...);
}
}  // namespace qx_detail

#define QX_CHECK_SLOTS(Interface, ...)              \
  static_assert(qx_detail::AllStdcall(__VA_ARGS__), \
                #Interface ": every slot must be declared QXCALL (__stdcall on Win32)")

#if !QX_PLATFORM_TYPES
typedef int32_t HRESULT;
typedef uint32_t ULONG;
#endif
static_assert(sizeof(HRESULT) == 4 && sizeof(ULONG) == 4, "HRESULT and ULONG are 32 bits");

// Result codes. Negative values are failures; host codes pass through unchanged.
constexpr HRESULT QX_S_OK = 0;
constexpr HRESULT QX_S_FALSE = 1;
constexpr HRESULT QX_E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT QX_E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT QX_E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT QX_E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT QX_E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT QX_E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// A host object the operation needs could not be had.
constexpr HRESULT QX_E_HOST_OBJECT_MISSING = static_cast<HRESULT>(0x80040009u);
// The host's CreateObject does not know the class id.
constexpr HRESULT QX_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040154u);

// Transport failures of the host's HTTP file objects that a caller may retry.
constexpr HRESULT QX_E_HTTP_UNREACHABLE = static_cast<HRESULT>(0x8004004Cu);
constexpr HRESULT QX_E_HTTP_TIMEOUT = static_cast<HRESULT>(0x80040272u);
constexpr HRESULT QX_E_HTTP_CONNECTION_LOST = static_cast<HRESULT>(0x8004069Eu);
// An HTTP reply with status s >= 400 fails with QX_E_HTTP_STATUS_BASE + s.
constexpr HRESULT QX_E_HTTP_STATUS_BASE = static_cast<HRESULT>(0x80190000u);

constexpr bool QX_SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool QX_FAILED(HRESULT hr) {
  return hr < 0;
}

// 16-byte interface and class identifier, compared in all 16 bytes.
#if QX_PLATFORM_TYPES
// The platform's GUID has the same four fields, and its header gives == and !=.
typedef GUID QXGUID;
#else
struct QXGUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#endif
static_assert(sizeof(QXGUID) == 16, "QXGUID is 16 bytes on every platform");

inline bool QXIsEqualGUID(const QXGUID& a, const QXGUID& b) {
  return std::memcmp(&a, &b, sizeof(QXGUID)) == 0;
}
#if !QX_PLATFORM_TYPES
inline bool operator==(const QXGUID& a, const QXGUID& b) {
  return QXIsEqualGUID(a, b);
}
inline bool operator!=(const QXGUID& a, const QXGUID& b) {
  return !QXIsEqualGUID(a, b);
}
#endif

// Builds a QXGUID from the usual written form {d1-d2-d3-d4a d4b-...}.
#define QX_GUID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                             \
  QXGUID {                                                                              \
    static_cast<uint32_t>(d1), static_cast<uint16_t>(d2), static_cast<uint16_t>(d3), {  \
      static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(b2),     \
          static_cast<uint8_t>(b3), static_cast<uint8_t>(b4), static_cast<uint8_t>(b5), \
          static_cast<uint8_t>(b6), static_cast<uint8_t>(b7)                            \
    }                                                                                   \
  }
