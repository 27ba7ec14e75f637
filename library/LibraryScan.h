// LibraryScan: files with coordinates and no place become place requests.
#pragma once

#include <cstdint>

#include "host/ComPtr.h"
#include "host/HostServices.h"
#include "host/MediaDatabase.h"
#include "library/LibrarySetup.h"

class PlaceRequestor;
class ResolutionRecords;

class LibraryScan {
 public:
  // Cache precision (decimal digits) when the signed-in user's settings
  // give none.
  static constexpr int64_t kDefaultCachePrecision = 4;

  LibraryScan() noexcept = default;
  LibraryScan(const LibraryScan&) = delete;
  LibraryScan& operator=(const LibraryScan&) = delete;

  // What a scan works with: the set-up's database, factory, requestor (it
  // takes the requests) and debug level, and the status records that take
  // the files that fail at once. All stay the owner's, which keeps them for
  // as long as it uses this object; until every one is given, nothing is
  // scanned.
  void SetUp(const LibrarySetup& setup, ResolutionRecords* records) noexcept;

  // Selects the files of one library that have coordinates and no place,
  // marks the usable ones "In_Progress" and hands them to the requestor;
  // unusable ones are marked "Failed". retry != 0 takes the files whose
  // status differs from "Failed" (the start-up pass), retry == 0 the files
  // without status.
  void ScanLibrary(int64_t libraryId, uint32_t retry) noexcept;

 private:
  // A selection and the filter and sort it was made with: a host's result
  // set may read them while it delivers its rows, so they are kept until
  // the last row has been taken.
  struct Selection {
    ComPtr<IQXDBFilter> filter;
    ComPtr<IQXDBSortOrder> sort;
    ComPtr<IQXDBResultSet> rows;
  };
  // The selection of ScanLibrary on "file_info", newest first; no rows
  // (and a trace) when a step fails.
  Selection SelectFiles(IQXDBTable* fileInfo, int64_t libraryId, uint32_t retry) noexcept;
  // Every row of the result set through TakeFile; a row that fails is
  // passed over, kMaxRowFailuresInARow of them in a row end the scan.
  void TakeRows(IQXDBResultSet* rows, IQXDBTable* files, int64_t libraryId,
                int64_t precision) noexcept;
  // One file: "Failed" for unusable coordinates, else "In_Progress" and a
  // request for the requestor. False when the scan must end (no memory).
  bool TakeFile(IQXDBRow* row, IQXDBTable* files, int64_t libraryId, int64_t precision) noexcept;

  IQXMediaDatabase* database_ = nullptr;
  IQXObjectFactory* factory_ = nullptr;
  ResolutionRecords* records_ = nullptr;
  PlaceRequestor* requestor_ = nullptr;
  uint32_t debugLevel_ = 0;
};
