// What the place requestor needs from the object that owns it: the status
// update and the place cache of the file's library. PlaceRecords
// (library/) is the owner in the plug-in; tests give the requestor an owner
// of their own. Each operation takes the request whole: its place and
// place data travel in it.
#pragma once

struct PlaceRequest;

class PlaceRequestOwner {
 public:
  // Writes place, place data and "Done" for a non-empty place, else "Failed".
  virtual void WriteResolution(const PlaceRequest& request) = 0;
  // On a valid cache row assigns the request's place (and its place data
  // when the row has it); otherwise leaves them as they are.
  virtual void LookupPlaceCache(PlaceRequest& request) = 0;
  // Stores a non-empty place under the request's cache coordinates.
  virtual void StorePlaceCache(const PlaceRequest& request) = 0;

 protected:
  ~PlaceRequestOwner() = default;
};
