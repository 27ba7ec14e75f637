// The event loop's wait on POSIX systems: poll() over the watched
// descriptors and an eventfd that Post, Stop and every change of the loop's
// state write to wake a waiting loop.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "devhost/EventLoop.h"

namespace devhost {

EventLoop::EventLoop(ClockKind clock) : clock_(clock) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    std::perror("devhost: eventfd");
    std::abort();
  }
}

EventLoop::~EventLoop() {
  Shutdown();
  close(wakeFd_);
}

void EventLoop::Wake() {
  uint64_t one = 1;
  ssize_t n = write(wakeFd_, &one, sizeof one);
  (void)n;
}

void EventLoop::DrainWake() {
  uint64_t value;
  while (read(wakeFd_, &value, sizeof value) > 0) {
  }
}

size_t EventLoop::PollOnce(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.push_back(pollfd{wakeFd_, POLLIN, 0});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, w] : watches_) {
      if (w.events == 0) continue;
      fds.push_back(pollfd{w.fd, w.events, 0});
      ids.push_back(id);
    }
  }
  int n = poll(fds.data(), fds.size(), timeoutMs);
  if (n < 0) {
    if (errno != EINTR) std::perror("devhost: poll");
    return 0;
  }
  if (fds[0].revents) DrainWake();
  size_t delivered = 0;
  for (size_t i = 1; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    std::shared_ptr<FdCallback> callback;
    int fd = fds[i].fd;
    short revents = fds[i].revents;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = watches_.find(ids[i - 1]);
      if (it == watches_.end()) continue;  // unwatched by an earlier delivery
      callback = it->second.callback;
    }
    Deliver([&] { (*callback)(fd, revents); });
    ++delivered;
  }
  return delivered;
}

}  // namespace devhost
