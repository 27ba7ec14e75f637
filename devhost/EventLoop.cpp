// The portable part of the event loop: timers on both clocks, posted tasks,
// watches as data, idleness, RunUntilIdle and AdvanceBy. The wait for I/O
// (the constructor and destructor, Wake, DrainWake and PollOnce) belongs to
// the platform: EventLoopPoll.cpp (poll and an eventfd), and the Win32 test
// host's own EventLoopWin32.cpp.
#include "devhost/EventLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace devhost {

// The loop whose delivery is running on this thread, or null; Deliver sets and restores it.
thread_local const EventLoop* EventLoop::t_delivering = nullptr;

// Work added by a callback on the callback thread needs no wake-up: the
// loop looks for due work again before it waits.
void EventLoop::WakeIfNeeded() {
  if (t_delivering != this) Wake();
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

// On the manual clock this reads manualNow_, so the caller must hold mutex_. NowMs takes the mutex
// itself and so must not be called with it held.
uint64_t EventLoop::ClockFor(const TimerOptions& options) const {
  if (clock_ == ClockKind::kReal || options.realTime) return RealNowMs();
  return manualNow_;
}

EventLoop::TimerId EventLoop::AddTimer(uint64_t delayMs, Task task, TimerOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimerId id = nextTimerId_++;
  uint64_t now = ClockFor(options);
  // A sum that would overflow is capped at UINT64_MAX instead of wrapping round to an early time.
  // At 1000 a delay of 50 gives 1050.
  uint64_t due = delayMs > UINT64_MAX - now ? UINT64_MAX : now + delayMs;
  Timer t{due, nextSeq_++, options, std::make_shared<Task>(std::move(task))};
  // realQueue_ is filled only under the manual clock. Under the real clock every timer goes into
  // loopQueue_, as both kinds then read the same time.
  bool real = clock_ == ClockKind::kManual && options.realTime;
  (real ? realQueue_ : loopQueue_).insert({{t.due, t.seq}, id});
  if (!options.background) ++foregroundTimers_;
  timers_.emplace(id, std::move(t));
  WakeIfNeeded();
  return id;
}

EventLoop::TimerId EventLoop::AddBackground(uint64_t periodMs, Task task) {
  TimerOptions options;
  options.background = true;
  // A period of 0 would mean a one-shot timer, so it is raised to 1. The first run still comes
  // after the delay asked for, 0 included.
  options.periodMs = periodMs ? periodMs : 1;
  return AddTimer(periodMs, std::move(task), options);
}

// Returns false for a one-shot timer whose callback has begun, because RunDueTimers removes it
// before delivery. A periodic timer can cancel itself from its own callback: the pass running it
// shares ownership of the task.
bool EventLoop::CancelTimer(TimerId id) {
  std::shared_ptr<Task> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    const Timer& t = it->second;
    // The queue choice and the key must match those used at insertion, or a stale entry would stay
    // behind with no timer for it.
    bool real = clock_ == ClockKind::kManual && t.options.realTime;
    (real ? realQueue_ : loopQueue_).erase({{t.due, t.seq}, id});
    if (!t.options.background) --foregroundTimers_;
    doomed = std::move(it->second.task);
    timers_.erase(it);
  }
  return true;  // doomed is destroyed here, outside the lock
}

size_t EventLoop::PendingTimers(bool includeBackground) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return includeBackground ? timers_.size() : foregroundTimers_;
}

void EventLoop::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(task));
  }
  WakeIfNeeded();
}

EventLoop::WatchId EventLoop::WatchFd(int fd, short events, FdCallback callback, bool background) {
  std::lock_guard<std::mutex> lock(mutex_);
  WatchId id = nextWatchId_++;
  watches_.emplace(
      id, Watch{fd, events, background, std::make_shared<FdCallback>(std::move(callback))});
  WakeIfNeeded();
  return id;
}

bool EventLoop::ModifyFd(WatchId id, short events) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return false;
  // With events at 0 the watch stays registered but no longer keeps the loop from being idle.
  it->second.events = events;
  WakeIfNeeded();
  return true;
}

bool EventLoop::UnwatchFd(WatchId id) {
  std::shared_ptr<FdCallback> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    // The callback is moved out so that it is destroyed after the lock is released, as in
    // CancelTimer.
    doomed = std::move(it->second.callback);
    watches_.erase(it);
  }
  return true;
}

void EventLoop::HoldBusy() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++busy_;
}

void EventLoop::ReleaseBusy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ > 0) --busy_;
  }
  // A loop waiting in RunUntilIdle must look again, since this may have been the last thing
  // keeping it busy.
  WakeIfNeeded();
}

// Publishes a new list rather than changing the old one, so Deliver can walk its copy without the
// lock while hooks add or remove hooks. A hook removed during that walk can still run once more.
// Call with mutex_ held.
void EventLoop::SnapshotHooksLocked() {
  auto list = std::make_shared<std::vector<Task>>();
  for (const auto& h : hooks_) list->push_back(h.second);
  hookList_ = std::move(list);
}

