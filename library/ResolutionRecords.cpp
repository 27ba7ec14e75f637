#include "library/ResolutionRecords.h"

#include "host/ComPtr.h"
#include "library/LibraryRecords.h"

HRESULT UpdateFileText(IQXDBTable* table, IQXObjectFactory* factory, const char* keyColumn,
                       int64_t key, const char* column, const char* text) noexcept {
  if (!table || !factory) return QX_E_HOST_OBJECT_MISSING;
  ComPtr<IQXDBCondition> condition;
  factory->CreateObject(CLSID_QXDBCondition, condition.PutVoid());
  ComPtr<IQXDBFilter> filter = condition.TryQuery<IQXDBFilter>();
  ComPtr<IQXValueMap> map;
  factory->CreateObject(IQXValueMap::iid, map.PutVoid());
  ComPtr<IQXDBValues> values = map.TryQuery<IQXDBValues>();
  if (!filter || !values) return QX_E_HOST_OBJECT_MISSING;

  HRESULT hr = filter->WhereInt64(keyColumn, QXDB_EQUALS, key);
  if (QX_FAILED(hr)) return hr;
  hr = values->SetText(column, text);
  if (QX_FAILED(hr)) return hr;
  return table->Update(values.Get(), filter.Get());
}

void ResolutionRecords::Write(const PlaceRequest& request) noexcept {
  if (!database_) return;
  ComPtr<IQXMediaLibrary> library;
  database_->OpenLibrary(request.libraryId, library.Put());
  if (!library) return;
  ComPtr<IQXDBTable> files;
  library->GetTable("files", files.Put());
  if (!files) return;

  IQXObjectFactory* factory = factory_;
  // Each write is made whatever the one before returned.
  if (!request.place.IsEmpty()) {
    UpdateFileText(files.Get(), factory, "asset_id", request.assetId, "place",
                   request.place.Text());
    if (!request.placeData.IsEmpty()) {
      UpdateFileText(files.Get(), factory, "asset_id", request.assetId, "place_data",
                     request.placeData.Text());
    }
    UpdateFileText(files.Get(), factory, "asset_id", request.assetId, "wherewit_status", "Done");
  } else {
    UpdateFileText(files.Get(), factory, "asset_id", request.assetId, "wherewit_status", "Failed");
  }
}
