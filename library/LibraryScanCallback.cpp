#include "library/LibraryScanCallback.h"

#include <new>

#include "library/LibraryScan.h"
#include "log/FailureTrace.h"

ComPtr<LibraryScanCallback> LibraryScanCallback::Create(int64_t libraryId, uint32_t retry,
                                                        LibraryScan* scan, IUnknown* owner,
                                                        IQXCallbackScheduler* scheduler,
                                                        uint32_t debugLevel) noexcept {
  return ComPtr<LibraryScanCallback>::Adopt(
      new (std::nothrow) LibraryScanCallback(libraryId, retry, scan, owner, scheduler, debugLevel));
}

LibraryScanCallback::LibraryScanCallback(int64_t libraryId, uint32_t retry, LibraryScan* scan,
                                         IUnknown* owner, IQXCallbackScheduler* scheduler,
                                         uint32_t debugLevel) noexcept
    : libraryId_(libraryId),
      retry_(retry),
      scan_(scan),
      owner_(ComPtr<IUnknown>::Share(owner)),
      scheduler_(ComPtr<IQXCallbackScheduler>::Share(scheduler)),
      debugLevel_(debugLevel) {}

LibraryScanCallback::~LibraryScanCallback() {
  // Dropped without running: the owner's reference goes, and the entry is
  // taken off the scheduler (harmless when it is already gone).
  owner_.Reset();
  if (handle_ && scheduler_) {
    WW_IGNORE_RESULT(debugLevel_, scheduler_->Cancel(handle_),
                     "an entry that has run or gone needs no cancelling");
  }
  scheduler_.Reset();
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
