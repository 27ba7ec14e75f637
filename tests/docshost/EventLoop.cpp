/*
 * Keeps due work in an unsorted vector and runs it one entry at a time, earliest first, on a clock
 * that jumps to each entry's due time. Host closures and plug-in callbacks share the queue, and
 * only callbacks carry a nonzero handle, which Cancel and PendingCallbacks go by. Scheduler
 * forwards to the loop through a raw pointer, so the loop must outlive it.
 */
#include "EventLoop.h"

#include <algorithm>

namespace docshost {

void EventLoop::Post(uint32_t delayMs, std::function<void()> work) {
  entries_.push_back({now_ + delayMs, seq_++, 0, nullptr, std::move(work)});
}

uint32_t EventLoop::Schedule(IQXCallback* callback, uint32_t delayMs) {
  if (!callback) return 0;
  const uint32_t handle = ++handles_;
  entries_.push_back({now_ + delayMs, seq_++, handle, ComPtr<IQXCallback>::Share(callback), {}});
  return handle;
}

bool EventLoop::Cancel(uint32_t handle) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (handle != 0 && it->handle == handle) {
      Entry gone = std::move(*it);
      entries_.erase(it);
      return true;  // gone releases its reference here, after the list is consistent
    }
  }
  return false;
}

size_t EventLoop::PendingCallbacks() const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.handle; }));
}

bool EventLoop::RunOne() {
  if (entries_.empty()) return false;
  // Ties on the due time go to the lower seq, so two entries due at 5 run in the order they were
  // queued.
  auto first =
      std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
  // Taken out of the vector before it runs, because the work may post, schedule or cancel and so
  // invalidate the iterator.
  Entry entry = std::move(*first);
  entries_.erase(first);
  now_ = std::max(now_, entry.due);
  delivering_ = true;
  if (entry.callback) {
    const HRESULT hr = entry.callback->Run();
    if (QX_FAILED(hr)) Note("a scheduled callback's Run failed");
  } else if (entry.work) {
    entry.work();
  }
  delivering_ = false;
  return true;
}

void EventLoop::Shutdown() {
  // Taken out first: a release below may call Cancel, which then finds
  // nothing.
  std::vector<Entry> dropped;
  dropped.swap(entries_);
  dropped.clear();
}

void* Scheduler::Face(const QXGUID& iid) {
  if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXCallbackScheduler>()) ||
      Is(iid, QXIidOf<IQXEventScheduler>())) {
    return static_cast<IQXEventScheduler*>(this);
  }
  Note("the scheduler was asked for " + IidName(iid));
  return nullptr;
}

uint32_t Scheduler::ScheduleAfter(IQXCallback* callback, uint32_t delayMs) {
  return loop_->Schedule(callback, delayMs);
}

// An unknown or already run handle still gets QX_S_OK.
HRESULT Scheduler::Cancel(uint32_t handle) {
  loop_->Cancel(handle);
  return QX_S_OK;
}

}  // namespace docshost
