// SimHost: one simulated installation. It owns a real PlaceRequestor (the
// plug-in's own code, with its real pacing, back-off and Retry-After
// handling) and is that requestor's owner: it answers its cache lookups and
// counts its status updates.
//
// A library's files wait as a count and are handed to the requestor a few
// at a time, so that a million hosts with thousands of files each fit in
// memory. That changes nothing the requestor does: it only ever works on
// the head of its queue, and the queue is topped up between callbacks, so
// it never runs empty while files wait (an Enqueue into a queue that is not
// empty schedules nothing).
#pragma once

#include <cstdint>

#include "host/ComPtr.h"
#include "requests/PlaceRequestOwner.h"
#include "requests/PlaceRequestor.h"

namespace fleet {

class Fleet;
class SimContext;
class SimTransaction;

class SimHost final : public PlaceRequestOwner {
 public:
  SimHost() = default;
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // Makes the context and the requestor; false when Init failed.
  bool Start(Fleet* fleet, uint32_t index);
  // Closes and releases the requestor.
  void Stop();

  // files new files that need a place (a scan found them).
  void AddFiles(uint32_t files);
  // Hands waiting files to the requestor until its queue holds the depth.
  void TopUp();

  uint32_t Waiting() const { return backlog_ + queued_; }
  SimTransaction* transaction = nullptr;  // attached by the transaction's Init

  // PlaceRequestOwner
  void WriteResolution(const PlaceRequest& request) override;
  void LookupPlaceCache(PlaceRequest& request) override;
  void StorePlaceCache(const PlaceRequest&) override {}

 private:
  Fleet* fleet_ = nullptr;
  uint32_t index_ = 0;
  ComPtr<PlaceRequestor> requestor_;
  ComPtr<SimContext> context_;
  uint32_t backlog_ = 0;  // files not yet handed to the requestor
  uint32_t queued_ = 0;   // files in the requestor's queue
  uint32_t episodeFiles_ = 0;
  uint64_t episodeStart_ = 0;
  uint64_t serial_ = 0;
};

}  // namespace fleet
