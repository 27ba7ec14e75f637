// The event loop, its clocks and the schedulers of the host context.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "TestCallbacks.h"
#include "devhost/EventLoop.h"
#include "devhost/HostContext.h"
#include "devhost/testing/DevHostFixture.h"

using devhost::ClockKind;
using devhost::EventLoop;
using devhost_test::MakeCallback;

namespace {

// Checks the order, timing and ownership rules of the event loop and of the host schedulers that
// run on it. Fixture tests schedule through Host() and then move Loop(); the plain tests build an
// EventLoop of their own. Most use the manual clock, which stands still until AdvanceBy or
// RunUntilIdle moves it, so due times can be checked to the millisecond. Tests on real time check
// only lower bounds and orders that hold however slowly the process runs.
class SchedulerTest : public devhost::testing::DevHostFixture {
 protected:
  IQXCallbackScheduler* Scheduler() { return &Host(); }
};

}  // namespace

TEST_F(SchedulerTest, CallbacksDueAtTheSameTimeRunInSchedulingOrder) {
  std::vector<std::string> log;
  auto a = MakeCallback(&log, "a"), b = MakeCallback(&log, "b"), c = MakeCallback(&log, "c"),
       d = MakeCallback(&log, "d");
  Scheduler()->ScheduleAfter(a.Get(), 10);
  Scheduler()->ScheduleAfter(b.Get(), 0);
  // The clock goes to 5 and b, due at 0, runs. Delays given after this count from 5.
  Loop().AdvanceBy(5);
  Scheduler()->ScheduleAfter(c.Get(), 5);  // due at 10, like a, but scheduled later
  Scheduler()->ScheduleAfter(d.Get(), 4);  // due at 9
  Loop().AdvanceBy(5);
  // Due time decides first, so d at 9 comes before a and c at 10; the tie between those two goes
  // to the one scheduled earlier.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "d", "a", "c"}));
}

