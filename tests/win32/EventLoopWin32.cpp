// The development host's event loop (devhost/EventLoop.h) for the Win32 test
// host: timers, posted tasks and after-callback hooks on one thread. There
// are no descriptor watches here (the socket HTTP file system does its I/O
// inside a delivery), so waiting is a plain Sleep until the next timer.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "devhost/EventLoop.h"

namespace devhost {

EventLoop::EventLoop(ClockKind clock) : clock_(clock) {}

EventLoop::~EventLoop() {
  Shutdown();
}

uint64_t EventLoop::RealNowMs() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t EventLoop::NowMs() const {
  if (clock_ == ClockKind::kReal) return RealNowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  return manualNow_;
}

uint64_t EventLoop::ClockFor(const TimerOptions& options) const {
  if (clock_ == ClockKind::kReal || options.realTime) return RealNowMs();
  return manualNow_;
}

EventLoop::TimerId EventLoop::AddTimer(uint64_t delayMs, Task task, TimerOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimerId id = nextTimerId_++;
  uint64_t now = ClockFor(options);
  uint64_t due = delayMs > UINT64_MAX - now ? UINT64_MAX : now + delayMs;
  Timer t{due, nextSeq_++, options, std::make_shared<Task>(std::move(task))};
  bool real = clock_ == ClockKind::kManual && options.realTime;
  (real ? realQueue_ : loopQueue_).insert({{t.due, t.seq}, id});
  if (!options.background) ++foregroundTimers_;
  timers_.emplace(id, std::move(t));
  return id;
}

EventLoop::TimerId EventLoop::AddBackground(uint64_t periodMs, Task task) {
  TimerOptions options;
  options.background = true;
  options.periodMs = periodMs ? periodMs : 1;
  return AddTimer(periodMs, std::move(task), options);
}

bool EventLoop::CancelTimer(TimerId id) {
  std::shared_ptr<Task> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    const Timer& t = it->second;
    bool real = clock_ == ClockKind::kManual && t.options.realTime;
    (real ? realQueue_ : loopQueue_).erase({{t.due, t.seq}, id});
    if (!t.options.background) --foregroundTimers_;
    doomed = std::move(it->second.task);
    timers_.erase(it);
  }
  return true;
}

size_t EventLoop::PendingTimers(bool includeBackground) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return includeBackground ? timers_.size() : foregroundTimers_;
}

void EventLoop::Post(Task task) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(std::move(task));
}

EventLoop::WatchId EventLoop::WatchFd(int, short, FdCallback, bool) {
  return 0;  // no descriptor watches on this loop
}

bool EventLoop::ModifyFd(WatchId, short) {
  return false;
}

bool EventLoop::UnwatchFd(WatchId) {
  return false;
}

void EventLoop::HoldBusy() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++busy_;
}

void EventLoop::ReleaseBusy() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (busy_ > 0) --busy_;
}

int EventLoop::AddAfterCallbackHook(Task hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  int id = nextHookId_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

void EventLoop::RemoveAfterCallbackHook(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
    if (it->first == id) {
      hooks_.erase(it);
      return;
    }
  }
}

void EventLoop::Deliver(const Task& task) {
  if (depth_ > 0) {
    std::fputs("devhost: the event loop was run from inside one of its deliveries\n", stderr);
    std::abort();
  }
  ++depth_;
  task();
  --depth_;
  ++deliveries_;
  std::vector<Task> hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& hook : hooks_) hooks.push_back(hook.second);
  }
  for (auto& hook : hooks) hook();
}

size_t EventLoop::RunPosted() {
  std::vector<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) Deliver(task);
  return tasks.size();
}

