// PlaceRequestor: answers and failures of the places transaction,
// throttling and back-off.
#include "log/FailureTrace.h"
#include "log/LogLines.h"
#include "log/LogSafeText.h"
#include "platform/TickCount.h"
#include "requests/Backoff.h"
#include "requests/PlaceRequestor.h"

namespace {

// A reply without the field (one without place data, or without a place)
// is an ordinary answer, not a failure.
const char* ReplyText(IQXValueMap* reply, const char* name) {
  const char* text = nullptr;
  if (QX_FAILED(WW_MAY_BE_ABSENT(reply->GetText(name, &text)))) return nullptr;
  return text;
}

}  // namespace

HRESULT QXCALL PlaceRequestor::PlaceResolved(IQXValueMap* reply) {
  const ComPtr<PlaceRequestor> self = KeepAlive();
  backoffStep_ = 0;
  inFlight_ = false;
  const char* place = nullptr;
  const char* placeData = nullptr;
  if (reply) {
    place = ReplyText(reply, "place");
    placeData = ReplyText(reply, "place_data");
  }
  if (debugLevel_) {
    // The service's text: escaped, so that it cannot write lines of its own.
    const LogSafeText shown(place);
    LogRequestorLine(debugLevel_, "Resolved Place Name \"%s\"\n", shown.Text());
  }
  // The answer goes into the request; without a place the status update
  // marks the file failed, and the cache store still sees the record and
  // stores nothing for it.
  if (PlaceRequest* head = Head()) {
    if (place) head->place = place;
    if (placeData) head->placeData = placeData;
  }
  CompleteHead(true);
  return QX_S_OK;
}

HRESULT QXCALL PlaceRequestor::PlaceFailed(HRESULT status, IQXValues* properties) {
  const ComPtr<PlaceRequestor> self = KeepAlive();
  LogRequestorLine(debugLevel_, "Place Resolution Error 0x%x\n", static_cast<unsigned>(status));
  inFlight_ = false;

  uint32_t delay = 0;
  bool kept = false;
  bool throttled = false;
  if (IsKeptFailure(status)) {
    kept = true;
    delay = kKeptFailureDelayMs;
  }
  if (queue_.IsEmpty()) return QX_S_OK;

  if (properties && GetStatusCode(properties) == 429) {
    // The service's own delay replaces the transport failure's.
    delay = GetRetryAfterMs(properties);
    throttled = true;
    // The header is Retry-After; the line says "Retry-Delay" on purpose, as
    // it always has (log/LogLines.h).
    LogRequestorLine(debugLevel_, "Place Resolution Throttling error 429 with Retry-Delay %d ms\n",
                     static_cast<int>(delay));
  }

  const uint32_t minimum = BackoffMinimumDelay(backoffStep_);
  if (delay < minimum) delay = minimum;
  if (backoffStep_ < kMaxBackoffStep) ++backoffStep_;
  // Only ever longer: the ladder's minimum and the service's Retry-After
  // still hold. The failure's own time stirs the state, so that hosts
  // seeded alike still draw apart.
  if (jitter_.Percent() != 0) {
    jitter_.Seed(PlatformTickCount());
    delay = jitter_.Apply(delay);
  }

  if (kept && !throttled) RequeueAfterKeptFailure();

  if (!kept && !throttled) {
    // Dropped: its place is empty, so the status update marks it failed.
    // Nothing goes to the cache.
    PlaceRequest* head = Head();
    queue_.RemoveNode(queue_.Head());
    if (owner_) owner_->WriteResolution(*head);
    delete head;
  }

  // The two blanks before the delay are kept on purpose (log/LogLines.h).
  LogRequestorLine(debugLevel_, "Place Resolution Error, delaying next request for  %d ms\n",
                   static_cast<int>(delay));
  CancelDispatch();
  // Scheduled even when the queue is now empty; that dispatch does nothing.
  ScheduleDispatch(delay);
  return QX_S_OK;
}

void PlaceRequestor::RequeueAfterKeptFailure() noexcept {
  PlaceRequest* head = Head();
  if (!head || ++head->keptFailures < kKeptFailuresBeforeRequeue) return;
  head->keptFailures = 0;
  if (queue_.Count() < 2) return;
  // The new node first: without memory for it the request stays at the head.
  if (!queue_.AddTail(head)) {
    WW_TRACE(debugLevel_, "requestor: no memory to move the head request to the tail");
    return;
  }
  queue_.RemoveNode(queue_.Head());
  LogRequestorLine(debugLevel_,
                   "Place Resolve request for asset %lld moved to the end of the queue\n",
                   static_cast<long long>(head->assetId));
}
