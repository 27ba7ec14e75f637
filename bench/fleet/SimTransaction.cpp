/*
 * Carries a host's request to the simulated service and turns the answer into calls on the
 * requestor's sink. Init learns the fleet and host number from the context and attaches to the
 * fleet, ResolvePlace sends, and Deliver reports. Close detaches and drops the sink, after which
 * ResolvePlace fails and Deliver does nothing.
 */
#include "bench/fleet/SimTransaction.h"

#include "bench/fleet/Fleet.h"
#include "bench/fleet/SimHostObjects.h"

namespace fleet {

HRESULT SimTransaction::Make(ComPtr<IQXWherewit>& out) {
  out = ComPtr<SimTransaction>::Adopt(new SimTransaction());
  return QX_S_OK;
}

HRESULT QXCALL SimTransaction::Init(IUnknown* context, const char* serverURL,
                                    IQXPlaceResponse* sink, uint32_t) {
  ComPtr<ISimHost> host;
  if (!context || !serverURL || !sink || QX_FAILED(QXQuery(context, host)) || !host) {
    return QX_E_INVALIDARG;
  }
  fleet_ = host->OwnerFleet();
  host_ = host->HostIndex();
  sink_ = ComPtr<IQXPlaceResponse>::Share(sink);
  fleet_->Attach(host_, this);
  return QX_S_OK;
}

HRESULT QXCALL SimTransaction::Close() {
  // fleet_ is null when Init never succeeded, and then there is nothing to detach.
  if (fleet_) fleet_->Detach(host_, this);
  sink_.Reset();
  return QX_S_OK;
}

HRESULT QXCALL SimTransaction::ResolvePlace(double, double, const char*) {
  if (!sink_) return QX_E_FAIL;
  // Only the host number is sent; coordinates and locale play no part in the answer.
  fleet_->Send(host_);
  return QX_S_OK;
}

void SimTransaction::Deliver(ServiceAnswer answer) {
  if (!sink_) return;
  // The sink may let go of us inside the call.
  const ComPtr<SimTransaction> self = KeepAlive();
  // A Close from inside ResponseHeaders resets sink_; this second reference keeps the sink alive
  // for the PlaceFailed that follows.
  const ComPtr<IQXPlaceResponse> sink = sink_;
  switch (answer.kind) {
    case ServiceAnswer::kPlace:
      sink->PlaceResolved(fleet_->Reply());
      break;
    case ServiceAnswer::kThrottled: {
      IQXValues* properties = fleet_->Throttled(answer.retryAfter);
      sink->ResponseHeaders(properties);
      sink->PlaceFailed(QX_E_HTTP_STATUS_BASE + 429, properties);
      break;
    }
    case ServiceAnswer::kServerError: {
      IQXValues* properties = fleet_->ServerError();
      sink->ResponseHeaders(properties);
      sink->PlaceFailed(QX_E_HTTP_STATUS_BASE + 503, properties);
      break;
    }
    case ServiceAnswer::kUnreachable:
      // No answer came, so there are no headers to report and no properties to pass.
      sink->PlaceFailed(QX_E_HTTP_UNREACHABLE, nullptr);
      break;
  }
}

}  // namespace fleet
