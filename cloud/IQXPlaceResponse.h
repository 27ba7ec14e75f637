// IQXPlaceResponse: where a places transaction (IQXWherewit) sends its
// outcome; the place requestor's face. The plug-in's own: it never crosses
// into the host, but keeps the COM form, id and slots it has always had.
#pragma once

#include "host/HostServices.h"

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

QX_CHECK_SLOTS(IQXPlaceResponse, &IQXPlaceResponse::PlaceResolved, &IQXPlaceResponse::PlaceFailed,
               &IQXPlaceResponse::ResponseHeaders);
