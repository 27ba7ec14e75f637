// A places service on loopback for the run tests: every request is answered
// with 200 and a place named after the request's latitude ("Place 48.8"),
// or with the given error status, and its connection closed after the reply.
#pragma once

#include <string>

#include "testkit/LoopbackServer.h"

namespace hostapp_test {

class FakePlaces {
 public:
  explicit FakePlaces(int status = 200);

  std::string BaseURL() const { return server_.BaseURL(); }
  // The places requests answered so far (the host's start-up reachability
  // probe connects and sends nothing, so it is none).
  int Requests() const { return static_cast<int>(server_.RequestCount()); }

 private:
  testkit::LoopbackServer server_;
};

}  // namespace hostapp_test
