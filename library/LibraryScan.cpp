// The library scan: files with coordinates and no place become place
// requests on the requestor's queue.
#include "library/LibraryScan.h"

#include <new>

#include "host/ComPtr.h"
#include "library/LibraryRecords.h"
#include "library/ResolutionRecords.h"
#include "log/FailureTrace.h"
#include "requests/PlaceRequest.h"
#include "requests/PlaceRequestor.h"

namespace {

// A row the result set fails to deliver is passed over like a null row. A
// result set that keeps reporting a row and failing to deliver it is taken
// to be stuck after this many failures in a row, and the scan ends there.
constexpr int kMaxRowFailuresInARow = 16;

// A coordinate the database gives as a number; a failure or an empty
// column (the value untouched) is not one.
bool ReadCoordinate(IQXDBRow* row, const char* column, double* value) noexcept {
  return row->GetDouble(column, value) == QX_S_OK;
}

}  // namespace

void LibraryScan::SetUp(const LibrarySetup& setup, ResolutionRecords* records) noexcept {
  database_ = setup.database;
  factory_ = setup.factory;
  requestor_ = setup.requestor;
  debugLevel_ = setup.debugLevel;
  records_ = records;
}

void LibraryScan::ScanLibrary(int64_t libraryId, uint32_t retry) noexcept {
  const long long id = static_cast<long long>(libraryId);
  if (!database_ || !factory_ || !records_ || !requestor_) {
    WW_TRACE(debugLevel_, "scan of library %lld: not bound to a database", id);
    return;
  }
  ComPtr<IQXMediaLibrary> library;
  WW_LOG_IF_FAILED(debugLevel_, database_->OpenLibrary(libraryId, library.Put()));
  if (!library) {
    WW_TRACE(debugLevel_, "scan of library %lld: no such library", id);
    return;
  }
  ComPtr<IQXDBTable> fileInfo;
  ComPtr<IQXDBTable> files;
  WW_LOG_IF_FAILED(debugLevel_, library->GetTable("file_info", fileInfo.Put()));
  WW_LOG_IF_FAILED(debugLevel_, library->GetTable("files", files.Put()));
  if (!fileInfo || !files) {
    WW_TRACE(debugLevel_, "scan of library %lld: no file_info or files table", id);
    return;
  }
  const Selection selection = SelectFiles(fileInfo.Get(), libraryId, retry);
  if (!selection.rows) return;
  int64_t precision =
      ReadUserSetting(library.Get(), factory_, "place_cache_precision", kDefaultCachePrecision);
  // A foreign or hand-edited setting that makes no sound cells would fail
  // every file, or give one place to a whole region: the default is used.
  if (!IsSoundCachePrecision(precision)) {
    WW_TRACE(debugLevel_,
             "scan of library %lld: cache precision %lld is not 1 to %d digits; %lld is used", id,
             static_cast<long long>(precision), static_cast<int>(kMaxCacheDigits),
             static_cast<long long>(kDefaultCachePrecision));
    precision = kDefaultCachePrecision;
  }
  TakeRows(selection.rows.Get(), files.Get(), libraryId, precision);
}

