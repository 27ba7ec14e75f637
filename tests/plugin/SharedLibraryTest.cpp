// The built libwherewit.so, loaded by the development host's loader: its
// faces and count, its description, and one library worked from the
// change-driven scan to the cache answers, with nothing left afterwards.
#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "cloud/IQXPlaceResponse.h"

namespace plugintest {
namespace {

class SharedLibraryTest : public PluginTest {
 protected:
  HRESULT Load(bool attach) { return LoadPlugin(WHEREWIT_PLUGIN_PATH, attach); }
  // A host of the test's own, configured as the fixture's (manual clock,
  // log captured, media database in memory).
  ComPtr<devhost::HostContext> OwnHost() {
    devhost::HostConfig config;
    config.clock = devhost::ClockKind::kManual;
    config.captureLog = true;
    ConfigureHost(config);
    return devhost::HostContext::Create(config);
  }
};

TEST_F(SharedLibraryTest, AnswersThreeIdsWithOneCount) {
  ASSERT_EQ(Load(false), QX_S_OK);
  IUnknown* plugin = Plugin();
  ASSERT_TRUE(plugin);

  ComPtr<IQXPlugin> primary;
  ASSERT_EQ(QXQuery(plugin, primary), QX_S_OK);
  struct Case {
    const char* what;
    QXGUID iid;
    HRESULT wanted;
    bool primaryFace;  // else a face of its own
  };
  const Case cases[] = {
      {"IUnknown", IUnknown::iid, QX_S_OK, true},
      {"IQXPlugin", IQXPlugin::iid, QX_S_OK, true},
      {"IQXCallback", IQXCallback::iid, QX_S_OK, false},
      {"IQXPropWatchResponse", IQXPropWatchResponse::iid, QX_E_NOINTERFACE, false},
      {"IQXContextService", IQXContextService::iid, QX_E_NOINTERFACE, false},
      {"IQXPlaceResponse", IQXPlaceResponse::iid, QX_E_NOINTERFACE, false},
  };
  for (const Case& c : cases) {
    void* face = reinterpret_cast<void*>(1);
    EXPECT_EQ(plugin->QueryInterface(c.iid, &face), c.wanted) << c.what;
    if (QX_FAILED(c.wanted)) {
      EXPECT_EQ(face, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(face, nullptr) << c.what;
    if (c.primaryFace) {
      EXPECT_EQ(face, static_cast<void*>(primary.Get())) << c.what;
    } else {
      EXPECT_NE(face, static_cast<void*>(primary.Get())) << c.what;
    }
    static_cast<IUnknown*>(face)->Release();
  }

  // One count behind every face.
  ComPtr<IQXCallback> callback;
  ASSERT_EQ(QXQuery(plugin, callback), QX_S_OK);
  const ULONG base = primary->AddRef();
  EXPECT_EQ(callback->AddRef(), base + 1);
  EXPECT_EQ(primary->Release(), base);
  EXPECT_EQ(callback->Release(), base - 1);
  // The callback face's identity is the primary face.
  ComPtr<IUnknown> identity;
  ASSERT_EQ(QXQuery(callback.Get(), identity), QX_S_OK);
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(primary.Get()));
}

TEST_F(SharedLibraryTest, DescribesItself) {
  ASSERT_EQ(Load(false), QX_S_OK);
  devhost::PluginDescription description;
  ASSERT_EQ(Loader()->Describe(&description), QX_S_OK);
  EXPECT_EQ(description.loadMultiple, 0);
  EXPECT_EQ(description.version, 0x40001132u);
  EXPECT_NE(description.description.find("Wherewit"), std::string::npos);
  EXPECT_FALSE(description.legalNotice.empty());
  EXPECT_EQ(description.moreInfo.rfind("https://", 0), 0u);
}

TEST_F(SharedLibraryTest, WorksALibraryFromScanToCacheAndLeavesNothing) {
  ASSERT_EQ(Load(true), QX_S_OK);
  ASSERT_TRUE(MakeLibrary(5));
  const int64_t kFar = INT64_MAX / 2;
  // Newest first: the two cached files lead the queue.
  AddFile(5, 1, 48.85661, 2.35222, 400);    // cached cell
  AddFile(5, 2, 48.85669, 2.35228, 300);    // same cell
  AddFile(5, 3, -33.86789, 151.2073, 200);  // not cached: waits for the service
  AddFile(5, 4, 0, 0, 100);                 // unusable
  AddFile(5, 5, 95.0, 10.0, 50);            // unusable
  AddCacheRow(5, 48.8566, 2.3522, "Paris", "{\"country\":\"FR\"}", kFar);
  Settle();
  Loop().AdvanceBy(10);

  EXPECT_EQ(Status(5, 1), "In_Progress");
  EXPECT_EQ(Status(5, 2), "In_Progress");
  EXPECT_EQ(Status(5, 3), "In_Progress");
  EXPECT_EQ(Status(5, 4), "Failed");
  EXPECT_EQ(Status(5, 5), "Failed");

  Loop().AdvanceBy(2000);
  for (int64_t asset : {1, 2}) {
    std::optional<FileState> file = Store()->ReadFile(5, asset);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, "Done") << "asset " << asset;
    EXPECT_EQ(file->place, "Paris") << "asset " << asset;
    EXPECT_EQ(file->placeData, "{\"country\":\"FR\"}") << "asset " << asset;
  }
  // No server is configured: the third stays queued and in progress.
  EXPECT_EQ(Status(5, 3), "In_Progress");
  EXPECT_EQ(CacheRows(5).size(), 1u);

  devhost::LeakReport report = UnloadPlugin();
  EXPECT_TRUE(report.Clean()) << report.Text();
  EXPECT_EQ(report.pluginBlocks, 0u);
}

// The built library against a host missing one service: the attach code,
// and no plug-in block or host object left once the loader let go.
TEST_F(SharedLibraryTest, MissingServiceLeavesNothingBehind) {
  struct Case {
    devhost::Service service;
    HRESULT wanted;
  };
  const Case cases[] = {
      {devhost::Service::kContextService, QX_S_OK},
      {devhost::Service::kCallbackScheduler, QX_E_NOINTERFACE},
      {devhost::Service::kPropertyRegistry, QX_E_NOINTERFACE},
      {devhost::Service::kObjectFactory, QX_E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(devhost::ServiceName(c.service));
    ComPtr<devhost::HostContext> host = OwnHost();
    ASSERT_TRUE(host);
    host->EnableService(c.service, false);
    {
      devhost::PluginLoader loader(*host);
      ASSERT_EQ(loader.Load(WHEREWIT_PLUGIN_PATH), QX_S_OK);
      EXPECT_EQ(loader.Attach(), c.wanted);
      host->Loop().AdvanceBy(1000);
      devhost::LeakReport report = loader.Shutdown();
      EXPECT_TRUE(report.Clean()) << report.Text();
    }
    host->Shutdown();
  }
}

TEST_F(SharedLibraryTest, FactoryOutOfMemoryGivesNoObject) {
  devhost::PluginLoader loader(Host());
  devhost::alloc::FailPluginAllocation(1);
  std::string error;
  EXPECT_EQ(loader.Load(WHEREWIT_PLUGIN_PATH, &error), QX_E_OUTOFMEMORY) << error;
  devhost::alloc::ClearPluginAllocationFailure();
  EXPECT_EQ(loader.Plugin(), nullptr);
  EXPECT_TRUE(loader.Shutdown().Clean());
}

// Every plug-in allocation of attach, scan and cache answers fails in turn,
// each run on a host of its own; each must end without a crash and without
// a leak.
TEST_F(SharedLibraryTest, EachFailedAllocationEndsCleanly) {
  const int64_t kFar = INT64_MAX / 2;
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    ComPtr<devhost::HostContext> host = OwnHost();
    ASSERT_TRUE(host);
    UseStoreOf(host.Get());
    bool injected = false;
    {
      devhost::PluginLoader loader(*host);
      ASSERT_EQ(loader.Load(WHEREWIT_PLUGIN_PATH), QX_S_OK);
      const uint64_t failedBefore = devhost::alloc::PluginStats().injectedFailures;
      devhost::alloc::FailPluginAllocation(k);
      loader.Attach();
      ASSERT_TRUE(MakeLibrary(1));
      AddFile(1, 1, 48.85661, 2.35222, 2);
      AddFile(1, 2, -33.86789, 151.2073, 1);
      AddCacheRow(1, 48.8566, 2.3522, "Paris", nullptr, kFar);
      host->Loop().AdvanceBy(0);
      host->Loop().AdvanceBy(2000);
      injected = devhost::alloc::PluginStats().injectedFailures > failedBefore;
      devhost::alloc::ClearPluginAllocationFailure();
      UseStoreOf(nullptr);
      devhost::LeakReport report = loader.Shutdown();
      EXPECT_TRUE(report.Clean()) << report.Text();
    }
    host->Shutdown();
    host.Reset();
    if (!injected) break;  // the whole run needed fewer allocations
    ASSERT_LT(k, 2000u);
  }
}

}  // namespace
}  // namespace plugintest
