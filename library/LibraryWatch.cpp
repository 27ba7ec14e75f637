#include "library/LibraryWatch.h"

#include "library/LibraryName.h"
#include "library/LibraryScanCallback.h"
#include "log/LogLines.h"
#include "support/CQXByteString.h"

namespace {

const char kLibrariesName[] = "DBLibraries";
const char kModTimeSuffix[] = ".ModTime";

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

HRESULT LibraryWatch::SetUp(IQXPropertyRegistry* registry, IQXCallbackScheduler* scheduler,
                            IQXPropWatchResponse* response, IUnknown* owner, LibraryScan* scan,
                            uint32_t debugLevel) noexcept {
  registry_ = registry;
  scheduler_ = scheduler;
  owner_ = owner;
  scan_ = scan;
  debugLevel_ = debugLevel;

  HRESULT hr = registry_->CreateWatch(watch_.Put());
  if (QX_FAILED(hr)) return hr;
  if (!watch_) return QX_E_FAIL;
  watch_->SetResponse(response);

  uint32_t id = registry_->GetIdByName(kLibrariesName);
  if (id == 0) id = registry_->AddComposite(kLibrariesName);
  if (id == 0) {
    LogPluginLine(debugLevel_, "Failed to create registry entry for watching DB change event\n");
    return QX_E_FAIL;
  }
  librariesId_ = id;
  watch_->WatchId(id);
  return QX_S_OK;
}

void LibraryWatch::PropertyAdded(uint32_t id, uint32_t parentId) noexcept {
  if (librariesId_ == 0 || parentId != librariesId_ || !registry_) return;

  ComPtr<IQXByteBuffer> name;
  if (QX_FAILED(registry_->GetNameById(id, name.Put())) || !name) return;
  const char* text = name->GetBytes();
  int64_t libraryId = -1;
  if (!ParseLibraryName(text, &libraryId)) return;

  CQXByteString modTimeName;
  if (!modTimeName.Assign(text) || !modTimeName.Append(kModTimeSuffix)) return;
  // Used as the registry gives it, 0 included.
  const uint32_t modTimeId = registry_->GetIdByName(modTimeName.Text());
  if (!watchMap_.Set(static_cast<int64_t>(modTimeId), libraryId)) return;
  if (watch_) watch_->WatchId(modTimeId);
  ScheduleLibraryScan(libraryId, 0);
}

void LibraryWatch::PropertyModified(uint32_t id) noexcept {
  int64_t libraryId = 0;
  if (watchMap_.Find(static_cast<int64_t>(id), &libraryId)) ScheduleLibraryScan(libraryId, 0);
}

void LibraryWatch::WatchExistingLibrary(int64_t libraryId) noexcept {
  if (!registry_ || !watch_) return;
  CQXByteString name;
  if (!ModTimeName(libraryId, &name)) return;
  const uint32_t modTimeId = registry_->GetIdByName(name.Text());
  // Not announced (yet): its PropertyAdded will map it.
  if (modTimeId == 0) return;
  if (!watchMap_.Set(static_cast<int64_t>(modTimeId), libraryId)) return;
  watch_->WatchId(modTimeId);
}

void LibraryWatch::ScheduleLibraryScan(int64_t libraryId, uint32_t retry) noexcept {
  if (!scheduler_) return;
  // Ours until the call has returned: a scheduler that refuses the entry
  // (handle 0) keeps no reference, and the callback then goes here with its
  // reference on the owner instead of leaking both.
  const ComPtr<LibraryScanCallback> callback =
      LibraryScanCallback::Create(libraryId, retry, scan_, owner_, scheduler_);
  if (!callback) return;
  callback->SetHandle(scheduler_->ScheduleAfter(callback.Get(), kScanDelayMs));
}
