// The development host's event loop: the one callback thread of the host.
//
// Whoever calls Run/RunOnce/RunUntilIdle/AdvanceBy is the callback thread.
// Everything it delivers (timers, posted tasks, fd notifications) runs one at
// a time on that thread, never inside another delivery (running the loop from
// inside a delivery aborts with a message); after each delivery the
// after-callback hooks run (the media database commits there).
//
// Clocks: kReal follows the monotonic clock; kManual only moves through
// AdvanceBy and RunUntilIdle, which run what falls due on the way. Timers made
// with TimerOptions::realTime always follow the monotonic clock (for the
// transport's own I/O time-outs), also on a manual loop.
//
// Idleness: the loop is idle when no posted task, no foreground timer, no
// foreground fd watch and no busy hold is left. Background timers (periodic
// polls) and background watches never keep it busy.
//
// Thread safety: Post and Stop may be called from any thread; the other calls
// are meant for the callback thread, but are safe from others too.
//
// EventLoop.cpp is portable; the wait for I/O and the wake-up (constructor,
// destructor, Wake, DrainWake, PollOnce) are the platform's: EventLoopPoll.cpp
// here, tests/win32/EventLoopWin32.cpp for the Win32 test host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace devhost {

enum class ClockKind { kReal, kManual };

struct TimerOptions {
  bool background = false;  // does not count for idleness
  bool realTime = false;    // follows the monotonic clock even on a manual loop
  uint64_t periodMs = 0;    // > 0: runs again every periodMs after the first run
};

class EventLoop {
 public:
  using TimerId = uint64_t;  // never 0
  using WatchId = uint64_t;  // never 0
  using Task = std::function<void()>;
  // revents as poll() reports them (POLLIN, POLLOUT, POLLERR, POLLHUP...).
  using FdCallback = std::function<void(int fd, short revents)>;

  explicit EventLoop(ClockKind clock = ClockKind::kReal);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  ClockKind Clock() const { return clock_; }
  // Milliseconds on the loop's clock (manual: starts at 0).
  uint64_t NowMs() const;

  // Timers: due delayMs after now; timers due at the same time run in the
  // order they were added.
  TimerId AddTimer(uint64_t delayMs, Task task, TimerOptions options = {});
  // A periodic background source (does not count for idleness).
  TimerId AddBackground(uint64_t periodMs, Task task);
  // True when a pending timer was removed; unknown or finished ids are fine.
  // The task is destroyed outside the loop's lock.
  bool CancelTimer(TimerId id);
  size_t PendingTimers(bool includeBackground = false) const;

  // Thread-safe: runs task on the callback thread, in posting order.
  void Post(Task task);

  // poll() watches. events: POLLIN / POLLOUT; 0 keeps the watch but asks for
  // nothing. The callback is not called after UnwatchFd returns.
  WatchId WatchFd(int fd, short events, FdCallback callback, bool background = false);
  bool ModifyFd(WatchId id, short events);
  bool UnwatchFd(WatchId id);

  // Busy holds keep the loop from being idle (e.g. an HTTP request in flight
  // whose sockets are not watched yet).
  void HoldBusy();
  void ReleaseBusy();

  // Hooks run after every delivery, in the order added.
  int AddAfterCallbackHook(Task hook);
  void RemoveAfterCallbackHook(int id);

  // One pass: posted tasks, due timers, then one poll() waiting at most
  // maxWaitMs (-1: until something happens; a manual loop never waits for
  // its own timers). Returns the number of deliveries.
  size_t RunOnce(int maxWaitMs = 0);
  // Runs until Stop() (a manual loop: until idle).
  void Run();
  // Thread-safe and async-signal-safe (an atomic store and a write).
  void Stop();
  // Runs until idle. A manual loop jumps its clock from timer to timer; a real
  // one waits for them. Gives up after limitMs on the loop's clock; a manual
  // loop also gives up after IoWaitLimit() of real time (a stuck exchange must
  // not hang a test). True when idle was reached.
  bool RunUntilIdle(uint64_t limitMs = 24ull * 3600 * 1000);
  void SetIoWaitLimit(uint64_t ms) { ioLimitMs_ = ms; }
  uint64_t IoWaitLimit() const { return ioLimitMs_; }
  bool Idle() const;
  // Manual clock: moves the clock forward by ms, running everything that
  // falls due on the way (also the I/O that is ready). A real loop runs for
  // ms of real time.
  void AdvanceBy(uint64_t ms);

  // Drops every timer, posted task and watch without running them; the
  // tasks (and what they hold) are destroyed outside the lock, repeatedly
  // until nothing new appears.
  void Shutdown();

  // Deliveries so far (tests, reports).
  uint64_t Deliveries() const { return deliveries_; }
  // True while a delivered callback runs (not the after-callback hooks
  // that follow it); meant for the callback thread.
  bool RunningCallback() const { return runningCallback_; }

 private:
  struct Timer {
    uint64_t due;
    uint64_t seq;
    TimerOptions options;
    std::shared_ptr<Task> task;
  };
  struct Watch {
    int fd;
    short events;
    bool background;
    std::shared_ptr<FdCallback> callback;
  };
  using Key = std::pair<uint64_t, uint64_t>;  // due, seq

  uint64_t RealNowMs() const;
  uint64_t ClockFor(const TimerOptions& options) const;
  void Deliver(const Task& task);
  size_t RunPosted();
  size_t RunDueTimers();
  size_t PollOnce(int timeoutMs);
  int NextTimeoutMs(int maxWaitMs) const;  // under lock
  bool IdleLocked() const;
  bool HasDueWorkLocked() const;
  void SnapshotHooksLocked();  // remakes hookList_ from hooks_
  void Wake();
  void WakeIfNeeded();
  void DrainWake();
  static thread_local const EventLoop* t_delivering;  // the loop delivering on this thread

  const ClockKind clock_;
  int wakeFd_ = -1;
  mutable std::mutex mutex_;
  uint64_t manualNow_ = 0;
  uint64_t nextTimerId_ = 1;
  uint64_t nextSeq_ = 1;
  uint64_t nextWatchId_ = 1;
  int nextHookId_ = 1;
  std::map<TimerId, Timer> timers_;
  std::set<std::pair<Key, TimerId>> loopQueue_;  // timers on the loop's clock
  std::set<std::pair<Key, TimerId>> realQueue_;  // realTime timers of a manual loop
  size_t foregroundTimers_ = 0;
  std::vector<Task> posted_;
  std::map<WatchId, Watch> watches_;
  std::vector<std::pair<int, Task>> hooks_;
  // What Deliver runs after each callback: a snapshot of hooks_, made again
  // when a hook is added or removed (not copied for every delivery).
  std::shared_ptr<const std::vector<Task>> hookList_;
  int busy_ = 0;
  std::atomic<bool> stop_{false};
  int depth_ = 0;  // deliveries in progress on the callback thread
  bool runningCallback_ = false;
  uint64_t ioLimitMs_ = 120000;
  uint64_t deliveries_ = 0;
};

}  // namespace devhost
