#include "library/LibraryWatch.h"

#include "library/LibraryName.h"
#include "library/LibraryScan.h"
#include "library/LibraryScanCallback.h"
#include "log/FailureTrace.h"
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
  debugLevel_ = debugLevel;
  registry_ = registry;
  scheduler_ = scheduler;
  owner_ = owner;
  scan_ = scan;

  HRESULT hr = registry_->CreateWatch(watch_.Put());
  if (QX_FAILED(hr)) return hr;
  if (!watch_) {
    WW_TRACE(debugLevel_, "library watch: no property watch");
    return QX_E_FAIL;
  }
  // A watch that refuses its response, or DBLibraries, reports nothing;
  // the attach still goes on, as it always has.
  WW_LOG_IF_FAILED(debugLevel_, watch_->SetResponse(response));

  uint32_t id = registry_->GetIdByName(kLibrariesName);
  if (id == 0) id = registry_->AddComposite(kLibrariesName);
  if (id == 0) {
    LogPluginLine(debugLevel_, "Failed to create registry entry for watching DB change event\n");
    return QX_E_FAIL;
  }
  librariesId_ = id;
  WW_LOG_IF_FAILED(debugLevel_, watch_->WatchId(id));
  return QX_S_OK;
}

void LibraryWatch::PropertyAdded(uint32_t id, uint32_t parentId) noexcept {
  if (librariesId_ == 0 || parentId != librariesId_ || !registry_) return;

  ComPtr<IQXByteBuffer> name;
  if (WW_FAILED_LOGGED(debugLevel_, registry_->GetNameById(id, name.Put()))) return;
  if (!name) {
    WW_TRACE(debugLevel_, "library watch: no name for property %u", static_cast<unsigned>(id));
    return;
  }
  const char* text = name->GetBytes();
  int64_t libraryId = -1;
  // Another child of DBLibraries is none of ours.
  if (!ParseLibraryName(text, &libraryId)) return;
  const long long library = static_cast<long long>(libraryId);

  CQXByteString modTimeName;
  if (!modTimeName.Assign(text) || !modTimeName.Append(kModTimeSuffix)) {
    WW_TRACE(debugLevel_, "library watch: no memory for the ModTime name of library %lld", library);
    return;
  }
  // Used as the registry gives it, 0 included.
  const uint32_t modTimeId = registry_->GetIdByName(modTimeName.Text());
  if (!watchMap_.Set(static_cast<int64_t>(modTimeId), libraryId)) {
    WW_TRACE(debugLevel_, "library watch: no memory to map library %lld, it is not scanned",
             library);
    return;
  }
  if (watch_) WW_LOG_IF_FAILED(debugLevel_, watch_->WatchId(modTimeId));
  ScheduleLibraryScan(libraryId, 0);
}

void LibraryWatch::PropertyModified(uint32_t id) noexcept {
  int64_t libraryId = 0;
  if (watchMap_.Find(static_cast<int64_t>(id), &libraryId)) ScheduleLibraryScan(libraryId, 0);
}

void LibraryWatch::WatchExistingLibrary(int64_t libraryId) noexcept {
  const long long library = static_cast<long long>(libraryId);
  if (!registry_ || !watch_) {
    WW_TRACE(debugLevel_, "library watch: not set up, library %lld is not watched", library);
    return;
  }
  CQXByteString name;
  if (!ModTimeName(libraryId, &name)) {
    WW_TRACE(debugLevel_, "library watch: no memory for the ModTime name of library %lld", library);
    return;
  }
  const uint32_t modTimeId = registry_->GetIdByName(name.Text());
  // Not announced (yet): its PropertyAdded will map it.
  if (modTimeId == 0) return;
  if (!watchMap_.Set(static_cast<int64_t>(modTimeId), libraryId)) {
    WW_TRACE(debugLevel_, "library watch: no memory to map library %lld", library);
    return;
  }
  WW_LOG_IF_FAILED(debugLevel_, watch_->WatchId(modTimeId));
}

void LibraryWatch::ScheduleLibraryScan(int64_t libraryId, uint32_t retry) noexcept {
  const long long library = static_cast<long long>(libraryId);
  if (!scheduler_) {
    WW_TRACE(debugLevel_, "library watch: no scheduler, library %lld is not scanned", library);
    return;
  }
  // Ours until the call has returned: a scheduler that refuses the entry
  // (handle 0) keeps no reference, and the callback then goes here with its
  // reference on the owner instead of leaking both.
  const ComPtr<LibraryScanCallback> callback =
      LibraryScanCallback::Create(libraryId, retry, scan_, owner_, scheduler_, debugLevel_);
  if (!callback) {
    WW_TRACE(debugLevel_, "library watch: no memory for the scan of library %lld", library);
    return;
  }
  const uint32_t handle = scheduler_->ScheduleAfter(callback.Get(), kScanDelayMs);
  if (handle == 0) {
    WW_TRACE(debugLevel_, "library watch: the scan of library %lld was not scheduled", library);
  }
  callback->SetHandle(handle);
}

void LibraryWatch::StartupPass(IQXMediaDatabase* database) noexcept {
  if (!database || !scan_) {
    WW_TRACE(debugLevel_, "start-up pass: no database");
    return;
  }
  ComPtr<IQXMediaLibraryList> list;
  WW_LOG_IF_FAILED(debugLevel_, database->GetLibraries(list.Put()));
  if (!list) {
    WW_TRACE(debugLevel_, "start-up pass: no library list");
    return;
  }
  ComPtr<IQXMediaLibraryIterator> iterator;
  WW_LOG_IF_FAILED(debugLevel_, list->CreateIterator(iterator.Put()));
  if (!iterator) {
    WW_TRACE(debugLevel_, "start-up pass: no library iterator");
    return;
  }
  while (iterator->IsValid()) {
    ComPtr<IQXMediaLibrary> library;
    WW_LOG_IF_FAILED(debugLevel_, iterator->GetCurrent(library.Put()));
    if (library) {
      int64_t id = 0;
      // A library that cannot tell its id cannot be scanned.
      if (!WW_FAILED_LOGGED(debugLevel_, library->GetId(&id))) {
        WatchExistingLibrary(id);
        scan_->ScanLibrary(id, 1);
        // The files imported while the plug-in was not loaded have no status,
        // and the scan above does not take them: a host owes no notification
        // for a library that existed before the watch, so they get a
        // change-driven scan of their own, as a new library would.
        ScheduleLibraryScan(id, 0);
      }
      library.Reset();
    }
    // An iterator that cannot move on would otherwise keep us here forever.
    if (WW_FAILED_LOGGED(debugLevel_, iterator->Next())) break;
  }
  iterator.Reset();
  list.Reset();
}
