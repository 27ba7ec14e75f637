// Allocation-failure runs over the built libwherewit.so: the k-th plug-in
// allocation fails, for every k from 1 until a whole run needs fewer
// allocations, through one life of the plug-in: QVBCreateInstance,
// AttachContext with a library to scan, one place request answered through
// the scripted "http" file system, and the last Release. Each run must end
// without a crash and without a leak, and must lose nothing: the file is
// "Done" with the place of the reply, "Failed", or left for the next start
// ("In_Progress" or no status); and a second start on the same database,
// with memory to spare, takes a file that was left over to "Done".
//
// WHEREWIT_TORTURE_K=17 runs only k = 17 (a failing k prints the line).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devhost/Allocation.h"
#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaStore.h"
#include "devhost/scripted/ScriptedFileSystem.h"
#include "testkit/SigningSettingsFile.h"
#include "testkit/TempDir.h"

namespace {

using devhost::mediadb::FileRecord;
using devhost::mediadb::FileState;

constexpr int64_t kLibrary = 1;
constexpr int64_t kAsset = 7;
const char kPlace[] = "Paris";

devhost::ScriptedReply PlaceReply() {
  devhost::ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = R"({"place":"Paris","place_data":{"country":"FR","city":"Paris"}})";
  return reply;
}

// A media directory on disk holding one library with one file that has
// coordinates and no place. Every life of the plug-in runs on a host of its
// own over that directory, as a restarted host would.
struct PluginRun {
  testkit::TempDir media{"wherewit-torture-media"};
  std::string directory = media.Path();
  std::string settings;
  size_t requests = 0;  // requests the last life sent
  std::vector<std::string> log;

  bool Make(const std::string& settingsPath) {
    settings = settingsPath;
    ComPtr<devhost::HostContext> host = NewHost();
    if (!host) return false;
    auto store = devhost::mediadb::MediaStoreOf(*host);
    bool made = store && QX_SUCCEEDED(store->CreateLibrary(kLibrary));
    if (made) {
      FileRecord file;
      file.assetId = kAsset;
      file.path = "/photos/7.jpg";
      file.lat = 48.85661;
      file.lon = 2.35222;
      file.createDate = 1;
      made = store->AddFile(kLibrary, file) == QX_S_OK;
      store->CommitAll();
    }
    store.reset();
    host->Shutdown();
    return made;
  }

  ComPtr<devhost::HostContext> NewHost() {
    devhost::HostConfig config;
    config.clock = devhost::ClockKind::kManual;
    config.mediaPath = directory;
    config.captureLog = true;
    config.settingsPath = settings;
    ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
    if (host) {
      host->Registry().SetString("config.CloudManager.ServerMediaURL", "http://places.invalid/");
    }
    return host;
  }

  // A life of the plug-in with the k-th plug-in allocation failing (0:
  // none), and with persistent every one after it too, until the plug-in
  // is released. Returns whether a failure was injected; leaks fail the
  // test.
  bool Life(uint64_t k, bool persistent = false) {
    ComPtr<devhost::HostContext> host = NewHost();
    EXPECT_TRUE(host);
    if (!host) return false;
    std::shared_ptr<devhost::ScriptedFileSystem> fs =
        devhost::ScriptedFileSystem::Register(host->Unknown());
    fs->Queue(PlaceReply());
    bool injected = false;
    {
      devhost::PluginLoader loader(*host);
      const uint64_t failedBefore = devhost::alloc::PluginStats().injectedFailures;
      if (k) devhost::alloc::FailPluginAllocation(k, persistent);
      if (QX_SUCCEEDED(loader.Load(devhost::DefaultPluginPath()))) {
        loader.Attach();
        // The start-up pass, the cache miss, the request and its reply,
        // and room for a back-off or two.
        for (int second = 0; second < 30; ++second) host->Loop().AdvanceBy(1000);
      }
      injected = devhost::alloc::PluginStats().injectedFailures > failedBefore;
      devhost::alloc::ClearPluginAllocationFailure();
      devhost::LeakReport report = loader.Shutdown();  // the host goes down with it
      EXPECT_TRUE(report.Clean()) << report.Text();
    }
    EXPECT_EQ(fs->LiveFileObjects(), 0) << "http file objects still alive";
    requests = fs->requests.size();
    log = host->Log().Captured();
    fs.reset();
    host.Reset();
    return injected;
  }