TEST_F(SchedulerTest, NothingRunsInsideScheduleAfter) {
  std::vector<std::string> log;
  auto a = MakeCallback(&log, "a");
  // Even a delay of 0 only queues the callback, so the caller has its handle before Run can
  // happen.
  uint32_t handle = Scheduler()->ScheduleAfter(a.Get(), 0);
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(log.empty());
  Loop().RunOnce();
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

TEST_F(SchedulerTest, HoldsOneReferenceUntilRunThenLetsGo) {
  auto a = MakeCallback(nullptr, "a");
  // The count is measured, not assumed to be 1, so the checks below speak only of what the
  // scheduler adds.
  int32_t alone = a->RefCount();
  uint32_t handle = Scheduler()->ScheduleAfter(a.Get(), 20);
  EXPECT_EQ(a->RefCount(), alone + 1);
  // One millisecond short of the delay of 20; the next step of 1 reaches it exactly.
  Loop().AdvanceBy(19);
  EXPECT_EQ(a->runs, 0);
  Loop().AdvanceBy(1);
  EXPECT_EQ(a->runs, 1);
  EXPECT_EQ(a->RefCount(), alone) << "the reference goes after Run";
  Loop().AdvanceBy(1000);
  EXPECT_EQ(a->runs, 1) << "Run is called once";
  EXPECT_EQ(Scheduler()->Cancel(handle), QX_S_OK) << "cancel of a finished handle is harmless";
}

TEST_F(SchedulerTest, CancelRemovesTheEntryAndDropsItsReference) {
  auto a = MakeCallback(nullptr, "a");
  int32_t alone = a->RefCount();
  uint32_t handle = Scheduler()->ScheduleAfter(a.Get(), 20);
  EXPECT_EQ(Scheduler()->Cancel(handle), QX_S_OK);
  // The reference goes during Cancel itself, not when the entry would have come due.
  EXPECT_EQ(a->RefCount(), alone);
  Loop().AdvanceBy(100);
  EXPECT_EQ(a->runs, 0);
  // A handle cancelled before, the zero handle and a number that was not given out all get the
  // same answer, so callers need not track whether an entry is still pending.
  EXPECT_EQ(Scheduler()->Cancel(handle), QX_S_OK);
  EXPECT_EQ(Scheduler()->Cancel(0), QX_S_OK);
  EXPECT_EQ(Scheduler()->Cancel(0xDEADBEEF), QX_S_OK);
}

TEST_F(SchedulerTest, CancelFromInsideRunAndRescheduleFromRun) {
  std::vector<std::string> log;
  auto a = MakeCallback(&log, "a");
  auto b = MakeCallback(&log, "b");
  // Both handles exist before the hook is set, as the hook captures them by reference and reads
  // them when a runs.
  uint32_t bHandle = 0;
  uint32_t aHandle = Scheduler()->ScheduleAfter(a.Get(), 10);
  bHandle = Scheduler()->ScheduleAfter(b.Get(), 10);
  a->onRun = [&] {
    Scheduler()->Cancel(aHandle);  // its own, finished handle
    // At time 10 both entries are due, but b is still cancellable until its own delivery starts.
    Scheduler()->Cancel(bHandle);  // due at the same time, not yet run
    Scheduler()->ScheduleAfter(a.Get(), 0);
    a->onRun = nullptr;
  };
  Loop().AdvanceBy(10);
  // The second "a" comes from the entry added with delay 0 inside Run: it is due at 10 as well, so
  // the same AdvanceBy delivers it. The hook is gone by then, so nothing more is scheduled.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a"}));
}

TEST_F(SchedulerTest, HandlesAreNonZeroAndDistinct) {
  auto a = MakeCallback(nullptr, "a");
  std::set<uint32_t> handles;
  for (int i = 0; i < 50; ++i) {
    // Scheduling one callback repeatedly makes separate entries, each with its own handle and its
    // own run.
    uint32_t h = Scheduler()->ScheduleAfter(a.Get(), 5);
    EXPECT_NE(h, 0u);
    handles.insert(h);
  }
  EXPECT_EQ(handles.size(), 50u);
  // A null callback gets the failure value 0 and adds no entry, so the count of runs below stays
  // at 50.
  EXPECT_EQ(Scheduler()->ScheduleAfter(nullptr, 5), 0u);
  Loop().RunUntilIdle();
  EXPECT_EQ(a->runs, 50);
}

TEST_F(SchedulerTest, ShutdownReleasesPendingCallbacksWithoutRunningThem) {
  auto a = MakeCallback(nullptr, "a");
  int32_t alone = a->RefCount();
  Scheduler()->ScheduleAfter(a.Get(), 1000);
  Scheduler()->ScheduleAfter(a.Get(), 2000);
  // Two pending entries of one callback hold two references, one each.
  EXPECT_EQ(a->RefCount(), alone + 2);
  // Lets both go at once, long before their due times of 1000 and 2000.
  Host().Shutdown();
  EXPECT_EQ(a->RefCount(), alone);
  EXPECT_EQ(a->runs, 0);
  EXPECT_EQ(Scheduler()->ScheduleAfter(a.Get(), 1), 0u) << "no entries after shutdown";
}

TEST_F(SchedulerTest, EventSchedulerSharesTheQueue) {
  std::vector<std::string> log;
  ComPtr<IQXEventScheduler> events;
  ASSERT_EQ(Context()->QueryInterface(IQXEventScheduler::iid, events.PutVoid()), QX_S_OK);
  auto a = MakeCallback(&log, "callback"), b = MakeCallback(&log, "event");
  Scheduler()->ScheduleAfter(a.Get(), 3);
  // Both are due at 3, so the log order shows one common queue; two separate queues would have no
  // scheduling order between them.
  uint32_t h = events->ScheduleAfter(b.Get(), 3);
  Loop().AdvanceBy(3);
  EXPECT_EQ(log, (std::vector<std::string>{"callback", "event"}));
  // The handle came from the other interface and its event has already run; Cancel accepts it all
  // the same.
  EXPECT_EQ(Scheduler()->Cancel(h), QX_S_OK);
}

class ScaledSchedulerTest : public SchedulerTest {
 protected:
  // Only the delays shrink, not the clock: the test below still advances in plain milliseconds,
  // 599 and then 1, to reach 60000 * 0.01 = 600.
  void ConfigureHost(devhost::HostConfig& config) override { config.timeScale = 0.01; }
};

TEST_F(ScaledSchedulerTest, EveryDelayIsScaled) {
  auto a = MakeCallback(nullptr, "a");
  Scheduler()->ScheduleAfter(a.Get(), 60000);  // one minute becomes 600 ms
  Loop().AdvanceBy(599);
  EXPECT_EQ(a->runs, 0);
  Loop().AdvanceBy(1);
  EXPECT_EQ(a->runs, 1);
}

TEST(ManualClock, AdvanceRunsWhatFallsDueAndMovesTheClockInSteps) {
  EventLoop loop(ClockKind::kManual);
  std::vector<uint64_t> seen;
  loop.AddTimer(10, [&] { seen.push_back(loop.NowMs()); });
  loop.AddTimer(30, [&] {
    seen.push_back(loop.NowMs());
    loop.AddTimer(5, [&] { seen.push_back(loop.NowMs()); });  // due at 35
  });
  loop.AddTimer(50, [&] { seen.push_back(loop.NowMs()); });
  // The clock stops at each due time on the way, so the callbacks read 10, 30 and 35, not 40. The
  // timer added at 30 falls due inside the window and runs in the same call.
  loop.AdvanceBy(40);
  EXPECT_EQ(seen, (std::vector<uint64_t>{10, 30, 35}));
  EXPECT_EQ(loop.NowMs(), 40u);
  // The timer due at 50 is still pending.
  EXPECT_FALSE(loop.Idle());
  EXPECT_TRUE(loop.RunUntilIdle());
  EXPECT_EQ(seen.back(), 50u);
  EXPECT_EQ(loop.NowMs(), 50u) << "RunUntilIdle jumps to the last timer, no further";
}

TEST(ManualClock, BackgroundSourcesDoNotKeepTheLoopBusy) {
  EventLoop loop(ClockKind::kManual);
  int polls = 0, work = 0;
  loop.AddBackground(100, [&] { ++polls; });
  loop.AddTimer(450, [&] { ++work; });
  // The work timer at 450 is what moves the clock; the polls at 100, 200, 300 and 400 run on the
  // way. After it only the background source is left, which counts as idle.
  EXPECT_TRUE(loop.RunUntilIdle());
  EXPECT_EQ(work, 1);
  EXPECT_EQ(polls, 4) << "the polls due on the way ran";
  EXPECT_TRUE(loop.Idle());
  // From 450 to 550, which passes the poll due at 500.
  loop.AdvanceBy(100);
  EXPECT_EQ(polls, 5);
}

TEST(ManualClock, RunUntilIdleGivesUpAtItsLimit) {
  EventLoop loop(ClockKind::kManual);
  // Each run adds the next timer, so one is always pending and the loop cannot become idle by
  // itself.
  std::function<void()> again = [&] { loop.AddTimer(1000, again); };
  loop.AddTimer(1000, again);
  EXPECT_FALSE(loop.RunUntilIdle(60000));
  // The clock may not run past the limit either.
  EXPECT_LE(loop.NowMs(), 60000u);
  loop.Shutdown();
}

TEST(EventLoop, AfterCallbackHooksRunAfterEachDelivery) {
  EventLoop loop(ClockKind::kManual);
  std::vector<std::string> log;
  int hook = loop.AddAfterCallbackHook([&] { log.push_back("commit"); });
  loop.AddTimer(0, [&] { log.push_back("t1"); });
  loop.AddTimer(0, [&] { log.push_back("t2"); });
  // Posted last, yet it is delivered ahead of the two timers that are already due.
  loop.Post([&] { log.push_back("p"); });
  loop.RunUntilIdle();
  // The hook follows each single delivery, posted task and timer alike, not each turn of the loop.
  EXPECT_EQ(log, (std::vector<std::string>{"p", "commit", "t1", "commit", "t2", "commit"}));
  loop.RemoveAfterCallbackHook(hook);
  loop.Post([&] { log.push_back("p2"); });
  loop.RunOnce();
  // With the hook removed, no "commit" follows the task.
  EXPECT_EQ(log.back(), "p2");
}

TEST(EventLoop, CancelOfUnknownOrFinishedTimersIsHarmless) {
  EventLoop loop(ClockKind::kManual);
  int runs = 0;
  EventLoop::TimerId id = loop.AddTimer(5, [&] { ++runs; });
  EXPECT_NE(id, 0u);
  loop.AdvanceBy(5);
  // CancelTimer tells whether it removed something: false for a timer that has run and for 0, true
  // for one still pending.
  EXPECT_FALSE(loop.CancelTimer(id));
  EXPECT_FALSE(loop.CancelTimer(0));
  EventLoop::TimerId other = loop.AddTimer(5, [&] { ++runs; });
  EXPECT_TRUE(loop.CancelTimer(other));
  loop.AdvanceBy(10);
  EXPECT_EQ(runs, 1);
}

TEST(EventLoop, TasksPostedFromAnotherThreadWakeARealLoop) {
  EventLoop loop(ClockKind::kReal);
  // Written by the task and read after Run returns. Both happen on this thread, so no lock is
  // needed.
  std::thread::id ranOn;
  // The post may come before or after Run starts to wait; the task must be delivered in both
  // cases.
  std::thread poster([&] {
    loop.Post([&] {
      ranOn = std::this_thread::get_id();
      loop.Stop();
    });
  });
  loop.Run();  // returns once the posted task stopped it
  // A std::thread destroyed while still joinable ends the process.
  poster.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "the loop's thread runs every delivery";
}

TEST(EventLoop, FdWatchesDeliverReadinessAndStopAfterUnwatch) {
  EventLoop loop(ClockKind::kManual);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  // Declared ahead of the call because the callback needs its own id, which WatchFd returns only
  // after the lambda is made.
  EventLoop::WatchId id = 0;
  id = loop.WatchFd(fds[0], POLLIN, [&](int fd, short revents) {
    EXPECT_TRUE(revents & POLLIN);
    char buf[16];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    // The watch removes itself during its own delivery; with no foreground watch left,
    // RunUntilIdle can return.
    loop.UnwatchFd(id);
  });
  EXPECT_FALSE(loop.Idle()) << "a foreground watch keeps the loop busy";
  ASSERT_EQ(write(fds[1], "hi", 2), 2);
  EXPECT_TRUE(loop.RunUntilIdle(5000));
  EXPECT_EQ(got, "hi");
  // The pipe is readable again, but nobody watches it, so the text must stay unread.
  ASSERT_EQ(write(fds[1], "again", 5), 5);
  loop.RunOnce();
  EXPECT_EQ(got, "hi");
  close(fds[0]);
  close(fds[1]);
}

// The timer that the manual clock must leave alone is an hour off on the real
// clock as well: one due in a few milliseconds would fall due during any
// pause of this process before AdvanceBy looks at it.
TEST(EventLoop, RealTimeTimersOfAManualLoopFollowTheMonotonicClock) {
  using std::chrono::steady_clock;
  EventLoop loop(ClockKind::kManual);
  devhost::TimerOptions options;
  options.realTime = true;
  bool farFired = false, nearFired = false;
  const EventLoop::TimerId far = loop.AddTimer(
      3600 * 1000, [&] { farFired = true; }, options);
  // A day on the manual clock against a timer one hour away: were the timer tied to that clock, it
  // would fire here.
  loop.AdvanceBy(24ull * 3600 * 1000);
  EXPECT_FALSE(farFired) << "the manual clock does not move real-time timers";
  EXPECT_TRUE(loop.CancelTimer(far)) << "still pending";

  // Taken before the timer is added, so the measured span covers the whole delay.
  const steady_clock::time_point added = steady_clock::now();
  loop.AddTimer(
      20, [&] { nearFired = true; }, options);
  EXPECT_TRUE(loop.RunUntilIdle(5000));
  EXPECT_TRUE(nearFired);
  // Milliseconds are whole on the loop's clock: 20 of them may be 19.x.
  EXPECT_GE(steady_clock::now() - added, std::chrono::milliseconds(19))
      << "RunUntilIdle waits for a real-time timer on the real clock";
}

TEST(EventLoop, ShutdownDropsWhatTheTasksHold) {
  EventLoop loop(ClockKind::kManual);
  auto held = std::make_shared<int>(1);
  loop.AddTimer(10, [held] {});
  loop.Post([held] {});
  loop.AddBackground(5, [held] {});
  // Four owners: the local pointer and the copies captured by the timer, the posted task and the
  // background source.
  EXPECT_EQ(held.use_count(), 4);
  loop.Shutdown();
  // Shutdown destroys the tasks themselves, so their captures are released although none of them
  // ran.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(loop.Idle());
}

TEST(EventLoopDeathTest, RunningTheLoopInsideADeliveryAborts) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The block runs in a child process, so the abort does not end this one; the text must match
  // what the child writes to stderr.
  EXPECT_DEATH(
      {
        EventLoop loop(ClockKind::kManual);
        loop.AddTimer(0, [&] {
          // Gives the nested RunOnce something to deliver.
          loop.Post([] {});
          loop.RunOnce();
        });
        loop.RunOnce();
      },
      "deliveries must not nest");
}