size_t EventLoop::RunDueTimers() {
  size_t ran = 0;
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto next = loopQueue_.begin();
      if (next == loopQueue_.end() || next->first.first > ClockFor(TimerOptions{})) break;
      TimerId id = next->second;
      loopQueue_.erase(next);
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;
      Timer& t = it->second;
      task = t.task;
      if (t.options.periodMs > 0) {
        t.due = ClockFor(t.options) + t.options.periodMs;
        t.seq = nextSeq_++;
        loopQueue_.insert({{t.due, t.seq}, id});
      } else {
        if (!t.options.background) --foregroundTimers_;
        timers_.erase(it);
      }
    }
    Deliver(*task);
    ++ran;
  }
  return ran;
}

size_t EventLoop::PollOnce(int timeoutMs) {
  if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
  return 0;
}

int EventLoop::NextTimeoutMs(int maxWaitMs) const {
  if (!posted_.empty()) return 0;
  if (clock_ == ClockKind::kManual || loopQueue_.empty()) return maxWaitMs;
  uint64_t now = RealNowMs();
  uint64_t due = loopQueue_.begin()->first.first;
  uint64_t wait = due > now ? due - now : 0;
  if (maxWaitMs >= 0 && wait > static_cast<uint64_t>(maxWaitMs)) return maxWaitMs;
  return static_cast<int>(wait > 60000 ? 60000 : wait);
}

bool EventLoop::IdleLocked() const {
  return posted_.empty() && foregroundTimers_ == 0 && busy_ == 0;
}

bool EventLoop::HasDueWorkLocked() const {
  if (!posted_.empty()) return true;
  return !loopQueue_.empty() && loopQueue_.begin()->first.first <= ClockFor(TimerOptions{});
}

void EventLoop::Wake() {}
void EventLoop::DrainWake() {}

size_t EventLoop::RunOnce(int maxWaitMs) {
  size_t ran = RunPosted() + RunDueTimers();
  if (ran > 0) return ran;
  int wait;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wait = NextTimeoutMs(maxWaitMs);
  }
  if (wait < 0) wait = 100;
  PollOnce(wait);
  return RunPosted() + RunDueTimers();
}

void EventLoop::Run() {
  for (;;) {
    if (stop_.exchange(false)) return;
    if (clock_ == ClockKind::kManual && Idle()) return;
    RunOnce(100);
  }
}

void EventLoop::Stop() {
  stop_.store(true);
}

bool EventLoop::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IdleLocked();
}

// Without descriptor watches nothing waits for I/O, so the I/O wait limit
// has nothing to bound here.
bool EventLoop::RunUntilIdle(uint64_t limitMs) {
  const uint64_t start = NowMs();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_.exchange(false)) return IdleLocked();
      if (IdleLocked()) return true;
      if (clock_ == ClockKind::kManual && !HasDueWorkLocked() && !loopQueue_.empty()) {
        manualNow_ = loopQueue_.begin()->first.first;
      }
    }
    if (NowMs() - start > limitMs) return false;
    RunOnce(10);
  }
}

void EventLoop::AdvanceBy(uint64_t ms) {
  if (clock_ == ClockKind::kReal) {
    const uint64_t end = RealNowMs() + ms;
    while (RealNowMs() < end) RunOnce(static_cast<int>(end - RealNowMs()));
    return;
  }
  const uint64_t end = NowMs() + ms;
  for (;;) {
    RunPosted();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto next = loopQueue_.begin();
      if (next == loopQueue_.end() || next->first.first > end) {
        manualNow_ = end;
        break;
      }
      if (next->first.first > manualNow_) manualNow_ = next->first.first;
    }
    RunDueTimers();
  }
  RunPosted();
  RunDueTimers();
}

void EventLoop::Shutdown() {
  for (;;) {
    std::map<TimerId, Timer> timers;
    std::vector<Task> posted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      timers.swap(timers_);
      posted.swap(posted_);
      loopQueue_.clear();
      realQueue_.clear();
      foregroundTimers_ = 0;
      watches_.clear();
    }
    if (timers.empty() && posted.empty()) return;
    // timers and posted tasks (and what they hold) are destroyed here.
  }
}

}  // namespace devhost
