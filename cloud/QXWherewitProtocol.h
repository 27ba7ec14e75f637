// QXWherewitProtocol: the places transaction. Turns a latitude, a longitude
// and an optional locale into a signed GET of v1/system/places, parses the
// JSON reply into a host value map and reports to its sink, the requestor's
// IQXPlaceResponse.
//
// Reports to the sink for one exchange started by ResolvePlace:
//   SendRequest failed              none (ResolvePlace returns the failure)
//   failed to open                  ResponseHeaders (when there are headers),
//                                   PlaceFailed (status, failure properties)
//   read, parsed and converted      ResponseHeaders, PlaceResolved (map)
//   not JSON                        ResponseHeaders, PlaceFailed (E_FAIL, null)
//   conversion failed               ResponseHeaders, PlaceFailed (its status, null)
//   a read failed / reply too large ResponseHeaders, PlaceFailed (the status, null)
//   reply ended short of its length ResponseHeaders, PlaceFailed
//     (an empty chunk)              (0x8004069E connection lost, null)
//   Stat or Read refused            ResponseHeaders, PlaceFailed (the refusal, null)
//   Close before the end            none
// One exchange has one outcome: whatever the file object still delivers for
// it afterwards (a host that refused a call and completes it anyway) is
// ignored.
#pragma once

#include "cloud/IQXWherewit.h"
#include "cloud/QXCloudProtocol.h"

// Request kind of a places lookup.
constexpr uint32_t kRequestKindPlaces = 25;

class QXWherewitProtocol final : public ComImpl<QXWherewitProtocol, QXCloudProtocol, IQXWherewit> {
 public:
  // IUnknown of every face: the transaction's faces and IQXWherewit.
  using Faces = ComFaces<QXCloudProtocol::Faces, ComFace<IQXWherewit>>;

  // A new transaction, owned by the caller; null when memory ran out.
  static ComPtr<QXWherewitProtocol> Create() noexcept;

  // IQXWherewit
  HRESULT QXCALL Init(IUnknown* context, const char* serverURL, IQXPlaceResponse* sink,
                      uint32_t timeout) override;
  // Also the first table's slot 5: one operation, the base's Reset.
  HRESULT QXCALL Reset() override;
  HRESULT QXCALL Close() override;
  HRESULT QXCALL SetRequestHeaders(IQXValues* headers) override;
  HRESULT QXCALL ResolvePlace(double latitude, double longitude, const char* locale) override;

  // The path and query of a places request, appended to *out (without the
  // server URL). False when memory ran out.
  static bool AppendPlacesPath(double latitude, double longitude, const char* locale,
                               CQXByteString* out);

 protected:
  void OnResponseHeaders(IQXValues* headers) override;
  void OnRequestFailed(IQXValues* headers) override;
  void OnReplyComplete() override;
  void ReportError() override;

 private:
  friend ComImpl;
  QXWherewitProtocol() noexcept;
  ~QXWherewitProtocol() override;

  ComPtr<IQXPlaceResponse> sink_;
};