  // What the database holds, read by a host of its own.
  FileState File() {
    ComPtr<devhost::HostContext> host = NewHost();
    auto store = host ? devhost::mediadb::MediaStoreOf(*host) : nullptr;
    std::optional<FileState> state;
    if (store) state = store->ReadFile(kLibrary, kAsset);
    EXPECT_TRUE(state) << "the file is gone from the library";
    store.reset();
    if (host) host->Shutdown();
    return state ? *state : FileState{};
  }
};

std::string Describe(const FileState& file) {
  std::string text = "status " + (file.status ? "\"" + *file.status + "\"" : "none");
  text += ", place " + (file.place ? "\"" + *file.place + "\"" : "none");
  return text;
}

// Done with the reply's place, Failed, or left for the next start.
void ExpectAccountedFor(const FileState& file) {
  if (file.status && *file.status == "Done") {
    EXPECT_EQ(file.place.value_or("<none>"), kPlace) << Describe(file);
  } else if (file.status && *file.status != "Failed" && *file.status != "In_Progress") {
    ADD_FAILURE() << "unexpected " << Describe(file);
  } else {
    EXPECT_FALSE(file.place) << "a place without \"Done\": " << Describe(file);
  }
}

class AllocationTorture : public ::testing::Test {
 protected:
  // Signing settings in a private file for the whole run.
  static void SetUpTestSuite() {
    settings_ = new testkit::SigningSettingsFile(
        "TortureServiceKey-0123456789abcdefghijklmnopqrstuv", "Tt-123");
  }
  static void TearDownTestSuite() {
    delete settings_;
    settings_ = nullptr;
  }
  static testkit::SigningSettingsFile* settings_;
};
testkit::SigningSettingsFile* AllocationTorture::settings_ = nullptr;

// Without a failure the run ends with the file resolved, so that the runs
// below exercise the whole path.
TEST_F(AllocationTorture, UndisturbedLifeResolvesTheFile) {
  ASSERT_TRUE(devhost::alloc::Available()) << "the counting operators are not linked";
  ASSERT_FALSE(settings_->Path().empty());
  PluginRun run;
  ASSERT_TRUE(run.Make(settings_->Path()));
  run.Life(0);
  FileState file = run.File();
  EXPECT_EQ(file.status.value_or("<none>"), "Done") << Describe(file);
  EXPECT_EQ(file.place.value_or("<none>"), kPlace);
  EXPECT_EQ(run.requests, 1u);
}

// Each plug-in allocation fails in turn: once (memory comes back at once),
// or for good (memory stays exhausted until the plug-in is released).
void EveryFailure(const std::string& settings, bool persistent, const char* filter) {
  uint64_t first = 1;
  uint64_t last = 100000;
  if (const char* only = std::getenv("WHEREWIT_TORTURE_K"); only && *only) {
    first = last = std::strtoull(only, nullptr, 10);
  }
  for (uint64_t k = first; k <= last; ++k) {
    SCOPED_TRACE(std::string(persistent ? "allocations from " : "allocation ") + std::to_string(k) +
                 " failed; repeat with WHEREWIT_TORTURE_K=" + std::to_string(k) +
                 " ./test_torture --gtest_filter='" + filter + "'");
    PluginRun run;
    ASSERT_TRUE(run.Make(settings));
    const bool injected = run.Life(k, persistent);
    FileState after = run.File();
    ExpectAccountedFor(after);
    // A file left over is taken up by the next start.
    const bool leftOver = !after.status || *after.status == "In_Progress";
    if (leftOver) {
      run.Life(0);
      FileState next = run.File();
      EXPECT_EQ(next.status.value_or("<none>"), "Done")
          << "not resumed at the next start: " << Describe(next);
    }
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) return;
    if (!injected) {  // the whole life needed fewer allocations
      std::printf("%s: every one of %llu plug-in allocations failed in turn\n",
                  persistent ? "for good" : "once", static_cast<unsigned long long>(k - 1));
      break;
    }
  }
}

TEST_F(AllocationTorture, EachFailedAllocationEndsCleanlyAndLosesNothing) {
  ASSERT_TRUE(devhost::alloc::Available()) << "the counting operators are not linked";
  EveryFailure(settings_->Path(), false, "*EachFailedAllocation*");
}

TEST_F(AllocationTorture, MemoryExhaustedFromEachAllocationEndsCleanly) {
  ASSERT_TRUE(devhost::alloc::Available()) << "the counting operators are not linked";
  EveryFailure(settings_->Path(), true, "*MemoryExhausted*");
}

}  // namespace
