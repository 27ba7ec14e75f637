// IQXWherewit: the places transaction, one signed request at a time on the
// host's HTTP file objects; QXWherewitProtocol implements it. The plug-in's
// own: it never crosses into the host, but keeps the COM form, id and
// slots it has always had.
#pragma once

#include "cloud/IQXPlaceResponse.h"
#include "host/HostServices.h"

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

QX_CHECK_SLOTS(IQXWherewit, &IQXWherewit::Init, &IQXWherewit::Reset, &IQXWherewit::Close,
               &IQXWherewit::SetRequestHeaders, &IQXWherewit::ResolvePlace);
