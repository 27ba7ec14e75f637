// SimClock: the one simulated clock of a fleet and its event queue. It is
// the host scheduler every simulated host's requestor is given
// (IQXCallbackScheduler semantics: one reference on a callback until it has
// run or is cancelled) and it carries the simulation's own events (a reply
// reaching a host, work arriving, the service changing).
//
// Time is whole milliseconds from 0. Events due at the same millisecond run
// in the order they were added, as on the development host's loop.
#pragma once

#include <cstdint>
#include <queue>
#include <vector>

#include "host/Host.h"

namespace fleet {

class SimClock {
 public:
  enum Kind : uint32_t { kDispatch, kReply, kWork, kTimeline };
  struct Event {
    uint64_t due;
    uint64_t seq;
    uint32_t kind;
    uint32_t a;  // kDispatch: slot; others: the caller's
    uint64_t b;  // kDispatch: generation; others: the caller's
  };

  SimClock() = default;
  ~SimClock();
  SimClock(const SimClock&) = delete;
  SimClock& operator=(const SimClock&) = delete;

  uint64_t Now() const { return now_; }

  // A simulation event due at due (never before now).
  void At(uint64_t due, uint32_t kind, uint32_t a, uint64_t b);

  // The scheduler: a non-zero handle, 0 for a null callback.
  uint32_t ScheduleAfter(IQXCallback* callback, uint32_t delayMs);
  // Drops a pending entry and its reference; unknown or finished handles
  // are harmless.
  void Cancel(uint32_t handle);
  // Callbacks waiting to run.
  size_t PendingCallbacks() const { return pendingCallbacks_; }

  // The next event due at or before limit: moves the clock to it and
  // returns it; a dispatch's callback is handed over (with the scheduler's
  // reference) in callback. False, the clock left where it is, when
  // nothing is due by then.
  bool Next(uint64_t limit, Event& event, IQXCallback*& callback);

  // Drops every pending callback (their references too).
  void Shutdown();

 private:
  struct Later {
    bool operator()(const Event& x, const Event& y) const {
      return x.due != y.due ? x.due > y.due : x.seq > y.seq;
    }
  };
  struct Slot {
    IQXCallback* callback = nullptr;
    uint32_t generation = 0;
  };
  static constexpr uint32_t kSlotBits = 22;
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;

  // The bits of a slot's generation that a handle carries.
  static uint32_t HandleGeneration(uint32_t generation) {
    return generation & ((1u << (32 - kSlotBits)) - 1);
  }
  // Frees a slot that holds a callback (a new generation, back on the free
  // list) and hands over its callback with the scheduler's reference.
  IQXCallback* TakeSlot(uint32_t slot);

  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, Later> queue_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  size_t pendingCallbacks_ = 0;
};

}  // namespace fleet
