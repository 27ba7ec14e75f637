#include "library/PlaceRecords.h"

void PlaceRecords::SetUp(const LibrarySetup& setup) noexcept {
  records_.Bind(setup.database, setup.factory);
  records_.SetDebugLevel(setup.debugLevel);
  cache_.Bind(setup.database, setup.factory);
  cache_.SetDebugLevel(setup.debugLevel);
}