// A real loop waits on the monotonic clock: no timer runs before its delay
// has passed since it was added, RunUntilIdle returns once every foreground
// timer has run (also one added from a delivery), and a periodic background
// source does not keep it busy. Only orders that hold whatever the scheduling
// delays are checked here; that a timer added later but due earlier runs
// first is the manual clock's to show (CallbacksDueAtTheSameTimeRunInSchedulingOrder).
TEST(EventLoop, ARealLoopWaitsForItsTimersUntilIdle) {
  EventLoop loop(ClockKind::kReal);
  struct Run {
    int timer;
    uint64_t addedMs, delayMs, ranMs;
  };
  std::vector<Run> runs;
  auto add = [&](int timer, uint64_t delayMs, std::function<void()> then) {
    // Read before AddTimer, so the loop cannot have started counting earlier than this and the
    // check for early runs stays fair.
    const uint64_t addedMs = loop.NowMs();
    // The parameters of add are gone when the timer runs, so they are captured by value; only the
    // longer-lived runs and loop go by reference.
    loop.AddTimer(delayMs, [&, timer, addedMs, delayMs, then] {
      runs.push_back({timer, addedMs, delayMs, loop.NowMs()});
      if (then) then();
    });
  };
  // Timer 3 is added from inside a delivery, so RunUntilIdle must also wait for work that did not
  // exist when it was called.
  add(1, 5, [&] { add(3, 20, nullptr); });
  add(2, 10, nullptr);  // added after 1 and due later, so it runs after 1
  loop.AddBackground(1, [] {});
  EXPECT_TRUE(loop.RunUntilIdle(10000));
  // Stops the test here if a timer is missing, as runs[0] is read next.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].timer, 1);
  for (const Run& r : runs) {
    EXPECT_GE(r.ranMs, r.addedMs + r.delayMs) << "timer " << r.timer << " ran early";
  }
  EXPECT_EQ(loop.PendingTimers(), 0u);
  EXPECT_EQ(loop.PendingTimers(true), 1u) << "the background source is still there";
  loop.Shutdown();
}

TEST(EventLoop, BackgroundWatchesAndBusyHolds) {
  EventLoop loop(ClockKind::kManual);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EventLoop::WatchId w = loop.WatchFd(
      fds[0], POLLIN, [](int, short) {}, true);
  EXPECT_TRUE(loop.Idle()) << "a background watch does not count";
  // A hold counts as pending work although there is no timer, task or foreground watch behind it.
  loop.HoldBusy();
  EXPECT_FALSE(loop.Idle());
  // The posted task gives up the hold from inside the loop, after which RunUntilIdle finds nothing
  // more to wait for.
  loop.Post([&] { loop.ReleaseBusy(); });
  EXPECT_TRUE(loop.RunUntilIdle(5000));
  loop.UnwatchFd(w);
  close(fds[0]);
  close(fds[1]);
}

TEST(ManualClock, RunUntilIdleGivesUpOnIoThatNeverEnds) {
  EventLoop loop(ClockKind::kManual);
  loop.HoldBusy();  // an exchange that never completes
  // Nothing releases the hold and no timer is there to move the clock, so this limit is set to
  // bound the wait.
  loop.SetIoWaitLimit(50);
  EXPECT_FALSE(loop.RunUntilIdle(1000));
}
