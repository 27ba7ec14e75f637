// LibraryScanCallback: one scheduled LibraryScan::ScanLibrary.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/ComPtr.h"
#include "host/HostServices.h"
#include "host/PluginInterfaces.h"

class LibraryScan;

// The scheduler's reference keeps the callback alive. It holds one
// reference on owner, the object that owns scan, until it has run or is
// destroyed, so scan is still there when Run comes.
class LibraryScanCallback final : public IQXCallback {
 public:
  LibraryScanCallback(int64_t libraryId, uint32_t retry, LibraryScan* scan, IUnknown* owner,
                      IQXCallbackScheduler* scheduler) noexcept;

  LibraryScanCallback(const LibraryScanCallback&) = delete;
  LibraryScanCallback& operator=(const LibraryScanCallback&) = delete;

  // The scheduler's handle of the entry, cancelled when the callback goes
  // without having run.
  void SetHandle(uint32_t handle) noexcept { handle_ = handle; }

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override;
  ULONG QXCALL AddRef() override;
  ULONG QXCALL Release() override;

  HRESULT QXCALL Run() override;

 private:
  ~LibraryScanCallback();

  int64_t libraryId_;
  uint32_t retry_;
  LibraryScan* scan_;
  ComPtr<IUnknown> owner_;
  uint32_t handle_ = 0;
  ComPtr<IQXCallbackScheduler> scheduler_;
  std::atomic<int32_t> refCount_{0};
};
