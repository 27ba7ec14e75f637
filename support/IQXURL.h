// IQXURL: a parsed URL's parts; CQXURLParser implements it. The plug-in's
// own: it never crosses into the host, but keeps the COM form, id and
// slots it has always had.
#pragma once

#include <cstdint>

#include "host/IUnknown.h"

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

QX_CHECK_SLOTS(IQXURL, &IQXURL::GetHost, &IQXURL::GetPort, &IQXURL::GetURL,
               &IQXURL::GetUnescapedURL, &IQXURL::GetPathSegmentCount, &IQXURL::GetPathSegment,
               &IQXURL::GetPath, &IQXURL::GetResource, &IQXURL::GetRawPath, &IQXURL::GetRawResource,
               &IQXURL::GetResourceName, &IQXURL::GetExtension, &IQXURL::GetQuery,
               &IQXURL::GetQueryParamCount, &IQXURL::GetQueryParam);
