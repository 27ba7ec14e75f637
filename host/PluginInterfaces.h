// Interfaces the plug-in (and its parts) offer to the host and to each other.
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

struct IQXPlaceResponse : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0x0889AD7A, 0xD42E, 0x4E00, 0x92, 0xCF, 0x7F, 0x73, 0x1D, 0xA6, 0xF8, 0x4F);
  // [3] The callee adds its own reference if it keeps the map.
  virtual HRESULT QXCALL PlaceResolved(IQXValueMap* reply) = 0;
  // [4] properties may be null.
  virtual HRESULT QXCALL PlaceFailed(HRESULT status, IQXValues* properties) = 0;
  // [5] Before PlaceResolved or PlaceFailed whenever the server answered.
  virtual HRESULT QXCALL ResponseHeaders(IQXValues* headers) = 0;
};

struct IQXWherewit : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0xDB8C982A, 0xD27E, 0x48DD, 0x82, 0xB9, 0xCD, 0x11, 0x71, 0xFE, 0xE9, 0x9C);
  // [3]
  virtual HRESULT QXCALL Init(IUnknown* context, const char* serverURL, IQXPlaceResponse* sink,
                              uint32_t timeout) = 0;
  // [4]
  virtual HRESULT QXCALL Reset() = 0;
  // [5] No call reaches the sink afterwards.
  virtual HRESULT QXCALL Close() = 0;
  // [6] headers may be null.
  virtual HRESULT QXCALL SetRequestHeaders(IQXValues* headers) = 0;
  // [7] locale may be null or empty.
  virtual HRESULT QXCALL ResolvePlace(double latitude, double longitude, const char* locale) = 0;
};

// Each text operation stores a pointer and returns its length; null and 0
// when the part is absent or the parser is invalid.
struct IQXURL : IUnknown {
  static constexpr QXGUID iid =
      QX_GUID(0xFE43C401, 0xC3D2, 0x4FFF, 0x84, 0xCA, 0x41, 0xE7, 0x74, 0x9D, 0xCE, 0xAB);
  virtual uint32_t QXCALL GetHost(const char** text) = 0;                         // [3]
  virtual uint32_t QXCALL GetPort(const char** text) = 0;                         // [4]
  virtual uint32_t QXCALL GetURL(const char** text) = 0;                          // [5]
  virtual uint32_t QXCALL GetUnescapedURL(const char** text) = 0;                 // [6]
  virtual int32_t QXCALL GetPathSegmentCount() = 0;                               // [7]
  virtual uint32_t QXCALL GetPathSegment(uint32_t index, const char** text) = 0;  // [8]
  virtual uint32_t QXCALL GetPath(const char** text) = 0;                         // [9]
  virtual uint32_t QXCALL GetResource(const char** text) = 0;                     // [10]
  virtual uint32_t QXCALL GetRawPath(const char** text) = 0;                      // [11]
  virtual uint32_t QXCALL GetRawResource(const char** text) = 0;                  // [12]
  virtual uint32_t QXCALL GetResourceName(const char** text) = 0;                 // [13]
  virtual uint32_t QXCALL GetExtension(const char** text) = 0;                    // [14]
  virtual uint32_t QXCALL GetQuery(const char** text) = 0;                        // [15]
  virtual int32_t QXCALL GetQueryParamCount() = 0;                                // [16]
  virtual uint32_t QXCALL GetQueryParam(uint32_t index, const char** text) = 0;   // [17]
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
QX_CHECK_SLOTS(IQXPlaceResponse, &IQXPlaceResponse::PlaceResolved, &IQXPlaceResponse::PlaceFailed,
               &IQXPlaceResponse::ResponseHeaders);
QX_CHECK_SLOTS(IQXWherewit, &IQXWherewit::Init, &IQXWherewit::Reset, &IQXWherewit::Close,
               &IQXWherewit::SetRequestHeaders, &IQXWherewit::ResolvePlace);
QX_CHECK_SLOTS(IQXURL, &IQXURL::GetHost, &IQXURL::GetPort, &IQXURL::GetURL,
               &IQXURL::GetUnescapedURL, &IQXURL::GetPathSegmentCount, &IQXURL::GetPathSegment,
               &IQXURL::GetPath, &IQXURL::GetResource, &IQXURL::GetRawPath, &IQXURL::GetRawResource,
               &IQXURL::GetResourceName, &IQXURL::GetExtension, &IQXURL::GetQuery,
               &IQXURL::GetQueryParamCount, &IQXURL::GetQueryParam);
static_assert(qx_detail::IsStdcall(static_cast<QVBCreateInstanceFn>(nullptr)),
              "QVBCreateInstance must be QXCALL (__stdcall on Win32)");
