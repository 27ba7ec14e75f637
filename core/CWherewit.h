// CWherewit: the plug-in object the host creates through QVBCreateInstance.
//
// Three faces towards the host, in this order: IQXPlugin (primary),
// IQXPropWatchResponse (library change notifications) and IQXCallback (a
// host-scheduled start-up pass). All three share one reference count and one
// identity. A fourth base, PlaceRequestOwner, is the plain C++ interface the
// place requestor calls back: status records and the place cache.
//
// Every entry point runs on the host's callback thread, one at a time; only
// the reference counts are changed atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/ComPtr.h"
#include "host/HostServices.h"
#include "host/MediaDatabase.h"
#include "host/PluginInterfaces.h"
#include "library/LibraryWatchMap.h"
#include "requests/PlaceRequest.h"
#include "requests/PlaceRequestOwner.h"
#include "support/CQXByteString.h"

class PlaceRequestor;

class CWherewit final : public IQXPlugin,
                        public IQXPropWatchResponse,
                        public IQXCallback,
                        public PlaceRequestOwner {
 public:
  // The packed product version 20.0.1.306 in the host's form (the 4-bit
  // major field keeps 20 & 0xF = 4). Kept on purpose: it is the value the
  // host has always been given; the major field is not to be widened.
  static constexpr uint32_t kVersion = 0x40001132u;
  // Delay between a library change and its scan.
  static constexpr uint32_t kLibraryScanDelayMs = 10;
  // Cache precision (decimal digits) and row lifetime when the signed-in
  // user's settings give none.
  static constexpr int64_t kDefaultCachePrecision = 4;
  static constexpr int64_t kDefaultCacheDurationMs = 2592000000LL;  // 30 days

  // Where "now" comes from for the place cache: seconds since 1970-01-01
  // UTC. Null (the default) reads the shared clock of DateStamp, which in
  // turn reads the system clock unless a test fixed it.
  typedef int64_t (*Clock)();

  // A scheduled scan of one library; holds a reference on its owner.
  class CWherewitCallBack;

  // A new object with a count of 0, or null when memory ran out.
  static CWherewit* Create() noexcept;

  CWherewit(const CWherewit&) = delete;
  CWherewit& operator=(const CWherewit&) = delete;

  // IUnknown: IUnknown and IQXPlugin give the primary face, IQXCallback the
  // callback face; every other id (IQXPropWatchResponse included) stores
  // null and returns QX_E_NOINTERFACE.
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override;
  ULONG QXCALL AddRef() override;
  ULONG QXCALL Release() override;

  // IQXPlugin [3]: load-multiple 0, three static texts, kVersion.
  HRESULT QXCALL DescribePlugin(int32_t* loadMultiple, const char** description,
                                const char** legalNotice, const char** moreInfo,
                                uint32_t* version) override;
  // IQXPlugin [4]: queries the host services, reads the debug level, sets up
  // the library watch, creates the requestor and the media database, then
  // scans every library. Returns the first failing step's code; whatever
  // was acquired before stays held until destruction.
  HRESULT QXCALL AttachContext(IUnknown* context) override;

  // IQXPropWatchResponse [3], [4], [5]; each returns S_OK.
  HRESULT QXCALL PropertyAdded(uint32_t id, uint32_t type, uint32_t parentId) override;
  HRESULT QXCALL PropertyModified(uint32_t id, uint32_t type, uint32_t parentId) override;
  HRESULT QXCALL PropertyDeleted(uint32_t id, uint32_t parentId) override;

  // IQXCallback [3]: runs the start-up pass again.
  HRESULT QXCALL Run() override;

  // PlaceRequestOwner.
  void WriteResolution(const PlaceRequest& request) override;
  void LookupPlaceCache(const PlaceRequest& request, CQXByteString& place,
                        CQXByteString& placeData) override;
  void StorePlaceCache(const PlaceRequest& request) override;

  // Selects the files of one library that have coordinates and no place,
  // marks the usable ones "In_Progress" and queues them on the requestor;
  // unusable ones are marked "Failed". retry != 0 takes the files whose
  // status differs from "Failed" (the start-up pass), retry == 0 the files
  // without status.
  void ScanLibrary(int64_t libraryId, uint32_t retry) noexcept;
  // Schedules one ScanLibrary(libraryId, retry) kLibraryScanDelayMs later.
  void ScheduleLibraryScan(int64_t libraryId, uint32_t retry) noexcept;
  // One ScanLibrary(id, 1) for every library of the media database. Each
  // library's ModTime is watched as well: a library that was announced
  // before our watch existed sends no PropertyAdded, and its changes would
  // otherwise never be seen.
  void StartupPass() noexcept;
  // Maps and watches "DBLibraries.Library_<id>.ModTime" when it exists.
  void WatchExistingLibrary(int64_t libraryId) noexcept;

  // For tests: the clock of the place cache (null: the shared clock).
  void SetClock(Clock clock) noexcept { clock_ = clock; }
  // Milliseconds since 1970-01-01 UTC: whole seconds of the clock x 1000.
  int64_t NowMs() const noexcept;

  uint32_t DebugLevel() const noexcept { return debugLevel_; }
  uint32_t LibrariesId() const noexcept { return dbLibrariesId_; }
  const LibraryWatchMap& WatchMap() const noexcept { return watchMap_; }
  PlaceRequestor* Requestor() const noexcept { return requestor_.Get(); }

 private:
  CWherewit() noexcept = default;
  // Not virtual: the class is final and the first table must stay
  // IQXPlugin's.
  ~CWherewit();

  // Part of AttachContext: the property watch and DBLibraries.
  HRESULT SetUpLibraryWatch() noexcept;

  IQXPlugin* Primary() noexcept { return static_cast<IQXPlugin*>(this); }

  std::atomic<int32_t> refCount_{0};
  ComPtr<IUnknown> context_;
  ComPtr<IQXObjectFactory> factory_;
  ComPtr<IQXPropertyRegistry> registry_;
  ComPtr<IQXCallbackScheduler> scheduler_;
  uint32_t debugLevel_ = 0;
  ComPtr<IQXPropertyWatch> watch_;
  ComPtr<IQXContextService> contextService_;  // held only; no operation is called on it
  uint32_t dbLibrariesId_ = 0;
  LibraryWatchMap watchMap_;  // ModTime property id -> library id
  ComPtr<IQXMediaDatabase> mediaDatabase_;
  ComPtr<PlaceRequestor> requestor_;
  Clock clock_ = nullptr;
};