int EventLoop::AddAfterCallbackHook(Task hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  int id = nextHookId_++;
  hooks_.emplace_back(id, std::move(hook));
  SnapshotHooksLocked();
  return id;
}

void EventLoop::RemoveAfterCallbackHook(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                              [id](const std::pair<int, Task>& h) { return h.first == id; }),
               hooks_.end());
  SnapshotHooksLocked();
}

void EventLoop::Deliver(const Task& task) {
  if (depth_ != 0) {
    std::fprintf(stderr,
                 "devhost: the event loop was run from inside one of its own deliveries; "
                 "deliveries must not nest\n");
    std::abort();
  }
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(depth_);
  struct Delivering {
    const EventLoop* saved;
    explicit Delivering(const EventLoop* loop) : saved(t_delivering) { t_delivering = loop; }
    ~Delivering() { t_delivering = saved; }
  } delivering(this);
  {
    struct Running {
      bool& on;
      explicit Running(bool& flag) : on(flag) { on = true; }
      ~Running() { on = false; }
    } running(runningCallback_);
    task();
  }
  std::shared_ptr<const std::vector<Task>> hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++deliveries_;
    hooks = hookList_;
  }
  if (hooks)
    for (const Task& h : *hooks) h();
}

size_t EventLoop::RunPosted() {
  std::vector<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tasks posted while this batch runs go into the emptied list and wait for the next call, so a
    // task that reposts itself cannot keep this one from returning.
    tasks.swap(posted_);
  }
  for (Task& t : tasks) {
    Deliver(t);
    Task done = std::move(t);  // destroy what the task holds before the next one
  }
  return tasks.size();
}

size_t EventLoop::RunDueTimers() {
  size_t ran = 0;
  uint64_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit = nextSeq_;  // timers added while this pass runs wait for the next one
  }
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The earliest due timer of either queue, in (due, seq) order per clock.
      std::set<std::pair<Key, TimerId>>* queue = nullptr;
      for (auto* q : {&loopQueue_, &realQueue_}) {
        if (q->empty()) continue;
        const auto& first = *q->begin();
        // Each queue is compared with its own clock. When both have a due timer, the lower
        // sequence number wins, since due times from different clocks cannot be compared.
        uint64_t now = q == &realQueue_ ? RealNowMs() : ClockFor({});
        if (first.first.first > now || first.first.second >= limit) continue;
        if (!queue || first.first.second < queue->begin()->first.second) queue = q;
      }
      if (!queue) break;
      TimerId id = queue->begin()->second;
      queue->erase(queue->begin());
      auto it = timers_.find(id);
      Timer& t = it->second;
      // Sharing ownership keeps the task alive through Deliver even if the timer is erased here or
      // cancelled by its callback.
      task = t.task;
      if (t.options.periodMs > 0) {
        t.due += t.options.periodMs;
        uint64_t now = ClockFor(t.options);
        // With due 100, period 10 and now 135, the next due time of 110 has already passed, so it
        // becomes 145: the missed runs are dropped. The new sequence number also keeps the timer
        // out of the rest of this pass.
        if (t.due <= now) t.due = now + t.options.periodMs;  // no bursts after a stall
        t.seq = nextSeq_++;
        queue->insert({{t.due, t.seq}, id});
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

bool EventLoop::HasDueWorkLocked() const {
  if (!posted_.empty()) return true;
  if (!loopQueue_.empty() && loopQueue_.begin()->first.first <= ClockFor({})) return true;
  if (!realQueue_.empty() && realQueue_.begin()->first.first <= RealNowMs()) return true;
  return false;
}

// Call with mutex_ held. With a timer due in 250 ms, a limit of -1 gives 250 and a limit of 100
// gives 100. Timers on the manual clock are not considered, because waiting does not bring them
// closer.
int EventLoop::NextTimeoutMs(int maxWaitMs) const {
  if (HasDueWorkLocked() || stop_.load()) return 0;
  int64_t wait = maxWaitMs;  // -1: no limit
  auto consider = [&wait](uint64_t due, uint64_t now) {
    int64_t d = due > now ? static_cast<int64_t>(std::min<uint64_t>(due - now, 1u << 30)) : 0;
    if (wait < 0 || d < wait) wait = d;
  };
  if (clock_ == ClockKind::kReal && !loopQueue_.empty()) {
    consider(loopQueue_.begin()->first.first, RealNowMs());
  }
  if (!realQueue_.empty()) consider(realQueue_.begin()->first.first, RealNowMs());
  return static_cast<int>(wait);
}

size_t EventLoop::RunOnce(int maxWaitMs) {
  size_t ran = RunPosted();
  ran += RunDueTimers();
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If anything ran, the poll only checks for ready I/O and does not wait, as the callbacks may
    // have changed what is due.
    timeout = ran ? 0 : NextTimeoutMs(maxWaitMs);
  }
  ran += PollOnce(timeout);
  return ran;
}

void EventLoop::Run() {
  if (clock_ == ClockKind::kManual) {
    RunUntilIdle();
    return;
  }
  for (;;) {
    // The exchange uses up the request: a Stop made before Run ends that Run at once, and a later
    // Run starts normally.
    if (stop_.exchange(false)) return;
    RunOnce(-1);
  }
}

