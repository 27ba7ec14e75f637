// The library change watch: DBLibraries and every library's ModTime are
// watched; a new library or a changed ModTime schedules a scan of that one
// library 10 ms later.
#include <new>

#include "core/CWherewit.h"
#include "library/LibraryName.h"
#include "log/LogLines.h"

namespace {
const char kLibrariesName[] = "DBLibraries";
const char kModTimeSuffix[] = ".ModTime";
}  // namespace

// One scheduled ScanLibrary. The scheduler's reference keeps it alive; it
// holds one reference on its owner until it has run or is destroyed.
class CWherewit::CWherewitCallBack final : public IQXCallback {
 public:
  CWherewitCallBack(int64_t libraryId, uint32_t retry, CWherewit* owner,
                    IQXCallbackScheduler* scheduler) noexcept
      : libraryId_(libraryId),
        retry_(retry),
        owner_(ComPtr<CWherewit>::Share(owner)),
        scheduler_(ComPtr<IQXCallbackScheduler>::Share(scheduler)) {}

  CWherewitCallBack(const CWherewitCallBack&) = delete;
  CWherewitCallBack& operator=(const CWherewitCallBack&) = delete;

  void SetHandle(uint32_t handle) noexcept { handle_ = handle; }

  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    if (iid == IUnknown::iid || iid == IQXCallback::iid) {
      *out = static_cast<IQXCallback*>(this);
      AddRef();
      return QX_S_OK;
    }
    *out = nullptr;
    return QX_E_NOINTERFACE;
  }
  ULONG QXCALL AddRef() override {
    return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  ULONG QXCALL Release() override {
    const int32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      delete this;
      return 0;
    }
    return static_cast<ULONG>(count);
  }

  HRESULT QXCALL Run() override {
    if (owner_) owner_->ScanLibrary(libraryId_, retry_);
    // The owner may go with this release; nothing of it is touched after.
    owner_.Reset();
    handle_ = 0;
    return QX_S_OK;
  }

 private:
  ~CWherewitCallBack() {
    // Dropped without running: the owner's reference goes, and the entry
    // is taken off the scheduler (harmless when it is already gone).
    owner_.Reset();
    if (handle_ && scheduler_) scheduler_->Cancel(handle_);
    scheduler_.Reset();
  }

  int64_t libraryId_;
  uint32_t retry_;
  ComPtr<CWherewit> owner_;
  uint32_t handle_ = 0;
  ComPtr<IQXCallbackScheduler> scheduler_;
  std::atomic<int32_t> refCount_{0};
};

HRESULT CWherewit::SetUpLibraryWatch() noexcept {
  HRESULT hr = registry_->CreateWatch(watch_.Put());
  if (QX_FAILED(hr)) return hr;
  if (!watch_) return QX_E_FAIL;
  watch_->SetResponse(static_cast<IQXPropWatchResponse*>(this));

  uint32_t id = registry_->GetIdByName(kLibrariesName);
  if (id == 0) id = registry_->AddComposite(kLibrariesName);
  if (id == 0) {
    LogPluginLine(debugLevel_, "Failed to create registry entry for watching DB change event\n");
    return QX_E_FAIL;
  }
  dbLibrariesId_ = id;
  watch_->WatchId(id);
  return QX_S_OK;
}

HRESULT QXCALL CWherewit::PropertyAdded(uint32_t id, uint32_t /*type*/, uint32_t parentId) {
  if (dbLibrariesId_ == 0 || parentId != dbLibrariesId_ || !registry_) return QX_S_OK;

  ComPtr<IQXByteBuffer> name;
  if (QX_FAILED(registry_->GetNameById(id, name.Put())) || !name) return QX_S_OK;
  const char* text = name->GetBytes();
  int64_t libraryId = -1;
  if (!ParseLibraryName(text, &libraryId)) return QX_S_OK;

  CQXByteString modTimeName;
  if (!modTimeName.Assign(text) || !modTimeName.Append(kModTimeSuffix)) return QX_S_OK;
  // Used as the registry gives it, 0 included.
  const uint32_t modTimeId = registry_->GetIdByName(modTimeName.Text());
  if (!watchMap_.Set(static_cast<int64_t>(modTimeId), libraryId)) return QX_S_OK;
  if (watch_) watch_->WatchId(modTimeId);
  ScheduleLibraryScan(libraryId, 0);
  return QX_S_OK;
}

HRESULT QXCALL CWherewit::PropertyModified(uint32_t id, uint32_t /*type*/, uint32_t /*parentId*/) {
  int64_t libraryId = 0;
  if (watchMap_.Find(static_cast<int64_t>(id), &libraryId)) ScheduleLibraryScan(libraryId, 0);
  return QX_S_OK;
}

HRESULT QXCALL CWherewit::PropertyDeleted(uint32_t /*id*/, uint32_t /*parentId*/) {
  return QX_S_OK;
}

namespace {

// "DBLibraries.Library_<id>.ModTime"; the number is written here rather than
// by a printf conversion whose 64-bit form differs between runtimes.
bool ModTimeName(int64_t libraryId, CQXByteString* name) {
  char digits[24];
  int n = 0;
  // Work on the negative value so that the most negative id has a form.
  int64_t v = libraryId < 0 ? libraryId : -libraryId;
  do {
    digits[n++] = static_cast<char>('0' - v % 10);
    v /= 10;
  } while (v != 0);
  if (!name->Assign(kLibrariesName) || !name->Append(".Library_")) return false;
  if (libraryId < 0 && !name->Append('-')) return false;
  while (n > 0) {
    if (!name->Append(digits[--n])) return false;
  }
  return name->Append(kModTimeSuffix);
}

}  // namespace

void CWherewit::WatchExistingLibrary(int64_t libraryId) noexcept {
  if (!registry_ || !watch_) return;
  CQXByteString name;
  if (!ModTimeName(libraryId, &name)) return;
  const uint32_t modTimeId = registry_->GetIdByName(name.Text());
  // Not announced (yet): its PropertyAdded will map it.
  if (modTimeId == 0) return;
  if (!watchMap_.Set(static_cast<int64_t>(modTimeId), libraryId)) return;
  watch_->WatchId(modTimeId);
}

void CWherewit::ScheduleLibraryScan(int64_t libraryId, uint32_t retry) noexcept {
  if (!scheduler_) return;
  CWherewitCallBack* callback =
      new (std::nothrow) CWherewitCallBack(libraryId, retry, this, scheduler_.Get());
  if (!callback) return;
  // Our own reference for the time of the call: a scheduler that refuses the
  // entry (handle 0) keeps none, and the release below then frees the
  // callback and its reference on us instead of leaking both.
  callback->AddRef();
  callback->SetHandle(scheduler_->ScheduleAfter(callback, kLibraryScanDelayMs));
  callback->Release();
}
