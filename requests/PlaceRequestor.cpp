// PlaceRequestor: life cycle, queue and dispatch.
#include "requests/PlaceRequestor.h"

#include <new>

#include "cloud/CreateWherewitProtocol.h"
#include "cloud/ServiceSettings.h"
#include "log/DebugLevel.h"
#include "log/FailureTrace.h"
#include "log/LogLines.h"
#include "platform/TickCount.h"
#include "requests/Preference.h"

namespace {

const char kServerURLName[] = "config.CloudManager.ServerMediaURL";
const char kServerURLParentName[] = "config.CloudManager";
const char kDebugLevelName[] = "config.DebugLevel";
const char kBackoffJitterName[] = "config.Wherewit.BackoffJitter";

// Pauses before the next dispatch.
const uint32_t kAfterEnqueueMs = 500;
const uint32_t kAfterServiceAnswerMs = 500;
const uint32_t kAfterCacheHitMs = 0;
const uint32_t kAfterServerChangeMs = 500;

// The default factory: the places transaction, once requests can be signed.
// Without valid signing settings every request would be refused and its
// file marked failed for good; the queue waits instead, as it does without
// a server URL (the settings loader has said what is wrong on standard
// error).
HRESULT CreateSignedProtocol(ComPtr<IQXWherewit>& out) {
  out = nullptr;
  if (!DeploymentSettingsUsable()) return QX_S_FALSE;
  out = CreateWherewitProtocol();
  return out ? QX_S_OK : QX_E_OUTOFMEMORY;
}

}  // namespace

ComPtr<PlaceRequestor> PlaceRequestor::Create() noexcept {
  return ComPtr<PlaceRequestor>::Adopt(new (std::nothrow) PlaceRequestor());
}

PlaceRequestor::PlaceRequestor() noexcept : protocolFactory_(&CreateSignedProtocol) {}

PlaceRequestor::~PlaceRequestor() {
  // The last release without Close. References taken and dropped on the
  // way cannot free the object a second time (ComImpl).
  Close();
}

void PlaceRequestor::SetProtocolFactory(ProtocolFactory factory) noexcept {
  protocolFactory_ = factory ? factory : &CreateSignedProtocol;
}

HRESULT PlaceRequestor::Init(IUnknown* context, PlaceRequestOwner* owner) noexcept {
  if (!context || !owner || initialised_) return QX_E_FAIL;
  owner_ = owner;
  context_ = ComPtr<IUnknown>::Share(context);

  if (QX_SUCCEEDED(QXQuery(context, factory_))) {
    // The context is the service provider; fall back to the factory.
    if (QX_FAILED(QXQuery(context, scheduler_))) QXQuery(factory_.Get(), scheduler_);
  }
  if (QX_FAILED(QXQuery(context, registry_)) || !registry_) {
    ReleaseAll();
    return QX_E_FAIL;
  }

  ReadDebugLevel(registry_.Get(), kDebugLevelName, &debugLevel_);
  // Written only when the property holds an integer: 0, off, without one.
  // A host without the setting is the ordinary case.
  uint32_t jitterPercent = 0;
  WW_MAY_BE_ABSENT(registry_->GetIntegerByName(kBackoffJitterName, &jitterPercent));
  jitter_.SetPercent(jitterPercent);
  // Hosts that start together differ in their tick count and their heap.
  jitter_.Seed(PlatformTickCount() ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 4));
  // Queried before the level was known: said now.
  if (!factory_) WW_TRACE(debugLevel_, "requestor: no object factory");
  if (!scheduler_) WW_TRACE(debugLevel_, "requestor: no scheduler, no dispatch will run");

  if (!WW_FAILED_LOGGED(debugLevel_, registry_->CreateWatch(watch_.Put())) && watch_) {
    WW_LOG_IF_FAILED(debugLevel_, watch_->SetResponse(static_cast<IQXPropWatchResponse*>(this)));
    WatchServerURL();
  } else {
    WW_TRACE(debugLevel_, "requestor: no property watch, server URL changes go unseen");
  }

  const HRESULT hr = RefreshProtocol();
  if (QX_FAILED(hr)) {
    ReleaseAll();
    return hr;
  }
  initialised_ = 1;
  return hr;
}

