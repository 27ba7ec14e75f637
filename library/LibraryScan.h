// LibraryScan: files with coordinates and no place become place requests.
#pragma once

#include <cstdint>

#include "host/HostServices.h"
#include "host/MediaDatabase.h"

class LibraryWatch;
class PlaceRequestSink;
class ResolutionRecords;

class LibraryScan {
 public:
  // Cache precision (decimal digits) when the signed-in user's settings
  // give none.
  static constexpr int64_t kDefaultCachePrecision = 4;

  LibraryScan() noexcept = default;
  LibraryScan(const LibraryScan&) = delete;
  LibraryScan& operator=(const LibraryScan&) = delete;

  // What a scan works with: the media database and the object factory, the
  // status records that take the files that fail at once, and the sink that
  // takes the requests. All stay the owner's, which keeps them for as long
  // as it uses this object; until every one is given, nothing is scanned.
  void Bind(IQXMediaDatabase* database, IQXObjectFactory* factory, ResolutionRecords* records,
            PlaceRequestSink* sink) noexcept {
    database_ = database;
    factory_ = factory;
    records_ = records;
    sink_ = sink;
  }
  // The level of the failure traces (log/FailureTrace.h); 0 until set.
  void SetDebugLevel(uint32_t level) noexcept { debugLevel_ = level; }

  // Selects the files of one library that have coordinates and no place,
  // marks the usable ones "In_Progress" and hands them to the sink;
  // unusable ones are marked "Failed". retry != 0 takes the files whose
  // status differs from "Failed" (the start-up pass), retry == 0 the files
  // without status.
  void ScanLibrary(int64_t libraryId, uint32_t retry) noexcept;
  // One ScanLibrary(id, 1) for every library of the media database, and
  // one ScanLibrary(id, 0) scheduled through watch for the files without
  // status. Each library's ModTime is given to watch as well: a library
  // that was announced before the watch existed sends no PropertyAdded, and
  // neither its files without status nor its changes would otherwise ever
  // be seen.
  void StartupPass(LibraryWatch& watch) noexcept;

 private:
  IQXMediaDatabase* database_ = nullptr;
  IQXObjectFactory* factory_ = nullptr;
  ResolutionRecords* records_ = nullptr;
  PlaceRequestSink* sink_ = nullptr;
  uint32_t debugLevel_ = 0;
};
