// The scheduler behind IQXCallbackScheduler and IQXEventScheduler (one timer
// queue, the loop's). Handles are non-zero 32-bit numbers. The scheduler
// holds one reference on a callback until it has called Run once, or until
// the entry is cancelled or the scheduler shuts down. Every delay the
// plug-in gives is multiplied by the time scale (e.g. 0.01 for a fast run).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "devhost/EventLoop.h"
#include "host/Host.h"

namespace devhost {

class Logger;

class Scheduler {
 public:
  Scheduler(EventLoop& loop, Logger& log, double timeScale = 1.0);
  ~Scheduler();

  // 0 on failure (null callback, shut down).
  uint32_t ScheduleAfter(IQXCallback* callback, uint32_t delayMs);
  // Harmless for unknown or finished handles (S_OK either way).
  HRESULT Cancel(uint32_t handle);

  void SetTimeScale(double scale);
  double TimeScale() const { return scale_; }
  uint64_t ScaledDelay(uint32_t delayMs) const;
  size_t Pending() const;
  // Drops every pending entry without running it and refuses new ones.
  void Shutdown();
  // Entries scheduled so far (tests).
  uint64_t Scheduled() const { return scheduled_; }

 private:
  struct Entry {
    EventLoop::TimerId timer;
    ComPtr<IQXCallback> callback;
  };
  void Fire(uint32_t handle);

  EventLoop& loop_;
  Logger& log_;
  double scale_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Entry> entries_;
  uint32_t nextHandle_ = 1;
  bool shutDown_ = false;
  uint64_t scheduled_ = 0;
};

}  // namespace devhost
