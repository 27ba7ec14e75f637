// A small HTTP server for the loopback tests: one thread, 127.0.0.1 on a
// port of the system's choice, one connection at a time, every exchange
// answered by the test's handler. Bounded: the thread polls with short
// time-outs and ends when the server is destroyed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace transport_test {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)
  const std::string* Header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first.size() == name.size() &&
          std::equal(h.first.begin(), h.first.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return &h.second;
      }
    }
    return nullptr;
  }
};

class LoopbackServer {
 public:
  // The connection a handler answers on. Send returns false once the peer is
  // gone or the server stops.
  class Connection {
   public:
    Connection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
    bool Send(const std::string& bytes) {
      size_t done = 0;
      while (done < bytes.size()) {
        if (stop_) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    }
    bool Stopping() const { return stop_; }
    // True once the peer has closed its end (waits up to 50 ms to see it).
    bool PeerClosed() {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) return false;
      char c;
      return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    // Closes the connection at once (the handler's answer ends there).
    void Drop() { dropped_ = true; }
    bool Dropped() const { return dropped_; }

   private:
    int fd_;
    const std::atomic<bool>& stop_;
    bool dropped_ = false;
  };
  using Handler = std::function<void(const ReceivedRequest&, Connection&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, 8);
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this]() { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }

  int Port() const { return port_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      const int number = ++connections_;
      ServeConnection(fd, number);
      close(fd);
    }
  }

  // Answers requests on one connection until the peer closes it, the
  // handler drops it or the server stops.
  void ServeConnection(int fd, int number) {
    std::string pending;
    while (!stop_) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (stop_) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
      }
      ReceivedRequest request = Parse(pending.substr(0, end));
      request.connection = number;
      pending.erase(0, end + 4);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      Connection connection(fd, stop_);
      handler_(request, connection);
      if (connection.Dropped()) return;
    }
  }

  static ReceivedRequest Parse(const std::string& head) {
    ReceivedRequest r;
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t a = first.find(' ');
    const size_t b = first.find(' ', a + 1);
    r.method = first.substr(0, a);
    r.target = first.substr(a + 1, b - a - 1);
    size_t start = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (start < head.size()) {
      lineEnd = head.find("\r\n", start);
      if (lineEnd == std::string::npos) lineEnd = head.size();
      const std::string line = head.substr(start, lineEnd - start);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        r.headers.emplace_back(line.substr(0, colon), line.substr(v));
      }
      start = lineEnd + 2;
    }
    return r;
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace transport_test
