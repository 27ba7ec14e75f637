// SimTransaction: the places transaction of one simulated host. ResolvePlace
// hands the request to the simulated service, which decides its answer when
// it arrives; the answer reaches the requestor after the exchange's latency,
// the way the real transaction reports: response headers first (for a
// failure with response properties), then exactly one of PlaceResolved or
// PlaceFailed.
#pragma once

#include <cstdint>

#include "bench/fleet/SimService.h"
#include "cloud/IQXWherewit.h"
#include "support/ComImpl.h"

namespace fleet {

class Fleet;

class SimTransaction final : public ComImpl<SimTransaction, IQXWherewit> {
 public:
  using Faces = ComFaces<ComFace<IUnknown, IQXWherewit>, ComFace<IQXWherewit>>;

  // The factory the simulated requestors are given.
  static HRESULT Make(ComPtr<IQXWherewit>& out);

  // The answer of the request in flight; nothing reaches a closed
  // transaction.
  void Deliver(ServiceAnswer answer);

  HRESULT QXCALL Init(IUnknown* context, const char* serverURL, IQXPlaceResponse* sink,
                      uint32_t timeout) override;
  HRESULT QXCALL Reset() override { return QX_S_OK; }
  HRESULT QXCALL Close() override;
  HRESULT QXCALL SetRequestHeaders(IQXValues*) override { return QX_S_OK; }
  HRESULT QXCALL ResolvePlace(double latitude, double longitude, const char* locale) override;

 private:
  friend ComImpl;
  SimTransaction() = default;
  ~SimTransaction() = default;

  Fleet* fleet_ = nullptr;
  uint32_t host_ = 0;
  ComPtr<IQXPlaceResponse> sink_;
};

}  // namespace fleet
