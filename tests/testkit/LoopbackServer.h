// An HTTP server on loopback for tests: one thread, 127.0.0.1 on a port of
// the system's choice, one connection at a time, every request logged and
// answered by the test's handler, which may reply, stall, cut the reply
// short or drop the connection. Bounded: the thread polls with short
// time-outs and ends when the server is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testkit {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)

  // The value of the first header of that name (any case); null if none.
  const std::string* Header(const std::string& name) const;
};

class LoopbackServer {
 public:
  // The connection a handler answers on.
  class Connection {
   public:
    Connection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
    // Sends all of bytes; false once the peer is gone or the server stops.
    bool Send(const std::string& bytes);
    bool Stopping() const { return stop_; }
    // True once the peer has closed its end (waits up to 50 ms to see it).
    bool PeerClosed();
    // Says nothing more until the peer gives up or the server stops.
    void Hold() {
      while (!Stopping() && !PeerClosed()) {
      }
    }
    // Closes the connection once the handler returns (its answer ends there).
    void Drop() { dropped_ = true; }
    bool Dropped() const { return dropped_; }

   private:
    int fd_;
    const std::atomic<bool>& stop_;
    bool dropped_ = false;
  };
  using Handler = std::function<void(const ReceivedRequest&, Connection&)>;

  // Throws std::runtime_error when no loopback port can be had.
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Every request so far, in the order received.
  std::vector<ReceivedRequest> Requests() const;
  size_t RequestCount() const;
  int Connections() const { return connections_; }

  // A whole reply: the status line's code and reason ("200 OK"), header lines
  // each ending in "\r\n", a Content-Length and the body.
  static std::string Reply(const std::string& status, const std::string& headers,
                           const std::string& body);

 private:
  void Serve();
  void ServeConnection(int fd, int number);

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace testkit
