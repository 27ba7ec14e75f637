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
  library->GetTable("cloud_user", user.Put());
  if (user) SelectUserSetting(user.Get(), factory, "connected", 1, settingColumn, &setting);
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
  if (!database_ || !factory_ || !records_ || !sink_) return;
  ComPtr<IQXMediaLibrary> library;
  database_->OpenLibrary(libraryId, library.Put());
  if (!library) return;
  ComPtr<IQXDBTable> fileInfo;
  ComPtr<IQXDBTable> files;
  library->GetTable("file_info", fileInfo.Put());
  library->GetTable("files", files.Put());
  if (!fileInfo || !files) return;

  ComPtr<IQXDBCondition> condition;
  factory_->CreateObject(CLSID_QXDBCondition, condition.PutVoid());
  ComPtr<IQXDBFilter> filter = condition.TryQuery<IQXDBFilter>();
  ComPtr<IUnknown> sortObject;
  factory_->CreateObject(CLSID_QXDBSort, sortObject.PutVoid());
  ComPtr<IQXDBSortOrder> sort = sortObject.TryQuery<IQXDBSortOrder>();
  if (!filter || !sort) return;

  // Files with a latitude and a longitude and no place, newest first by the
  // host's convention; the start-up pass also takes up files whose status
  // differs from "Failed", a change-driven scan only files without status.
  if (QX_FAILED(filter->WhereTest("lat", QXDB_HAS_VALUE))) return;
  if (QX_FAILED(filter->JoinTest(QXDB_AND, "long", QXDB_HAS_VALUE))) return;
  if (QX_FAILED(filter->JoinTest(QXDB_AND, "place", QXDB_HAS_NO_VALUE))) return;
  if (QX_FAILED(sort->AddSortColumn("create_date", QXDB_SORT_DESCENDING))) return;
  const HRESULT statusTest =
      retry ? filter->JoinText(QXDB_AND, "wherewit_status", QXDB_TEXT_DIFFERS, "Failed")
            : filter->JoinTest(QXDB_AND, "wherewit_status", QXDB_HAS_NO_VALUE);
  if (QX_FAILED(statusTest)) return;

  ComPtr<IQXDBResultSet> rows;
  fileInfo->Select(rows.Put(), filter.Get(), sort.Get());
  if (!rows) return;

  const int64_t precision =
      ReadUserSetting(library.Get(), factory_, "place_cache_precision", kDefaultCachePrecision);

  int rowFailures = 0;
  while (rows->HasMore()) {
    ComPtr<IQXDBRow> row;
    if (QX_FAILED(rows->NextRow(row.Put()))) {
      // That row is lost; the ones after it still get their status.
      if (++rowFailures >= kMaxRowFailuresInARow) break;
      continue;
    }
    rowFailures = 0;
    if (!row) continue;

    PlaceRequest* request = new (std::nothrow) PlaceRequest();
    if (!request) break;
    request->libraryId = libraryId;
    // A coordinate that cannot be read (a text that is no number, a blob)
    // would be asked for as 0; such a file fails without a request.
    const bool readable = ReadCoordinate(row.Get(), "lat", &request->latitude) &&
                          ReadCoordinate(row.Get(), "long", &request->longitude);
    row->GetInt64("asset_id", &request->assetId);

    const bool representable =
        readable && TruncateCoordinate(request->latitude, precision, &request->cacheLatitude) &&
        TruncateCoordinate(request->longitude, precision, &request->cacheLongitude);
    if (!representable || IsUnusableCoordinate(request->cacheLatitude, request->cacheLongitude)) {
      records_->Write(*request);  // place is empty: "Failed"
      delete request;
      continue;
    }
    if (QX_SUCCEEDED(UpdateFileText(files.Get(), factory_, "asset_id", request->assetId,
                                    "wherewit_status", "In_Progress"))) {
      sink_->Enqueue(request);  // takes ownership on every path
    } else {
      delete request;
    }
  }
}

void LibraryScan::StartupPass(LibraryWatch& watch) noexcept {
  if (!database_) return;
  ComPtr<IQXMediaLibraryList> list;
  database_->GetLibraries(list.Put());
  if (!list) return;
  ComPtr<IQXMediaLibraryIterator> iterator;
  list->CreateIterator(iterator.Put());
  if (!iterator) return;
  while (iterator->IsValid()) {
    ComPtr<IQXMediaLibrary> library;
    iterator->GetCurrent(library.Put());
    if (library) {
      int64_t id = 0;
      // A library that cannot tell its id cannot be scanned.
      if (QX_SUCCEEDED(library->GetId(&id))) {
        watch.WatchExistingLibrary(id);
        ScanLibrary(id, 1);
      }
      library.Reset();
    }
    // An iterator that cannot move on would otherwise keep us here forever.
    if (QX_FAILED(iterator->Next())) break;
  }
  iterator.Reset();
  list.Reset();
}