void EventLoop::Stop() {
  stop_.store(true);
  Wake();  // also from a signal handler that interrupted a delivery
}

// Background timers and watches do not count, even when a background timer is due. Call with
// mutex_ held.
bool EventLoop::IdleLocked() const {
  if (!posted_.empty() || foregroundTimers_ > 0 || busy_ > 0) return false;
  for (const auto& [id, w] : watches_) {
    if (!w.background && w.events != 0) return false;
  }
  return true;
}

bool EventLoop::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IdleLocked();
}

// Returns true once idle and false when a limit is exceeded; after a Stop it returns whether the
// loop was idle at that moment. Idleness is judged only after a round in which nothing ran.
bool EventLoop::RunUntilIdle(uint64_t limitMs) {
  const uint64_t startLoop = NowMs();
  const uint64_t startReal = RealNowMs();
  for (;;) {
    size_t ran = RunPosted();
    ran += RunDueTimers();
    ran += PollOnce(0);
    if (ran) continue;
    bool ioBusy = false;
    uint64_t nextForeground = UINT64_MAX;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_.exchange(false)) return IdleLocked();
      if (IdleLocked()) return true;
      ioBusy = busy_ > 0;
      for (const auto& entry : realQueue_) {
        // A foreground timer on real time needs real waiting, so it is treated like pending I/O.
        if (!timers_.at(entry.second).options.background) ioBusy = true;
      }
      for (const auto& [id, w] : watches_) {
        if (!w.background && w.events != 0) ioBusy = true;
      }
      for (const auto& entry : loopQueue_) {
        if (!timers_.at(entry.second).options.background) {
          // The queue is ordered by due time, so the first foreground entry is the next one.
          nextForeground = entry.first.first;
          break;
        }
      }
    }
    uint64_t realSpent = RealNowMs() - startReal;
    if (realSpent > limitMs) return false;
    if (clock_ == ClockKind::kManual && ioBusy && realSpent > ioLimitMs_) return false;
    // While I/O is pending the manual clock stands still, so simulated timeouts do not overtake
    // real I/O.
    if (clock_ == ClockKind::kManual && !ioBusy) {
      // Only timers are left: jump to the next foreground one, running the
      // background ones due on the way.
      if (nextForeground == UINT64_MAX) continue;  // a task posted meanwhile
      // Starting at 1000 with a limit of 5000, a timer due at 4000 is reached by advancing 3000,
      // while one due at 7000 returns false without moving the clock.
      if (nextForeground - startLoop > limitMs) return false;
      uint64_t now = NowMs();
      AdvanceBy(nextForeground > now ? nextForeground - now : 0);
      continue;
    }
    if (clock_ == ClockKind::kReal && NowMs() - startLoop > limitMs) return false;
    int wait;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wait = NextTimeoutMs(clock_ == ClockKind::kManual ? 50 : 1000);
    }
    // The wait is capped above so that the limits are tested again regularly even if no event
    // arrives.
    PollOnce(wait);
  }
}

void EventLoop::AdvanceBy(uint64_t ms) {
  if (clock_ == ClockKind::kReal) {
    uint64_t end = RealNowMs() + ms;
    for (;;) {
      uint64_t now = RealNowMs();
      RunPosted();
      RunDueTimers();
      // The time was read before this pass, so the loop ends only after a pass that began at or
      // past the end, and timers due by then get their turn.
      if (now >= end) break;
      int wait;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        wait = NextTimeoutMs(static_cast<int>(std::min<uint64_t>(end - now, 1u << 30)));
      }
      PollOnce(wait);
    }
    PollOnce(0);
    return;
  }
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = manualNow_ + ms;
  }
  for (;;) {
    size_t ran = RunPosted();
    ran += RunDueTimers();
    ran += PollOnce(0);
    if (ran) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loopQueue_.empty() && loopQueue_.begin()->first.first <= target) {
      // The clock moves from one due time to the next, so each callback sees its own time.
      // Advancing by 100 from 0 with a period of 40 stops at 40, 80 and 100. The max keeps an
      // overdue timer from turning the clock back.
      manualNow_ = std::max(manualNow_, loopQueue_.begin()->first.first);
      continue;
    }
    manualNow_ = target;
    // Another thread may have posted work since the last pass; if so, go round once more at the
    // target time.
    if (!HasDueWorkLocked()) break;
  }
}

void EventLoop::Shutdown() {
  // Destroying a task or callback may add new work, so the emptying is repeated until nothing is
  // left, at most 100 times in case each round adds more.
  for (int round = 0; round < 100; ++round) {
    std::map<TimerId, Timer> timers;
    std::vector<Task> posted;
    std::map<WatchId, Watch> watches;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (timers_.empty() && posted_.empty() && watches_.empty()) return;
      timers.swap(timers_);
      posted.swap(posted_);
      watches.swap(watches_);
      loopQueue_.clear();
      realQueue_.clear();
      foregroundTimers_ = 0;
    }
    // Destroyed here, outside the lock: what they hold may call back in.
  }
}

}  // namespace devhost
