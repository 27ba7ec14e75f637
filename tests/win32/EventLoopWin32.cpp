// The event loop's wait for the Win32 test host. The loop itself (timers on
// both clocks, posted tasks, after-callback hooks, RunUntilIdle, AdvanceBy)
// is the development host's portable devhost/EventLoop.cpp; only the wait is
// this platform's. There is no I/O to wait for (the socket HTTP file system
// does its exchange inside a delivery) and nothing to wake a sleeping loop
// (the test host posts only from its own thread), so the wait is a Sleep,
// cut to short naps so that a Stop from elsewhere is still seen soon.
#include <windows.h>

#include "devhost/EventLoop.h"

namespace devhost {

EventLoop::EventLoop(ClockKind clock) : clock_(clock) {}

EventLoop::~EventLoop() {
  Shutdown();
}

void EventLoop::Wake() {}

void EventLoop::DrainWake() {}

// Descriptor watches are kept by the portable part but never reported here.
size_t EventLoop::PollOnce(int timeoutMs) {
  if (timeoutMs < 0 || timeoutMs > 100) timeoutMs = 100;
  if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
  return 0;
}

}  // namespace devhost
