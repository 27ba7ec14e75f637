// PlaceRequestor: the first-in, first-out queue of place requests, worked
// off one request at a time from scheduler callbacks.
//
// For the head request it asks the owner's place cache first; on a miss it
// sends the request through its places transaction (IQXWherewit) and waits
// for the transaction to call back through IQXPlaceResponse. Successes,
// failures, throttling and back-off decide when the next dispatch runs. The
// requestor also watches "config.CloudManager.ServerMediaURL" and replaces
// its transaction when that property changes.
//
// A kept failure (unreachable, timed out, connection lost, or 429) leaves
// the head request in place for a retry; after three kept transport
// failures in a row of the same request (kKeptFailuresBeforeRequeue) it
// goes to the tail, so that one coordinate the service never answers cannot
// hold up every other file. docs/request-queue.md has the whole picture.
//
// Every entry point runs on the host's callback thread, one at a time; only
// the reference count is changed atomically.
#pragma once

#include <cstdint>

#include "cloud/IQXWherewit.h"
#include "host/ComPtr.h"
#include "host/HostServices.h"
#include "host/PluginInterfaces.h"
#include "requests/BackoffJitter.h"
#include "requests/PlaceRequest.h"
#include "requests/PlaceRequestOwner.h"
#include "support/CQXSimpleList.h"
#include "support/ComImpl.h"

