// Where the library scan sends the files it finds: the owner of the scan
// provides it (CWherewit hands them to its place requestor).
#pragma once

struct PlaceRequest;

class PlaceRequestSink {
 public:
  // Takes ownership of request on every path: it is queued, or deleted
  // when it cannot be.
  virtual void Enqueue(PlaceRequest* request) noexcept = 0;

 protected:
  ~PlaceRequestSink() = default;
};
