/*
 * Serves HTTP on one background thread: Serve accepts a connection, ServeConnection gathers bytes
 * up to a blank line, Parse turns them into a ReceivedRequest, and the handler answers through
 * Connection. The request log is shared with the test's threads under mutex_, while stop_ and the
 * connection count are atomics. Socket waits go through poll with a 50 ms limit, so that a set
 * stop_ is noticed soon and the destructor can join.
 */
#include "testkit/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testkit {
namespace {

// Takes the head without its closing blank line. For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and
// 10, so the target is the 10 - 3 - 1 = 6 characters from 4.
ReceivedRequest Parse(const std::string& head) {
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
    // The last header line has no CRLF of its own; start then lands past head.size(), which ends
    // the loop.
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

}  // namespace

const std::string* ReceivedRequest::Header(const std::string& name) const {
  for (const auto& h : headers) {
    // Sizes first: std::equal reads as many characters of name as h.first has.
    if (h.first.size() == name.size() &&
        std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return &h.second;
    }
  }
  return nullptr;
}

bool LoopbackServer::Connection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (stop_) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    // May take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a write to a closed peer
    // an error instead of a SIGPIPE.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool LoopbackServer::Connection::PeerClosed() {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 50) <= 0) return false;
  char c;
  // Peeks, so that bytes of a further request stay queued for ServeConnection; 0 means an orderly
  // close.
  return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_, 16) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    if (listen_ >= 0) close(listen_);
    throw std::runtime_error("loopback server: no port: " + why);
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this]() { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  // The join comes before the close because Serve still polls listen_; a handler that neither
  // returns nor watches Stopping() holds it up.
  stop_ = true;
  thread_.join();
  close(listen_);
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

std::string LoopbackServer::Reply(const std::string& status, const std::string& headers,
                                  const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void LoopbackServer::Serve() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int number = ++connections_;
    ServeConnection(fd, number);
    close(fd);
  }
}

// Answers requests on one connection until the peer closes it, the handler
// drops it or the server stops. A connection that sends nothing (a
// reachability probe) ends when its peer closes it.
void LoopbackServer::ServeConnection(int fd, int number) {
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
    // Bytes after the blank line stay for the next round, as one recv may bring more than one
    // head.
    pending.erase(0, end + 4);
    {
      // Logged before the handler runs, so a client that has its answer finds the request counted;
      // the lock ends before the call, so a handler may use Requests().
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    Connection connection(fd, stop_);
    handler_(request, connection);
    if (connection.Dropped()) return;
  }
}

}  // namespace testkit
