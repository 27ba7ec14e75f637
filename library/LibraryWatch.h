// LibraryWatch: the library change watch. DBLibraries and every library's
// ModTime are watched; a new library or a changed ModTime schedules a scan
// of that one library kScanDelayMs later.
#pragma once

#include <cstdint>

#include "host/ComPtr.h"
#include "host/HostServices.h"
#include "host/MediaDatabase.h"
#include "host/PluginInterfaces.h"
#include "library/LibraryWatchMap.h"

class LibraryScan;

class LibraryWatch {
 public:
  // Delay between a library change and its scan.
  static constexpr uint32_t kScanDelayMs = 10;

  LibraryWatch() noexcept = default;
  LibraryWatch(const LibraryWatch&) = delete;
  LibraryWatch& operator=(const LibraryWatch&) = delete;

  // Creates the property watch, gives it response for its notifications
  // and watches DBLibraries (made when the registry has none). registry,
  // scheduler and scan stay the owner's, which keeps them for as long as it
  // uses this object. owner is the IUnknown every scheduled scan holds a
  // reference on until it has run, so that scan outlives it. The first
  // failing step's code; what was set up before stays until Close.
  // debugLevel is the level of the failure traces and of the set-up's
  // diagnostic line; its scheduled scans get it too.
  HRESULT SetUp(IQXPropertyRegistry* registry, IQXCallbackScheduler* scheduler,
                IQXPropWatchResponse* response, IUnknown* owner, LibraryScan* scan,
                uint32_t debugLevel) noexcept;
  // Releases the property watch, which ends its notifications.
  void Close() noexcept { watch_.Reset(); }

  // The owner's IQXPropWatchResponse passes its notifications on here.
  // A library added under DBLibraries is mapped, watched and scanned.
  void PropertyAdded(uint32_t id, uint32_t parentId) noexcept;
  // A mapped ModTime changed: its library is scanned.
  void PropertyModified(uint32_t id) noexcept;

  // Maps and watches "DBLibraries.Library_<id>.ModTime" when it exists.
  void WatchExistingLibrary(int64_t libraryId) noexcept;
  // Schedules one scan of the library, with retry, kScanDelayMs later.
  void ScheduleLibraryScan(int64_t libraryId, uint32_t retry) noexcept;

  // The start-up pass: every library of database in turn is watched
  // (WatchExistingLibrary: a library announced before the watch existed
  // sends no PropertyAdded, and its changes would otherwise never be seen),
  // scanned at once with retry (the files left "In_Progress" or unfinished
  // when the plug-in last stopped) and given a change-driven scan for the
  // files without status. database stays the caller's.
  void StartupPass(IQXMediaDatabase* database) noexcept;

  // DBLibraries' property id, 0 until it is watched.
  uint32_t LibrariesId() const noexcept { return librariesId_; }
  // ModTime property id -> library id.
  const LibraryWatchMap& WatchMap() const noexcept { return watchMap_; }

 private:
  IQXPropertyRegistry* registry_ = nullptr;
  IQXCallbackScheduler* scheduler_ = nullptr;
  IUnknown* owner_ = nullptr;
  LibraryScan* scan_ = nullptr;
  uint32_t debugLevel_ = 0;
  ComPtr<IQXPropertyWatch> watch_;
  uint32_t librariesId_ = 0;
  LibraryWatchMap watchMap_;
};
