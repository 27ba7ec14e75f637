// The plug-in object against host services that are watched or that fail:
// the order in which it lets go of them, the scan callback's own entry, a
// requestor that cannot start, and a library iteration that breaks off.
#include <gtest/gtest.h>

#include "HostDoubles.h"
#include "PluginFixture.h"

namespace plugintest {
namespace {

constexpr int64_t kFar = INT64_MAX / 2;

class HostFaultsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    context_ = ComPtr<ContextProxy>::Adopt(devhost::NewObject<ContextProxy>(Context(), &log_));
    Factory().Register(CLSID_QXMediaDatabase, [this](void** out) -> HRESULT {
      ++databasesMade_;
      ComPtr<IQXMediaDatabase> inner =
          ComPtr<IQXMediaDatabase>::Adopt(devhost::mediadb::NewMediaDatabase(nullptr));
      *out = static_cast<IQXMediaDatabase*>(
          devhost::NewObject<DatabaseProxy>(inner.Get(), &log_, &faults_));
      return QX_S_OK;
    });
  }
  void TearDown() override {
    plugin_.Reset();
    context_.Reset();
    PluginTest::TearDown();
  }
  HRESULT AttachThroughProxy() {
    NewPlugin();
    return plugin_->AttachContext(context_.Get());
  }
  // The handle of the last entry the named scheduler proxy made, or 0.
  uint32_t LastScheduled(const std::string& scheduler) const {
    const std::string prefix = scheduler + " schedule ";
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if (it->rfind(prefix, 0) == 0)
        return static_cast<uint32_t>(std::stoul(it->substr(prefix.size())));
    }
    return 0;
  }

  EventLog log_;
  IterationFaults faults_;
  int databasesMade_ = 0;
  ComPtr<ContextProxy> context_;
};

TEST_F(HostFaultsTest, RequestorClosesBeforeTheServicesGoAndTheDatabaseIsClosedLast) {
  ASSERT_TRUE(MakeLibrary(1));
  AddFile(1, 1, 10.5, 20.5, 0, "In_Progress");  // queued by the start-up pass
  ASSERT_EQ(AttachThroughProxy(), QX_S_OK);
  Settle();
  Loop().AdvanceBy(10);  // the change-driven scans have run; the dispatch waits
  // The plug-in asked first (scheduler#1, factory#1), its requestor second.
  const uint32_t dispatch = LastScheduled("scheduler#2");
  ASSERT_NE(dispatch, 0u) << Joined(log_);

  log_.clear();
  context_.Reset();
  plugin_.Reset();

  const int requestorCancel = IndexOf(log_, "scheduler#2 cancel " + std::to_string(dispatch));
  const int requestorScheduler = IndexOf(log_, "scheduler#2 released");
  const int requestorFactory = IndexOf(log_, "factory#2 released");
  const int pluginScheduler = IndexOf(log_, "scheduler#1 released");
  const int pluginFactory = IndexOf(log_, "factory#1 released");
  const int close = IndexOf(log_, "database close");
  const int released = IndexOf(log_, "database released");
  SCOPED_TRACE(Joined(log_));
  for (int requestorEvent : {requestorCancel, requestorScheduler, requestorFactory}) {
    ASSERT_GE(requestorEvent, 0);
    for (int pluginEvent : {pluginScheduler, pluginFactory}) {
      ASSERT_GE(pluginEvent, 0);
      EXPECT_LT(requestorEvent, pluginEvent) << "the requestor must go while the services live";
    }
  }
  ASSERT_GE(close, 0) << "the database was released without Close";
  EXPECT_LT(pluginScheduler, close);
  EXPECT_LT(pluginFactory, close);
  EXPECT_LT(close, released);
}

TEST_F(HostFaultsTest, ScanDroppedByTheSchedulerCancelsItsEntry) {
  ASSERT_EQ(AttachThroughProxy(), QX_S_OK);
  ASSERT_TRUE(MakeLibrary(7));
  Settle();  // PropertyAdded: one scan scheduled through the plug-in's scheduler
  const uint32_t scan = LastScheduled("scheduler#1");
  ASSERT_NE(scan, 0u) << Joined(log_);
  // The scheduler lets go of the entry without running it.
  Schedule().Shutdown();
  EXPECT_NE(IndexOf(log_, "scheduler#1 cancel " + std::to_string(scan)), -1) << Joined(log_);
}

TEST_F(HostFaultsTest, RequestorThatCannotStartEndsAttachWithItsCode) {
  // The plug-in object gets the registry; its requestor's own query is refused.
  context_->registryAnswers = 1;
  EXPECT_EQ(AttachThroughProxy(), QX_E_FAIL);
  EXPECT_EQ(databasesMade_, 0) << "attach went on past the requestor";
}

// Libraries 0, 1 and 2, each with a file left "In_Progress" that a cache row
// answers once the start-up pass has queued it.
class StartupIterationTest : public HostFaultsTest {
 protected:
  void RunPass(int silentAt, int stuckAt) {
    for (int64_t lib = 0; lib < 3; ++lib) {
      ASSERT_TRUE(MakeLibrary(lib));
      AddFile(lib, 1, 10.5, 20.5, 0, "In_Progress");
      AddCacheRow(lib, 10.5, 20.5, "Cached", nullptr, kFar);
    }
    faults_.silentAt = silentAt;
    faults_.stuckAt = stuckAt;
    faults_.maxNext = 20;  // a bound for a pass that would not stop
    ASSERT_EQ(AttachThroughProxy(), QX_S_OK);
    Loop().AdvanceBy(5000);
  }
  void ExpectTakenUp(const std::vector<bool>& taken) {
    for (int64_t lib = 0; lib < 3; ++lib) {
      std::optional<FileState> file = Store()->ReadFile(lib, 1);
      ASSERT_TRUE(file);
      EXPECT_EQ(file->status, taken[lib] ? "Done" : "In_Progress") << "library " << lib;
      EXPECT_EQ(file->place, taken[lib] ? std::optional<std::string>("Cached") : std::nullopt)
          << "library " << lib;
    }
  }
};

TEST_F(StartupIterationTest, LibraryThatCannotTellItsIdIsPassedOver) {
  // Library 0 is first: its id would read as 0 if the failure were ignored.
  RunPass(/*silentAt=*/0, /*stuckAt=*/-1);
  EXPECT_EQ(faults_.nextCalls, 3);
  ExpectTakenUp({false, true, true});
}

TEST_F(StartupIterationTest, IteratorThatCannotMoveOnEndsThePass) {
  RunPass(/*silentAt=*/-1, /*stuckAt=*/0);
  EXPECT_EQ(faults_.nextCalls, 1);
  ExpectTakenUp({true, false, false});
}

}  // namespace
}  // namespace plugintest
