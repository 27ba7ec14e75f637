// Interfaces the plug-in offers to the host. Those its parts use only among
// themselves are beside their implementations: cloud/IQXPlaceResponse.h,
// cloud/IQXWherewit.h and support/IQXURL.h.
#pragma once

#include "HostServices.h"

struct IQXPlugin : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000C00, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] The texts are static and belong to the plug-in.
  virtual HRESULT QXCALL DescribePlugin(int32_t* loadMultiple, const char** description,
                                        const char** legalNotice, const char** moreInfo,
                                        uint32_t* version) = 0;
  // [4]
  virtual HRESULT QXCALL AttachContext(IUnknown* context) = 0;
};

struct IQXCallback : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000100, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] Called once by the scheduler on the callback thread.
  virtual HRESULT QXCALL Run() = 0;
};

struct IQXPropWatchResponse : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000602, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] A child was added under a watched property.
  virtual HRESULT QXCALL PropertyAdded(uint32_t id, uint32_t type, uint32_t parentId) = 0;
  // [4] A watched property changed.
  virtual HRESULT QXCALL PropertyModified(uint32_t id, uint32_t type, uint32_t parentId) = 0;
  // [5] A watched property was deleted.
  virtual HRESULT QXCALL PropertyDeleted(uint32_t id, uint32_t parentId) = 0;
};

struct IQXFileResponse : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000201, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3]
  virtual HRESULT QXCALL OpenComplete(HRESULT status) = 0;
  // [4]
  virtual HRESULT QXCALL CloseComplete(HRESULT status) = 0;
  // [5] The chunk stays the caller's; the callee adds a reference to keep it.
  virtual HRESULT QXCALL ReadComplete(HRESULT status, IQXByteBuffer* chunk) = 0;
  // [6]
  virtual HRESULT QXCALL WriteComplete(HRESULT status) = 0;
  // [7]
  virtual HRESULT QXCALL SeekComplete(HRESULT status) = 0;
};

struct IQXFileStatResponse : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x00000206, 0x0901, 0x11D1, 0x8B, 0x06, 0x00, 0xA0, 0x24, 0x40, 0x6D, 0x59);
  // [3] size is the announced length of the reply (0 when none); the four
  // further values are unused.
  virtual HRESULT QXCALL StatComplete(HRESULT status, uint64_t size, uint32_t, uint32_t, uint32_t,
                                      uint32_t) = 0;
};

// The plug-in factory every plug-in library exports under this plain name.
extern "C" typedef HRESULT(QXCALL* QVBCreateInstanceFn)(IUnknown** out);

// Every slot is __stdcall on 32-bit Windows (see QX_CHECK_SLOTS).
QX_CHECK_SLOTS(IQXPlugin, &IQXPlugin::DescribePlugin, &IQXPlugin::AttachContext);
QX_CHECK_SLOTS(IQXCallback, &IQXCallback::Run);
QX_CHECK_SLOTS(IQXPropWatchResponse, &IQXPropWatchResponse::PropertyAdded,
               &IQXPropWatchResponse::PropertyModified, &IQXPropWatchResponse::PropertyDeleted);
QX_CHECK_SLOTS(IQXFileResponse, &IQXFileResponse::OpenComplete, &IQXFileResponse::CloseComplete,
               &IQXFileResponse::ReadComplete, &IQXFileResponse::WriteComplete,
               &IQXFileResponse::SeekComplete);
QX_CHECK_SLOTS(IQXFileStatResponse, &IQXFileStatResponse::StatComplete);
static_assert(qx_detail::IsStdcall(static_cast<QVBCreateInstanceFn>(nullptr)),
              "QVBCreateInstance must be QXCALL (__stdcall on Win32)");
