/*
 * Keeps simulated time by jumping to the due time of each event taken from a queue. Callbacks sit
 * in reusable slots, and a queued dispatch entry carries its slot's generation. Cancel empties the
 * slot but leaves the entry queued, and Next skips it when the slot is empty or its generation has
 * moved on.
 */
#include "bench/fleet/SimClock.h"

#include <cstdio>
#include <cstdlib>

namespace fleet {

SimClock::~SimClock() {
  Shutdown();
}

// A due time already past becomes now_, so Next cannot turn the clock back.
void SimClock::At(uint64_t due, uint32_t kind, uint32_t a, uint64_t b) {
  queue_.push(Event{due < now_ ? now_ : due, seq_++, kind, a, b});
}

uint32_t SimClock::ScheduleAfter(IQXCallback* callback, uint32_t delayMs) {
  if (!callback) return 0;
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    // slot + 1 must fit in the handle's low bits; 0 there means no callback.
    if (slot >= kSlotMask) {
      std::fputs("fleet: more pending callbacks than the clock can hold\n", stderr);
      std::abort();
    }
    slots_.push_back(Slot{});
  }
  callback->AddRef();
  Slot& s = slots_[slot];
  s.callback = callback;
  ++pendingCallbacks_;
  At(now_ + delayMs, kDispatch, slot, s.generation);
  // The generation's low bits make a handle of a reused slot a new number.
  return (HandleGeneration(s.generation) << kSlotBits) | (slot + 1);
}

void SimClock::Cancel(uint32_t handle) {
  const uint32_t low = handle & kSlotMask;
  if (low == 0 || low > slots_.size()) return;
  const uint32_t slot = low - 1;
  const Slot& s = slots_[slot];
  if (!s.callback || HandleGeneration(s.generation) != handle >> kSlotBits) return;
  TakeSlot(slot)->Release();
}

bool SimClock::Next(uint64_t limit, Event& event, IQXCallback*& callback) {
  callback = nullptr;
  while (!queue_.empty()) {
    const Event& top = queue_.top();
    if (top.due > limit) break;
    event = top;
    queue_.pop();
    now_ = event.due;
    if (event.kind != kDispatch) return true;
    Slot& s = slots_[event.a];
    // A cancelled entry (its slot freed, perhaps taken again since).
    if (!s.callback || s.generation != event.b) continue;
    callback = TakeSlot(event.a);
    return true;
  }
  return false;
}

// Passes the clock's reference to the caller, who must release it. Raising the generation makes
// the old queue entry stale before the slot is reused.
IQXCallback* SimClock::TakeSlot(uint32_t slot) {
  Slot& s = slots_[slot];
  IQXCallback* callback = s.callback;
  s.callback = nullptr;
  ++s.generation;
  freeSlots_.push_back(slot);
  --pendingCallbacks_;
  return callback;
}

void SimClock::Shutdown() {
  for (uint32_t slot = 0; slot < slots_.size(); ++slot) {
    if (slots_[slot].callback) TakeSlot(slot)->Release();
  }
  queue_ = {};
}

}  // namespace fleet
