// LibraryScanCallback: one scheduled LibraryScan::ScanLibrary.
#pragma once

#include <cstdint>

#include "host/ComPtr.h"
#include "host/HostServices.h"
#include "host/PluginInterfaces.h"
#include "support/ComImpl.h"

class LibraryScan;

// The scheduler's reference keeps the callback alive. It holds one
// reference on owner, the object that owns scan, until it has run or is
// destroyed, so scan is still there when Run comes.
class LibraryScanCallback final : public ComImpl<LibraryScanCallback, IQXCallback> {
 public:
  // IUnknown: answers IUnknown and IQXCallback.
  using Faces = ComFaces<ComFace<IUnknown, IQXCallback>, ComFace<IQXCallback>>;

  // A new callback, owned by the caller; null when memory ran out.
  // debugLevel is the level of its failure traces.
  static ComPtr<LibraryScanCallback> Create(int64_t libraryId, uint32_t retry, LibraryScan* scan,
                                            IUnknown* owner, IQXCallbackScheduler* scheduler,
                                            uint32_t debugLevel) noexcept;

  // The scheduler's handle of the entry, cancelled when the callback goes
  // without having run.
  void SetHandle(uint32_t handle) noexcept { handle_ = handle; }

  HRESULT QXCALL Run() override;

 private:
  friend ComImpl;
  LibraryScanCallback(int64_t libraryId, uint32_t retry, LibraryScan* scan, IUnknown* owner,
                      IQXCallbackScheduler* scheduler, uint32_t debugLevel) noexcept;
  ~LibraryScanCallback();

  int64_t libraryId_;
  uint32_t retry_;
  LibraryScan* scan_;
  ComPtr<IUnknown> owner_;
  uint32_t handle_ = 0;
  ComPtr<IQXCallbackScheduler> scheduler_;
  uint32_t debugLevel_;
};