LibraryScan::Selection LibraryScan::SelectFiles(IQXDBTable* fileInfo, int64_t libraryId,
                                                uint32_t retry) noexcept {
  const long long id = static_cast<long long>(libraryId);
  ComPtr<IQXDBCondition> condition;
  WW_LOG_IF_FAILED(debugLevel_, factory_->CreateObject(CLSID_QXDBCondition, condition.PutVoid()));
  ComPtr<IQXDBFilter> filter = condition.TryQuery<IQXDBFilter>();
  ComPtr<IUnknown> sortObject;
  WW_LOG_IF_FAILED(debugLevel_, factory_->CreateObject(CLSID_QXDBSort, sortObject.PutVoid()));
  ComPtr<IQXDBSortOrder> sort = sortObject.TryQuery<IQXDBSortOrder>();
  if (!filter || !sort) {
    WW_TRACE(debugLevel_, "scan of library %lld: no filter or sort order", id);
    return {};
  }

  // Files with a latitude and a longitude and no place, newest first by the
  // host's convention; the start-up pass also takes up files whose status
  // differs from "Failed", a change-driven scan only files without status.
  if (WW_FAILED_LOGGED(debugLevel_, filter->WhereTest("lat", QXDB_HAS_VALUE))) return {};
  if (WW_FAILED_LOGGED(debugLevel_, filter->JoinTest(QXDB_AND, "long", QXDB_HAS_VALUE))) {
    return {};
  }
  if (WW_FAILED_LOGGED(debugLevel_, filter->JoinTest(QXDB_AND, "place", QXDB_HAS_NO_VALUE))) {
    return {};
  }
  if (WW_FAILED_LOGGED(debugLevel_, sort->AddSortColumn("create_date", QXDB_SORT_DESCENDING))) {
    return {};
  }
  const HRESULT statusTest =
      retry ? WW_LOG_IF_FAILED(debugLevel_, filter->JoinText(QXDB_AND, "wherewit_status",
                                                             QXDB_TEXT_DIFFERS, "Failed"))
            : WW_LOG_IF_FAILED(debugLevel_,
                               filter->JoinTest(QXDB_AND, "wherewit_status", QXDB_HAS_NO_VALUE));
  if (QX_FAILED(statusTest)) return {};

  Selection selection;
  WW_LOG_IF_FAILED(debugLevel_, fileInfo->Select(selection.rows.Put(), filter.Get(), sort.Get()));
  if (!selection.rows) {
    WW_TRACE(debugLevel_, "scan of library %lld: no result set", id);
    return {};
  }
  selection.filter = filter;
  selection.sort = sort;
  return selection;
}

void LibraryScan::TakeRows(IQXDBResultSet* rows, IQXDBTable* files, int64_t libraryId,
                           int64_t precision) noexcept {
  const long long id = static_cast<long long>(libraryId);
  int rowFailures = 0;
  while (rows->HasMore()) {
    ComPtr<IQXDBRow> row;
    if (WW_FAILED_LOGGED(debugLevel_, rows->NextRow(row.Put()))) {
      // That row is lost; the ones after it still get their status.
      if (++rowFailures >= kMaxRowFailuresInARow) {
        WW_TRACE(debugLevel_, "scan of library %lld: the result set is stuck, the scan ends", id);
        break;
      }
      continue;
    }
    rowFailures = 0;
    if (!row) {
      WW_TRACE(debugLevel_, "scan of library %lld: a null row passed over", id);
      continue;
    }
    if (!TakeFile(row.Get(), files, libraryId, precision)) break;
  }
}

bool LibraryScan::TakeFile(IQXDBRow* row, IQXDBTable* files, int64_t libraryId,
                           int64_t precision) noexcept {
  const long long id = static_cast<long long>(libraryId);
  PlaceRequest* request = new (std::nothrow) PlaceRequest();
  if (!request) {
    WW_TRACE(debugLevel_, "scan of library %lld: no memory for a request, the scan ends", id);
    return false;
  }
  request->libraryId = libraryId;
  // A coordinate that cannot be read (a text that is no number, a blob)
  // would be asked for as 0; such a file fails without a request.
  const bool readable = ReadCoordinate(row, "lat", &request->latitude) &&
                        ReadCoordinate(row, "long", &request->longitude);
  // Without its asset_id a file has no record to write to: an unread id
  // would be 0, and the status and place would land on the record of
  // asset 0. Such a file is passed over, like a row that is lost.
  if (WW_LOG_IF_FAILED(debugLevel_, row->GetInt64("asset_id", &request->assetId)) != QX_S_OK) {
    WW_TRACE(debugLevel_, "scan of library %lld: a file without a readable asset_id passed over",
             id);
    delete request;
    return true;
  }

  const bool representable =
      readable && TruncateCoordinate(request->latitude, precision, &request->cacheLatitude) &&
      TruncateCoordinate(request->longitude, precision, &request->cacheLongitude);
  if (!representable || IsUnusableCoordinate(request->cacheLatitude, request->cacheLongitude)) {
    WW_TRACE(debugLevel_, "scan of library %lld: asset %lld has no usable coordinates", id,
             static_cast<long long>(request->assetId));
    records_->Write(*request);  // place is empty: "Failed"
    delete request;
    return true;
  }
  if (!WW_FAILED_LOGGED(debugLevel_,
                        UpdateFileText(debugLevel_, files, factory_, "asset_id", request->assetId,
                                       "wherewit_status", "In_Progress"))) {
    // The requestor takes ownership on every path, and logs nothing of a
    // request it cannot queue.
    WW_LOG_IF_FAILED(debugLevel_, requestor_->Enqueue(request));
  } else {
    delete request;
  }
  return true;
}
