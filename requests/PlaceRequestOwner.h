// What the place requestor needs from the object that owns it: the status
// update and the place cache of the file's library. CWherewit is the owner;
// tests give the requestor an owner of their own.
#pragma once

#include "support/CQXByteString.h"

struct PlaceRequest;

class PlaceRequestOwner {
 public:
  // Writes place, place data and "Done" for a non-empty place, else "Failed".
  virtual void WriteResolution(const PlaceRequest& request) = 0;
  // On a valid cache row assigns place (and place data when the row has it).
  virtual void LookupPlaceCache(const PlaceRequest& request, CQXByteString& place,
                                CQXByteString& placeData) = 0;
  // Stores a non-empty place under the request's cache coordinates.
  virtual void StorePlaceCache(const PlaceRequest& request) = 0;

 protected:
  ~PlaceRequestOwner() = default;
};