class PlaceRequestor final
    : public ComImpl<PlaceRequestor, IQXCallback, IQXPlaceResponse, IQXPropWatchResponse> {
 public:
  // IUnknown. Answers IUnknown, IQXPlaceResponse and IQXPropWatchResponse;
  // IQXCallback is not handed out (only the scheduler gets it, from us).
  using Faces = ComFaces<ComFace<IUnknown, IQXCallback>, ComFace<IQXPlaceResponse>,
                         ComFace<IQXPropWatchResponse>>;

  // Stores a new places transaction in out, or leaves it null and returns a
  // failure, or leaves it null and returns QX_S_FALSE when no transaction
  // can be made for now (requests then wait, as without a server URL). By
  // default CreateWherewitProtocol once the deployment signing settings are
  // usable, QX_S_FALSE without them; a test may give its own.
  typedef HRESULT (*ProtocolFactory)(ComPtr<IQXWherewit>& out);

  // A new requestor, owned by the caller; null when memory ran out.
  static ComPtr<PlaceRequestor> Create() noexcept;

  // Replaces the transaction factory; takes effect at the next
  // RefreshProtocol. Meant to be called before Init. Null restores the
  // default.
  void SetProtocolFactory(ProtocolFactory factory) noexcept;

  // Keeps the owner (no reference) and the context, reads the debug level,
  // watches the server URL property and builds the first transaction.
  // QX_E_FAIL for a missing context or owner, a second Init, or a context
  // without a property registry; otherwise RefreshProtocol's result. While
  // the server URL property does not exist Init succeeds without a
  // transaction, and dispatches wait until the property appears.
  HRESULT Init(IUnknown* context, PlaceRequestOwner* owner) noexcept;
  // Cancels the pending dispatch, closes the transaction, destroys every
  // queued request (their files keep their status) and releases every host
  // object. Returns 0; a second call does nothing more.
  HRESULT Close() noexcept;
  // Takes ownership of request (destroyed on every path). Appends it to the
  // queue and schedules a dispatch 500 ms later when none is pending and no
  // request is in flight (so also when an earlier dispatch found no
  // transaction or could not be scheduled). QX_E_FAIL when the requestor is not initialised,
  // QX_E_OUTOFMEMORY when no queue node could be made, else 0.
  HRESULT Enqueue(PlaceRequest* request) noexcept;

  // Closes and drops the current transaction, re-reads the server URL and
  // builds a new transaction on it. A transaction whose Init fails is closed
  // and dropped. S_OK without a transaction when there is no server URL or
  // the factory has none to give for now (QX_S_FALSE).
  HRESULT RefreshProtocol() noexcept;
  // Removes the head request, whose place and place data hold the answer,
  // hands it to the owner's status update (and, when answered by the
  // service, to its cache store), destroys it and schedules the next
  // dispatch: 500 ms after a service answer, 0 ms after a cache hit.
  void CompleteHead(bool fromService) noexcept;
  // The request headers list ("ServiceTimeOffset", "X-ZTC-CLIENT-VERSION"),
  // created on first use and refilled; no reference added. Null when it
  // cannot be created.
  IQXValues* BuildRequestHeaders() noexcept;

  // Server clock minus local clock, in seconds, from the last reply "Date".
  int64_t ServerTimeOffset() const noexcept { return serverTimeOffset_; }

  // IQXCallback [3]: the dispatch.
  HRESULT QXCALL Run() override;

  // IQXPlaceResponse [3], [4], [5].
  HRESULT QXCALL PlaceResolved(IQXValueMap* reply) override;
  HRESULT QXCALL PlaceFailed(HRESULT status, IQXValues* properties) override;
  HRESULT QXCALL ResponseHeaders(IQXValues* headers) override;

  // IQXPropWatchResponse [3], [4], [5]. PropertyModified is a server URL
  // change whatever the id. PropertyAdded only matters while the server URL
  // property is missing: its appearance under "config.CloudManager" brings
  // the transaction up.
  HRESULT QXCALL PropertyAdded(uint32_t id, uint32_t type, uint32_t parentId) override;
  HRESULT QXCALL PropertyModified(uint32_t id, uint32_t type, uint32_t parentId) override;
  HRESULT QXCALL PropertyDeleted(uint32_t id, uint32_t parentId) override;

 private:
  friend ComImpl;
  PlaceRequestor() noexcept;
  // Not virtual: the first table is IQXCallback's and must stay as it is.
  // Closes the requestor when its last reference went without Close.
  ~PlaceRequestor();

  IQXCallback* Callback() noexcept { return static_cast<IQXCallback*>(this); }
  PlaceRequest* Head() const noexcept;
  void DestroyQueue() noexcept;
  // Schedules a dispatch after delayMs and keeps the handle.
  void ScheduleDispatch(uint32_t delayMs) noexcept;
  void CancelDispatch() noexcept;
  // Watches the server URL property, or its parent while it is missing.
  void WatchServerURL() noexcept;
  // Lets go of every host object and queued request.
  void ReleaseAll() noexcept;
  // Schedules a dispatch 500 ms later when requests wait and none is pending.
  void ResumeDispatch() noexcept;
  // Counts a kept failure of the head; at kKeptFailuresBeforeRequeue in a
  // row the head goes to the tail with its count started anew.
  void RequeueAfterKeptFailure() noexcept;

  CQXSimpleList queue_;                 // PlaceRequest*, owned; head in work
  PlaceRequestOwner* owner_ = nullptr;  // no reference: the owner closes us first
  uint32_t initialised_ = 0;
  ComPtr<IUnknown> context_;
  ComPtr<IQXObjectFactory> factory_;
  ComPtr<IQXCallbackScheduler> scheduler_;
  ComPtr<IQXWherewit> protocol_;
  ComPtr<IQXValues> requestHeaders_;
  int64_t serverTimeOffset_ = 0;
  uint32_t serverURLId_ = 0;
  ComPtr<IQXPropertyRegistry> registry_;
  ComPtr<IQXPropertyWatch> watch_;
  ComPtr<IQXByteBuffer> serverURL_;
  uint32_t backoffStep_ = 0;
  // "config.Wherewit.BackoffJitter", read at Init; off by default.
  BackoffJitter jitter_;
  uint32_t pendingDispatch_ = 0;
  uint32_t debugLevel_ = 0;
  // A ResolvePlace is out and its outcome not yet reported.
  bool inFlight_ = false;
  // "config.CloudManager", watched while the server URL property is missing.
  uint32_t serverURLParentId_ = 0;
  ProtocolFactory protocolFactory_;
};
