// The host's callback thread: one queue of due work on a clock of its own
// (time moves to the next entry at once, so the plug-in's pacing costs no
// real time), and the scheduler the plug-in schedules its callbacks on.
#pragma once

#include <functional>
#include <vector>

#include "Object.h"

namespace docshost {

class EventLoop {
 public:
  // Host work (a notification, bytes arriving) after delayMs.
  void Post(uint32_t delayMs, std::function<void()> work);
  // A plug-in callback; 0 on failure.
  uint32_t Schedule(IQXCallback* callback, uint32_t delayMs);
  bool Cancel(uint32_t handle);
  // Runs the earliest entry; false when none is left.
  bool RunOne();
  size_t Pending() const { return entries_.size(); }
  size_t PendingCallbacks() const;
  uint64_t Now() const { return now_; }
  // Drops every entry, releasing what it held; nothing runs.
  void Shutdown();
  bool InDelivery() const { return delivering_; }

 private:
  struct Entry {
    uint64_t due;
    uint64_t seq;
    uint32_t handle;
    ComPtr<IQXCallback> callback;
    std::function<void()> work;
  };
  std::vector<Entry> entries_;
  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  uint32_t handles_ = 0;
  bool delivering_ = false;
};

class Scheduler : public Object<Scheduler, IQXEventScheduler> {
 public:
  explicit Scheduler(EventLoop* loop) : Object("Scheduler"), loop_(loop) {}
  void* Face(const QXGUID& iid);
  uint32_t QXCALL ScheduleAfter(IQXCallback* callback, uint32_t delayMs) override;
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Cancel(uint32_t handle) override;

 private:
  EventLoop* loop_;
};

}  // namespace docshost
