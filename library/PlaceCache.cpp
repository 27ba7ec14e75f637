#include "library/PlaceCache.h"

#include <cstdint>

#include "host/ComPtr.h"
#include "http/DateStamp.h"
#include "library/LibraryRecords.h"

namespace {

// The filter on one cache key: "lat" and "long" equal to the request's
// cache coordinates. Null when any step fails.
ComPtr<IQXDBFilter> CacheKeyFilter(IQXObjectFactory* factory, const PlaceRequest& request) {
  ComPtr<IQXDBCondition> condition;
  factory->CreateObject(CLSID_QXDBCondition, condition.PutVoid());
  ComPtr<IQXDBFilter> filter = condition.TryQuery<IQXDBFilter>();
  if (!filter) return nullptr;
  if (QX_FAILED(filter->WhereDouble("lat", QXDB_EQUALS, request.cacheLatitude))) return nullptr;
  if (QX_FAILED(filter->JoinDouble(QXDB_AND, "long", QXDB_EQUALS, request.cacheLongitude))) {
    return nullptr;
  }
  return filter;
}

ComPtr<IQXDBTable> OpenTable(IQXMediaDatabase* database, int64_t libraryId, const char* name) {
  ComPtr<IQXMediaLibrary> library;
  database->OpenLibrary(libraryId, library.Put());
  if (!library) return nullptr;
  ComPtr<IQXDBTable> table;
  library->GetTable(name, table.Put());
  return table;
}

}  // namespace

void PlaceCache::Lookup(const PlaceRequest& request, CQXByteString& place,
                        CQXByteString& placeData) noexcept {
  if (!database_ || !factory_) return;
  ComPtr<IQXDBTable> cache = OpenTable(database_, request.libraryId, "place_cache");
  if (!cache) return;
  ComPtr<IQXDBFilter> filter = CacheKeyFilter(factory_, request);
  if (!filter) return;
  ComPtr<IQXDBRow> row;
  cache->SelectFirst(row.Put(), filter.Get());
  if (!row) return;

  // A row whose expiration cannot be read counts as expired: it goes, and
  // the service's answer stores a fresh one.
  int64_t expiration = 0;
  const bool known = QX_SUCCEEDED(row->GetInt64("expiration", &expiration));
  if (!known || NowMs() > expiration) {
    row.Reset();
    cache->Delete(filter.Get());
    return;
  }
  const char* text = nullptr;
  if (QX_SUCCEEDED(row->GetText("place", &text)) && text) place.Assign(text);
  text = nullptr;
  if (QX_SUCCEEDED(row->GetText("place_data", &text)) && text) placeData.Assign(text);
}

void PlaceCache::Store(const PlaceRequest& request) noexcept {
  if (!database_ || !factory_ || request.place.IsEmpty()) return;
  ComPtr<IQXMediaLibrary> library;
  database_->OpenLibrary(request.libraryId, library.Put());
  if (!library) return;
  ComPtr<IQXDBTable> cache;
  library->GetTable("place_cache", cache.Put());
  if (!cache) return;

  ComPtr<IQXValueMap> map;
  factory_->CreateObject(IQXValueMap::iid, map.PutVoid());
  ComPtr<IQXDBValues> values = map.TryQuery<IQXDBValues>();
  if (!values) return;
  values->SetDouble("lat", request.cacheLatitude);
  values->SetDouble("long", request.cacheLongitude);
  values->SetText("place", request.place.Text());
  if (!request.placeData.IsEmpty()) values->SetText("place_data", request.placeData.Text());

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
  values->SetInt64("expiration", expiration);
  cache->Insert(values.Get(), nullptr, QXDB_INSERT_REPLACE);
}

int64_t PlaceCache::NowMs() const noexcept {
  const int64_t seconds = clock_ ? clock_() : DateStamp::Now();
  return seconds * 1000;
}