void PlaceRequestor::WatchServerURL() noexcept {
  if (!watch_ || !registry_) return;
  serverURLId_ = registry_->GetIdByName(kServerURLName);
  if (serverURLId_ != 0) {
    WW_LOG_IF_FAILED(debugLevel_, watch_->WatchId(serverURLId_));
    return;
  }
  // No such property yet: its creation is announced to watchers of its
  // parent, when that exists.
  if (serverURLParentId_ == 0) {
    serverURLParentId_ = registry_->GetIdByName(kServerURLParentName);
    if (serverURLParentId_ != 0) WW_LOG_IF_FAILED(debugLevel_, watch_->WatchId(serverURLParentId_));
  }
}

HRESULT PlaceRequestor::RefreshProtocol() noexcept {
  if (protocol_) {
    // No reply of the old transaction is delivered after this.
    WW_IGNORE_RESULT(debugLevel_, protocol_->Close(), "the transaction goes whatever Close says");
    protocol_.Reset();
  }
  inFlight_ = false;
  serverURL_.Reset();
  if (!registry_) return QX_E_FAIL;

  if (QX_FAILED(registry_->GetStringByName(kServerURLName, serverURL_.Put())) || !serverURL_ ||
      serverURL_->GetBytes()[0] == '\0') {
    // No server to ask yet; dispatches wait for the property.
    WW_TRACE(debugLevel_, "requestor: no server URL, requests wait");
    serverURL_.Reset();
    return QX_S_OK;
  }

  ComPtr<IQXWherewit> protocol;
  HRESULT hr = protocolFactory_(protocol);
  // No transaction for now: dispatches wait, as without a server URL.
  if (hr == QX_S_FALSE && !protocol) {
    WW_TRACE(debugLevel_, "requestor: no transaction for now, requests wait");
    return QX_S_OK;
  }
  if (QX_FAILED(hr) || !protocol) return QX_FAILED(hr) ? hr : QX_E_OUTOFMEMORY;
  hr = WW_LOG_IF_FAILED(debugLevel_, protocol->Init(context_.Get(), serverURL_->GetBytes(),
                                                    static_cast<IQXPlaceResponse*>(this), 0));
  if (QX_FAILED(hr)) {
    // A transaction that did not start would fail every request and drop
    // its file; keep none and let dispatches wait instead.
    WW_IGNORE_RESULT(debugLevel_, protocol->Close(), "the transaction goes whatever Close says");
    return hr;
  }
  protocol_ = protocol;
  return hr;
}

HRESULT PlaceRequestor::Enqueue(PlaceRequest* request) noexcept {
  if (!request) return QX_E_INVALIDARG;
  if (!initialised_) {
    delete request;
    return QX_E_FAIL;
  }
  // "Enquing" (sic) is kept on purpose, like every line's text
  // (log/LogLines.h).
  LogRequestorLine(debugLevel_, "Enquing Place Resolve request (lat=%lf long=%lf)\n",
                   request->cacheLatitude, request->cacheLongitude);
  if (!queue_.AddTail(request)) {
    delete request;
    return QX_E_OUTOFMEMORY;
  }
  if (!pendingDispatch_ && !inFlight_) ScheduleDispatch(kAfterEnqueueMs);
  return QX_S_OK;
}

HRESULT QXCALL PlaceRequestor::Run() {
  const ComPtr<PlaceRequestor> self = KeepAlive();
  pendingDispatch_ = 0;
  PlaceRequest* head = Head();
  if (!initialised_ || !head) return QX_S_OK;

  owner_->LookupPlaceCache(*head);
  // An owner that closed us meanwhile took the head with the queue.
  if (!initialised_) return QX_S_OK;
  if (!head->place.IsEmpty()) {
    LogRequestorLine(debugLevel_, "Found Cached Place for (lat=%lf long=%lf)\n",
                     head->cacheLatitude, head->cacheLongitude);
    CompleteHead(false);
    return QX_S_OK;
  }
  // A miss: whatever the row gave besides a place is not the answer.
  head->placeData = "";

  if (!protocol_) {
    // The server URL may have been set without a notification reaching us.
    WW_LOG_IF_FAILED(debugLevel_, RefreshProtocol());
    // Still none: the head waits; a server URL change, the property's
    // creation or the next Enqueue dispatches again.
    if (!protocol_) {
      WW_TRACE(debugLevel_, "requestor: no transaction, the head request waits");
      return QX_S_OK;
    }
  }

  LogRequestorLine(debugLevel_, "Sending Place Resolve request for asset %lld at %lf, %lf\n",
                   static_cast<long long>(head->assetId), head->latitude, head->longitude);
  WW_LOG_IF_FAILED(debugLevel_, protocol_->SetRequestHeaders(BuildRequestHeaders()));
  const char* locale = ProcessLocale();

  // Marked before the call: a transaction may report before it returns.
  inFlight_ = true;
  ComPtr<IQXWherewit> protocol = protocol_;
  const HRESULT hr = protocol->ResolvePlace(head->latitude, head->longitude, locale);
  if (QX_FAILED(hr)) {
    inFlight_ = false;
    PlaceFailed(hr, nullptr);
  }
  return QX_S_OK;
}

