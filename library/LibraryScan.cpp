// The library scan: files with coordinates and no place become place
// requests on the requestor's queue.
#include "library/LibraryScan.h"

#include <cmath>
#include <new>

#include "host/ComPtr.h"
#include "library/LibraryRecords.h"
#include "library/LibraryWatch.h"
#include "library/PlaceRequestSink.h"
#include "library/ResolutionRecords.h"
#include "log/FailureTrace.h"
#include "requests/PlaceRequest.h"

namespace {

// 2^63: the first double beyond the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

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

int64_t ReadUserSetting(IQXMediaLibrary* library, IQXObjectFactory* factory,
                        const char* settingColumn, int64_t fallback) noexcept {
  int64_t setting = fallback;
  ComPtr<IQXDBTable> user;
  // No table, no signed-in user's row or no value in it: the fallback.
  // Each is an ordinary library (a user who never signed in has no
  // "cloud_user" table) and leaves no trace.
  WW_MAY_BE_ABSENT(library->GetTable("cloud_user", user.Put()));
  if (user) {
    WW_MAY_BE_ABSENT(
        SelectUserSetting(user.Get(), factory, "connected", 1, settingColumn, &setting));
  }
  return setting == 0 ? fallback : setting;
}

HRESULT SelectUserSetting(IQXDBTable* table, IQXObjectFactory* factory, const char* column,
                          int64_t value, const char* settingColumn, int64_t* setting) noexcept {
  if (!table || !factory) return QX_E_HOST_OBJECT_MISSING;
  ComPtr<IQXDBCondition> condition;
  HRESULT hr = factory->CreateObject(CLSID_QXDBCondition, condition.PutVoid());
  if (QX_FAILED(hr)) return hr;
  if (!condition) return QX_E_HOST_OBJECT_MISSING;
  hr = condition->WhereInt64(column, QXDB_EQUALS, value);
  if (QX_FAILED(hr)) return hr;
  return table->SelectInt64(setting, settingColumn, condition.Get());
}

bool TruncateCoordinate(double coordinate, int64_t precision, double* truncated) noexcept {
  // Only the low 32 bits of the stored setting count, as a signed number.
  // Kept on purpose: a stored precision must give the cache cells it always
  // gave, or the cache rows already written would no longer be found.
  const int32_t digits = static_cast<int32_t>(static_cast<uint32_t>(precision & 0xFFFFFFFF));
  const double factor = std::pow(10.0, static_cast<double>(digits));
  const double scaled = coordinate * factor;
  // Converting a value outside the signed 64-bit range (or NaN) is not
  // defined; such a coordinate cannot be a usable cache key anyway.
  if (!(scaled > -kInt64Limit && scaled < kInt64Limit)) return false;
  // A precision so negative that 10^p underflows to 0 would give 0 / 0.
  if (!(factor > 0)) return false;
  *truncated = static_cast<double>(static_cast<int64_t>(scaled)) / factor;
  return true;
}

bool IsUnusableCoordinate(double cacheLatitude, double cacheLongitude) noexcept {
  if (cacheLatitude == 0 && cacheLongitude == 0) return true;
  return std::fabs(cacheLatitude) > 90 || std::fabs(cacheLongitude) > 180;
}

void LibraryScan::ScanLibrary(int64_t libraryId, uint32_t retry) noexcept {
  const long long id = static_cast<long long>(libraryId);
  if (!database_ || !factory_ || !records_ || !sink_) {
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

  ComPtr<IQXDBCondition> condition;
  WW_LOG_IF_FAILED(debugLevel_, factory_->CreateObject(CLSID_QXDBCondition, condition.PutVoid()));
  ComPtr<IQXDBFilter> filter = condition.TryQuery<IQXDBFilter>();
  ComPtr<IUnknown> sortObject;
  WW_LOG_IF_FAILED(debugLevel_, factory_->CreateObject(CLSID_QXDBSort, sortObject.PutVoid()));
  ComPtr<IQXDBSortOrder> sort = sortObject.TryQuery<IQXDBSortOrder>();
  if (!filter || !sort) {
    WW_TRACE(debugLevel_, "scan of library %lld: no filter or sort order", id);
    return;
  }

  // Files with a latitude and a longitude and no place, newest first by the
  // host's convention; the start-up pass also takes up files whose status
  // differs from "Failed", a change-driven scan only files without status.
  if (WW_FAILED_LOGGED(debugLevel_, filter->WhereTest("lat", QXDB_HAS_VALUE))) return;
  if (WW_FAILED_LOGGED(debugLevel_, filter->JoinTest(QXDB_AND, "long", QXDB_HAS_VALUE))) return;
  if (WW_FAILED_LOGGED(debugLevel_, filter->JoinTest(QXDB_AND, "place", QXDB_HAS_NO_VALUE))) {
    return;
  }
  if (WW_FAILED_LOGGED(debugLevel_, sort->AddSortColumn("create_date", QXDB_SORT_DESCENDING))) {
    return;
  }
  const HRESULT statusTest =
      retry ? WW_LOG_IF_FAILED(debugLevel_, filter->JoinText(QXDB_AND, "wherewit_status",
                                                             QXDB_TEXT_DIFFERS, "Failed"))
            : WW_LOG_IF_FAILED(debugLevel_,
                               filter->JoinTest(QXDB_AND, "wherewit_status", QXDB_HAS_NO_VALUE));
  if (QX_FAILED(statusTest)) return;

  ComPtr<IQXDBResultSet> rows;
  WW_LOG_IF_FAILED(debugLevel_, fileInfo->Select(rows.Put(), filter.Get(), sort.Get()));
  if (!rows) {
    WW_TRACE(debugLevel_, "scan of library %lld: no result set", id);
    return;
  }

  const int64_t precision =
      ReadUserSetting(library.Get(), factory_, "place_cache_precision", kDefaultCachePrecision);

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

    PlaceRequest* request = new (std::nothrow) PlaceRequest();
    if (!request) {
      WW_TRACE(debugLevel_, "scan of library %lld: no memory for a request, the scan ends", id);
      break;
    }
    request->libraryId = libraryId;
    // A coordinate that cannot be read (a text that is no number, a blob)
    // would be asked for as 0; such a file fails without a request.
    const bool readable = ReadCoordinate(row.Get(), "lat", &request->latitude) &&
                          ReadCoordinate(row.Get(), "long", &request->longitude);
    // Without its asset_id a file has no record to write to: an unread id
    // would be 0, and the status and place would land on the record of
    // asset 0. Such a file is passed over, like a row that is lost.
    if (WW_LOG_IF_FAILED(debugLevel_, row->GetInt64("asset_id", &request->assetId)) != QX_S_OK) {
      WW_TRACE(debugLevel_, "scan of library %lld: a file without a readable asset_id passed over",
               id);
      delete request;
      continue;
    }

    const bool representable =
        readable && TruncateCoordinate(request->latitude, precision, &request->cacheLatitude) &&
        TruncateCoordinate(request->longitude, precision, &request->cacheLongitude);
    if (!representable || IsUnusableCoordinate(request->cacheLatitude, request->cacheLongitude)) {
      WW_TRACE(debugLevel_, "scan of library %lld: asset %lld has no usable coordinates", id,
               static_cast<long long>(request->assetId));
      records_->Write(*request);  // place is empty: "Failed"
      delete request;
      continue;
    }
    if (!WW_FAILED_LOGGED(debugLevel_,
                          UpdateFileText(debugLevel_, files.Get(), factory_, "asset_id",
                                         request->assetId, "wherewit_status", "In_Progress"))) {
      sink_->Enqueue(request);  // takes ownership on every path
    } else {
      delete request;
    }
  }
}

void LibraryScan::StartupPass(LibraryWatch& watch) noexcept {
  if (!database_) {
    WW_TRACE(debugLevel_, "start-up pass: no database");
    return;
  }
  ComPtr<IQXMediaLibraryList> list;
  WW_LOG_IF_FAILED(debugLevel_, database_->GetLibraries(list.Put()));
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
        watch.WatchExistingLibrary(id);
        ScanLibrary(id, 1);
        // The files imported while the plug-in was not loaded have no status,
        // and the scan above does not take them: a host owes no notification
        // for a library that existed before the watch, so they get a
        // change-driven scan of their own, as a new library would.
        watch.ScheduleLibraryScan(id, 0);
      }
      library.Reset();
    }
    // An iterator that cannot move on would otherwise keep us here forever.
    if (WW_FAILED_LOGGED(debugLevel_, iterator->Next())) break;
  }
  iterator.Reset();
  list.Reset();
}
