#include "library/PlaceCache.h"

#include <cstdint>

#include "host/ComPtr.h"
#include "http/DateStamp.h"
#include "library/LibraryRecords.h"
#include "log/FailureTrace.h"

namespace {

// The filter on one cache key: "lat" and "long" equal to the request's
// cache coordinates. Null when any step fails.
ComPtr<IQXDBFilter> CacheKeyFilter(uint32_t debugLevel, IQXObjectFactory* factory,
                                   const PlaceRequest& request) {
  ComPtr<IQXDBCondition> condition;
  WW_LOG_IF_FAILED(debugLevel, factory->CreateObject(CLSID_QXDBCondition, condition.PutVoid()));
  ComPtr<IQXDBFilter> filter = condition.TryQuery<IQXDBFilter>();
  if (!filter) {
    WW_TRACE(debugLevel, "place cache: no filter");
    return nullptr;
  }
  if (WW_FAILED_LOGGED(debugLevel,
                       filter->WhereDouble("lat", QXDB_EQUALS, request.cacheLatitude))) {
    return nullptr;
  }
  if (WW_FAILED_LOGGED(debugLevel,
                       filter->JoinDouble(QXDB_AND, "long", QXDB_EQUALS, request.cacheLongitude))) {
    return nullptr;
  }
  return filter;
}

ComPtr<IQXDBTable> OpenTable(uint32_t debugLevel, IQXMediaDatabase* database, int64_t libraryId,
                             const char* name) {
  ComPtr<IQXMediaLibrary> library;
  WW_LOG_IF_FAILED(debugLevel, database->OpenLibrary(libraryId, library.Put()));
  if (!library) {
    WW_TRACE(debugLevel, "place cache: no library %lld", static_cast<long long>(libraryId));
    return nullptr;
  }
  ComPtr<IQXDBTable> table;
  WW_LOG_IF_FAILED(debugLevel, library->GetTable(name, table.Put()));
  if (!table) {
    WW_TRACE(debugLevel, "place cache: no %s table in library %lld", name,
             static_cast<long long>(libraryId));
  }
  return table;
}

}  // namespace

void PlaceCache::Lookup(PlaceRequest& request) noexcept {
  if (!database_ || !factory_) {
    WW_TRACE(debugLevel_, "place cache: not bound to a database");
    return;
  }
  ComPtr<IQXDBTable> cache = OpenTable(debugLevel_, database_, request.libraryId, "place_cache");
  if (!cache) return;
  ComPtr<IQXDBFilter> filter = CacheKeyFilter(debugLevel_, factory_, request);
  if (!filter) return;
  ComPtr<IQXDBRow> row;
  // No row is a miss, not a failure.
  WW_MAY_BE_ABSENT(cache->SelectFirst(row.Put(), filter.Get()));
  if (!row) return;

  // A row whose expiration cannot be read counts as expired: it goes, and
  // the service's answer stores a fresh one.
  int64_t expiration = 0;
  const bool known = !WW_FAILED_LOGGED(debugLevel_, row->GetInt64("expiration", &expiration));
  if (!known || NowMs() > expiration) {
    row.Reset();
    WW_LOG_IF_FAILED(debugLevel_, cache->Delete(filter.Get()));
    return;
  }
  // A text that cannot be read or copied leaves its value empty: an empty
  // place is a miss, and a row stored from a reply without place data has
  // none (an empty column, null text).
  const char* text = nullptr;
  if (!QX_FAILED(WW_MAY_BE_ABSENT(row->GetText("place", &text))) && text &&
      !request.place.Assign(text)) {
    WW_TRACE(debugLevel_, "place cache: no memory for the place");
  }
  text = nullptr;
  if (!QX_FAILED(WW_MAY_BE_ABSENT(row->GetText("place_data", &text))) && text &&
      !request.placeData.Assign(text)) {
    WW_TRACE(debugLevel_, "place cache: no memory for the place data");
  }
}

void PlaceCache::Store(const PlaceRequest& request) noexcept {
  if (request.place.IsEmpty()) return;  // nothing to keep
  if (!database_ || !factory_) {
    WW_TRACE(debugLevel_, "place cache: not bound to a database");
    return;
  }
  ComPtr<IQXMediaLibrary> library;
  WW_LOG_IF_FAILED(debugLevel_, database_->OpenLibrary(request.libraryId, library.Put()));
  if (!library) {
    WW_TRACE(debugLevel_, "place cache: no library %lld",
             static_cast<long long>(request.libraryId));
    return;
  }
  ComPtr<IQXDBTable> cache;
  WW_LOG_IF_FAILED(debugLevel_, library->GetTable("place_cache", cache.Put()));
  if (!cache) {
    WW_TRACE(debugLevel_, "place cache: no place_cache table in library %lld",
             static_cast<long long>(request.libraryId));
    return;
  }

  ComPtr<IQXValueMap> map;
  WW_LOG_IF_FAILED(debugLevel_, factory_->CreateObject(IQXValueMap::iid, map.PutVoid()));
  ComPtr<IQXDBValues> values = map.TryQuery<IQXDBValues>();
  if (!values) {
    WW_TRACE(debugLevel_, "place cache: no values to store");
    return;
  }
  // A value that is not set leaves its column empty in the row: a row
  // without its key or place is never found, one without expiration counts
  // as expired.
  WW_LOG_IF_FAILED(debugLevel_, values->SetDouble("lat", request.cacheLatitude));
  WW_LOG_IF_FAILED(debugLevel_, values->SetDouble("long", request.cacheLongitude));
  WW_LOG_IF_FAILED(debugLevel_, values->SetText("place", request.place.Text()));
  if (!request.placeData.IsEmpty()) {
    WW_LOG_IF_FAILED(debugLevel_, values->SetText("place_data", request.placeData.Text()));
  }

  const int64_t now = NowMs();
  const int64_t duration =
      ReadUserSetting(library.Get(), factory_, "place_cache_duration", kDefaultCacheDurationMs);
  // A huge stored duration must not wrap the expiration around.
  int64_t expiration;
  if (duration > 0 && now > INT64_MAX - duration) {
    expiration = INT64_MAX;
  } else if (duration < 0 && now < INT64_MIN - duration) {
    expiration = INT64_MIN;
  } else {
    expiration = now + duration;
  }
  WW_LOG_IF_FAILED(debugLevel_, values->SetInt64("expiration", expiration));
  WW_LOG_IF_FAILED(debugLevel_, cache->Insert(values.Get(), nullptr, QXDB_INSERT_REPLACE));
}

int64_t PlaceCache::NowMs() const noexcept {
  const int64_t seconds = clock_ ? clock_() : DateStamp::Now();
  return seconds * 1000;
}
