/*
 * Runs callbacks once after a scaled delay, using timers of the shared event loop. ScheduleAfter
 * stores an entry under a handle, and the timer carries only that handle back to Fire. Whichever
 * of Fire, Cancel and Shutdown removes the entry first under mutex_ owns the callback, so the
 * others find nothing to do. Callbacks are run and released outside the lock, because they may
 * call back into the scheduler.
 */
#include "devhost/Scheduler.h"

#include <cmath>

#include "devhost/Log.h"

namespace devhost {

// A scale that is zero, negative or NaN fails the comparison and becomes 1.0.
Scheduler::Scheduler(EventLoop& loop, Logger& log, double timeScale)
    : loop_(loop), log_(log), scale_(timeScale > 0 ? timeScale : 1.0) {}

Scheduler::~Scheduler() {
  Shutdown();
}

void Scheduler::SetTimeScale(double scale) {
  scale_ = scale > 0 ? scale : 1.0;
}

uint64_t Scheduler::ScaledDelay(uint32_t delayMs) const {
  if (scale_ == 1.0) return delayMs;
  // Rounds to the nearest millisecond: at scale 0.01, 1500 becomes 15 and 40 becomes 0.
  return static_cast<uint64_t>(std::llround(static_cast<double>(delayMs) * scale_));
}

uint32_t Scheduler::ScheduleAfter(IQXCallback* callback, uint32_t delayMs) {
  if (!callback) {
    log_.Log("scheduler: ScheduleAfter with a null callback");
    return 0;
  }
  // Declared before the lock, so on the shut-down return the reference is dropped after the mutex
  // is released.
  ComPtr<IQXCallback> held = ComPtr<IQXCallback>::Share(callback);
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return 0;
  uint32_t handle;
  // After the counter wraps, low handles may still be pending; the loop skips those, and 0 stays
  // reserved for failure.
  do {
    handle = nextHandle_++;
    if (nextHandle_ == 0) nextHandle_ = 1;
  } while (handle == 0 || entries_.count(handle));
  // The timer is added while mutex_ is held, so Fire cannot look for the handle before its entry
  // is stored.
  EventLoop::TimerId timer = loop_.AddTimer(ScaledDelay(delayMs), [this, handle] { Fire(handle); });
  entries_.emplace(handle, Entry{timer, std::move(held)});
  ++scheduled_;
  return handle;
}

void Scheduler::Fire(uint32_t handle) {
  ComPtr<IQXCallback> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return;
    callback = std::move(it->second.callback);
    entries_.erase(it);  // finished: a Cancel from inside Run is harmless
  }
  callback->Run();
  // The scheduler's reference goes here, after Run.
}

HRESULT Scheduler::Cancel(uint32_t handle) {
  ComPtr<IQXCallback> callback;
  EventLoop::TimerId timer = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return QX_S_OK;
    callback = std::move(it->second.callback);
    timer = it->second.timer;
    entries_.erase(it);
  }
  // If the timer is already firing, Fire finds no entry and returns without running the callback.
  loop_.CancelTimer(timer);
  return QX_S_OK;  // the reference is dropped outside the lock
}

size_t Scheduler::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void Scheduler::Shutdown() {
  // Releasing a callback may run plug-in code that cancels or schedules more.
  for (int round = 0; round < 100; ++round) {
    std::map<uint32_t, Entry> entries;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set before the entries are taken out, so a callback's release cannot add new ones and the
      // next round finds the map empty.
      shutDown_ = true;
      if (entries_.empty()) return;
      entries.swap(entries_);
    }
    for (auto& [handle, entry] : entries) loop_.CancelTimer(entry.timer);
    entries.clear();
  }
}

}  // namespace devhost
