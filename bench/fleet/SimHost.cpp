/*
 * Feeds one simulated host's files to its requestor and reports progress to the fleet. AddFiles
 * counts files into backlog_, TopUp turns them into queued requests, and WriteResolution, called
 * back by the requestor, takes each off queued_ again. Start has to come before AddFiles, because
 * fleet_ and requestor_ are null until then.
 */
#include "bench/fleet/SimHost.h"

#include <new>

#include "bench/fleet/Fleet.h"
#include "bench/fleet/SimHostObjects.h"
#include "bench/fleet/SimTransaction.h"

namespace fleet {

SimHost::~SimHost() {
  Stop();
}

bool SimHost::Start(Fleet* fleet, uint32_t index) {
  fleet_ = fleet;
  index_ = index;
  context_ = SimContext::Create(fleet, index);
  requestor_ = PlaceRequestor::Create();
  if (!requestor_) return false;
  requestor_->SetProtocolFactory(&SimTransaction::Make);
  IUnknown* context = static_cast<IQXObjectFactory*>(context_.Get());
  return QX_SUCCEEDED(requestor_->Init(context, this));
}

void SimHost::Stop() {
  if (requestor_) {
    requestor_->Close();
    requestor_.Reset();
  }
  context_.Reset();
}

void SimHost::AddFiles(uint32_t files) {
  if (files == 0) return;
  // An episode lasts from the first file at an idle host until Waiting() is 0 again: 3 files, then
  // 2 more before those finish, make one episode of 5.
  if (Waiting() == 0) {
    episodeStart_ = fleet_->Clock().Now();
    episodeFiles_ = 0;
  }
  episodeFiles_ += files;
  backlog_ += files;
  fleet_->FilesAdded(files);
  TopUp();
}

void SimHost::TopUp() {
  while (backlog_ > 0 && queued_ < fleet_->Config().queueDepth) {
    PlaceRequest* request = new (std::nothrow) PlaceRequest;
    if (!request) return;
    // The low bit says whether the file's cell is in the place cache.
    request->assetId = static_cast<int64_t>((++serial_ << 1) | (fleet_->CacheHit() ? 1 : 0));
    request->libraryId = 1;
    request->latitude = request->cacheLatitude = 46.5;
    request->longitude = request->cacheLongitude = 6.5;
    --backlog_;
    // Counted before Enqueue, so that a WriteResolution made inside that call cannot take the
    // unsigned count below zero.
    ++queued_;
    if (QX_FAILED(requestor_->Enqueue(request))) --queued_;
  }
}

void SimHost::WriteResolution(const PlaceRequest& request) {
  --queued_;
  fleet_->FileFinished(index_, !request.place.IsEmpty());
  if (Waiting() == 0) {
    fleet_->EpisodeEnded(episodeStart_, episodeFiles_);
  } else if (backlog_ > 0) {
    // Not from inside the requestor's callback: an Enqueue into a queue
    // the completion has just emptied would schedule its own dispatch.
    fleet_->TopUpLater(index_);
  }
}

void SimHost::LookupPlaceCache(PlaceRequest& request) {
  // TopUp made the id odd for a cache hit: serial 3 becomes 7 with a hit and 6 without.
  if (request.assetId & 1) request.place = "Cached place";
}

}  // namespace fleet
