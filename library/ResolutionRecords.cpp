#include "library/ResolutionRecords.h"

#include "host/ComPtr.h"
#include "library/LibraryRecords.h"
#include "log/FailureTrace.h"

void ResolutionRecords::Write(const PlaceRequest& request) noexcept {
  const long long asset = static_cast<long long>(request.assetId);
  if (!database_) {
    WW_TRACE(debugLevel_, "status of asset %lld: not bound to a database", asset);
    return;
  }
  ComPtr<IQXMediaLibrary> library;
  WW_LOG_IF_FAILED(debugLevel_, database_->OpenLibrary(request.libraryId, library.Put()));
  // The pointer decides, not the traced result: without a library there is no table to ask for.
  if (!library) {
    WW_TRACE(debugLevel_, "status of asset %lld: no library %lld", asset,
             static_cast<long long>(request.libraryId));
    return;
  }
  ComPtr<IQXDBTable> files;
  WW_LOG_IF_FAILED(debugLevel_, library->GetTable("files", files.Put()));
  if (!files) {
    WW_TRACE(debugLevel_, "status of asset %lld: no files table", asset);
    return;
  }

  IQXObjectFactory* factory = factory_;
  // Each write is made whatever the one before returned.
  if (!request.place.IsEmpty()) {
    WW_LOG_IF_FAILED(debugLevel_, UpdateFileText(debugLevel_, files.Get(), factory, "asset_id",
                                                 request.assetId, "place", request.place.Text()));
    // Empty place data leaves the column as it was; it does not clear it.
    if (!request.placeData.IsEmpty()) {
      WW_LOG_IF_FAILED(debugLevel_,
                       UpdateFileText(debugLevel_, files.Get(), factory, "asset_id",
                                      request.assetId, "place_data", request.placeData.Text()));
    }
    // Follows the other two updates but does not depend on them: "Done" tells that the request had
    // a place, even when writing that place failed.
    WW_LOG_IF_FAILED(debugLevel_, UpdateFileText(debugLevel_, files.Get(), factory, "asset_id",
                                                 request.assetId, "wherewit_status", "Done"));
  } else {
    WW_LOG_IF_FAILED(debugLevel_, UpdateFileText(debugLevel_, files.Get(), factory, "asset_id",
                                                 request.assetId, "wherewit_status", "Failed"));
  }
}
