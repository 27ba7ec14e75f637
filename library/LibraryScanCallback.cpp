#include "library/LibraryScanCallback.h"

#include "library/LibraryScan.h"

LibraryScanCallback::LibraryScanCallback(int64_t libraryId, uint32_t retry, LibraryScan* scan,
                                         IUnknown* owner, IQXCallbackScheduler* scheduler) noexcept
    : libraryId_(libraryId),
      retry_(retry),
      scan_(scan),
      owner_(ComPtr<IUnknown>::Share(owner)),
      scheduler_(ComPtr<IQXCallbackScheduler>::Share(scheduler)) {}

LibraryScanCallback::~LibraryScanCallback() {
  // Dropped without running: the owner's reference goes, and the entry is
  // taken off the scheduler (harmless when it is already gone).
  owner_.Reset();
  if (handle_ && scheduler_) scheduler_->Cancel(handle_);
  scheduler_.Reset();
}

HRESULT QXCALL LibraryScanCallback::QueryInterface(const QXGUID& iid, void** out) {
  if (!out) return QX_E_POINTER;
  if (iid == IUnknown::iid || iid == IQXCallback::iid) {
    *out = static_cast<IQXCallback*>(this);
    AddRef();
    return QX_S_OK;
  }
  *out = nullptr;
  return QX_E_NOINTERFACE;
}

ULONG QXCALL LibraryScanCallback::AddRef() {
  return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG QXCALL LibraryScanCallback::Release() {
  const int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

HRESULT QXCALL LibraryScanCallback::Run() {
  // The owner's reference is what keeps scan_ alive; without it (already
  // run) there is nothing to call.
  if (owner_) scan_->ScanLibrary(libraryId_, retry_);
  // The owner may go with this release; nothing of it is touched after.
  owner_.Reset();
  handle_ = 0;
  return QX_S_OK;
}
