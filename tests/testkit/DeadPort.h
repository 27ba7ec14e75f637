// A loopback port nothing listens on, for tests of an unreachable server.
#pragma once

#include <string>

namespace testkit {

// The port stays bound (without a listen, so a connection is refused) until
// the object goes: a port that was only looked up and let go may be taken
// meanwhile by the server of a test running beside. Throws
// std::runtime_error when no port can be had.
class DeadPort {
 public:
  DeadPort();
  ~DeadPort();
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;

  int Port() const { return port_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testkit