void PlaceRequestor::CompleteHead(bool fromService) noexcept {
  PlaceRequest* head = Head();
  if (!head) return;
  queue_.RemoveNode(queue_.Head());
  if (owner_) owner_->WriteResolution(*head);
  // An owner that closed us during the status update is gone for the store.
  if (owner_ && fromService) owner_->StorePlaceCache(*head);
  delete head;
  if (!queue_.IsEmpty() && !pendingDispatch_) {
    ScheduleDispatch(fromService ? kAfterServiceAnswerMs : kAfterCacheHitMs);
  }
}

HRESULT QXCALL PlaceRequestor::PropertyAdded(uint32_t, uint32_t, uint32_t) {
  // Only the creation of the missing server URL property matters.
  if (!initialised_ || serverURLId_ != 0) return QX_S_OK;
  const ComPtr<PlaceRequestor> self = KeepAlive();
  WatchServerURL();
  if (serverURLId_ == 0) return QX_S_OK;
  WW_LOG_IF_FAILED(debugLevel_, RefreshProtocol());
  ResumeDispatch();
  return QX_S_OK;
}

HRESULT QXCALL PlaceRequestor::PropertyModified(uint32_t id, uint32_t, uint32_t) {
  if (!initialised_) return QX_S_OK;
  // While the parent is watched too, its other children are not ours.
  if (serverURLParentId_ != 0 && serverURLId_ != 0 && id != serverURLId_) return QX_S_OK;
  const ComPtr<PlaceRequestor> self = KeepAlive();
  if (serverURLId_ == 0) WatchServerURL();
  // A failure leaves no transaction; the queue keeps its order and waits.
  WW_LOG_IF_FAILED(debugLevel_, RefreshProtocol());
  ResumeDispatch();
  return QX_S_OK;
}

HRESULT QXCALL PlaceRequestor::PropertyDeleted(uint32_t, uint32_t) {
  return QX_S_OK;
}

void PlaceRequestor::ResumeDispatch() noexcept {
  if (!queue_.IsEmpty() && !pendingDispatch_) ScheduleDispatch(kAfterServerChangeMs);
}

HRESULT PlaceRequestor::Close() noexcept {
  initialised_ = 0;
  ReleaseAll();
  return QX_S_OK;
}

void PlaceRequestor::ReleaseAll() noexcept {
  CancelDispatch();
  if (protocol_) {
    WW_IGNORE_RESULT(debugLevel_, protocol_->Close(), "the transaction goes whatever Close says");
    protocol_.Reset();
  }
  inFlight_ = false;
  requestHeaders_.Reset();
  // Files of the requests dropped here keep their status ("In_Progress").
  DestroyQueue();
  // Releasing the watch ends its notifications.
  watch_.Reset();
  registry_.Reset();
  factory_.Reset();
  scheduler_.Reset();
  context_.Reset();
  serverURL_.Reset();
  owner_ = nullptr;
  serverURLId_ = 0;
  serverURLParentId_ = 0;
}

PlaceRequest* PlaceRequestor::Head() const noexcept {
  CQXSimpleList::Node* node = queue_.Head();
  return node ? static_cast<PlaceRequest*>(node->value) : nullptr;
}

void PlaceRequestor::DestroyQueue() noexcept {
  while (CQXSimpleList::Node* node = queue_.Head()) {
    PlaceRequest* request = static_cast<PlaceRequest*>(node->value);
    queue_.RemoveNode(node);
    delete request;
  }
}

void PlaceRequestor::ScheduleDispatch(uint32_t delayMs) noexcept {
  if (!scheduler_) return;
  pendingDispatch_ = scheduler_->ScheduleAfter(Callback(), delayMs);
  if (pendingDispatch_ == 0) WW_TRACE(debugLevel_, "requestor: the dispatch was not scheduled");
}

void PlaceRequestor::CancelDispatch() noexcept {
  if (pendingDispatch_ == 0) return;
  const uint32_t handle = pendingDispatch_;
  pendingDispatch_ = 0;
  if (scheduler_) {
    WW_IGNORE_RESULT(debugLevel_, scheduler_->Cancel(handle),
                     "a dispatch that has run or gone needs no cancelling");
  }
}
