// AttachContext: the services it needs, the debug level, DBLibraries, the
// start-up pass and a media database whose Initialize fails.
#include <gtest/gtest.h>

#include <functional>

#include "PluginFixture.h"
#include "devhost/stubs/MediaDatabase.h"
#include "requests/PlaceRequestor.h"

namespace plugintest {
namespace {

using devhost::Service;

class AttachTest : public PluginTest {};

TEST_F(AttachTest, EachMissingPieceEndsAttachWithItsCode) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
    HRESULT wanted;
  };
  const Case cases[] = {
      {"no context service (held only)",
       [this] { Host().EnableService(Service::kContextService, false); },
       [this] { Host().EnableService(Service::kContextService, true); }, QX_S_OK},
      {"no callback scheduler",
       [this] { Host().EnableService(Service::kCallbackScheduler, false); },
       [this] { Host().EnableService(Service::kCallbackScheduler, true); }, QX_E_NOINTERFACE},
      {"no property registry", [this] { Host().EnableService(Service::kPropertyRegistry, false); },
       [this] { Host().EnableService(Service::kPropertyRegistry, true); }, QX_E_NOINTERFACE},
      {"no object factory", [this] { Host().EnableService(Service::kObjectFactory, false); },
       [this] { Host().EnableService(Service::kObjectFactory, true); }, QX_E_NOINTERFACE},
      {"no media database class", [this] { Factory().Unregister(CLSID_QXMediaDatabase); }, [] {},
       QX_E_CLASSNOTAVAILABLE},  // last: not put back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = devhost::LiveObjects::Snapshot();
    c.breakIt();
    EXPECT_EQ(AttachNew(), c.wanted);
    plugin_.Reset();
    Loop().AdvanceBy(1000);
    devhost::ComBase::FlushQuarantine();
    EXPECT_TRUE(devhost::LiveObjects::Difference(before, devhost::LiveObjects::Snapshot()).empty())
        << "host objects left after the last Release";
    c.mendIt();
  }
}

TEST_F(AttachTest, ReadsTheDebugLevelPluginPropertyLast) {
  struct Case {
    const char* what;
    std::function<void(devhost::PropertyRegistry&)> set;
    uint32_t wanted;
  };
  const Case cases[] = {
      {"nothing set", [](devhost::PropertyRegistry&) {}, 0},
      {"general integer",
       [](devhost::PropertyRegistry& r) { r.SetInteger("config.DebugLevel", 1); }, 1},
      {"general text 0x1",
       [](devhost::PropertyRegistry& r) { r.SetString("config.DebugLevel", "0x1"); }, 1},
      {"general text is hexadecimal",
       [](devhost::PropertyRegistry& r) { r.SetString("config.DebugLevel", "10"); }, 16},
      {"plug-in text is hexadecimal",
       [](devhost::PropertyRegistry& r) { r.SetString("config.Wherewit.DebugLevel", "10"); }, 16},
      {"plug-in 0 silences a general 1",
       [](devhost::PropertyRegistry& r) {
         r.SetInteger("config.DebugLevel", 1);
         r.SetInteger("config.Wherewit.DebugLevel", 0);
       },
       0},
      {"text that is not hexadecimal keeps the integer",
       [](devhost::PropertyRegistry& r) {
         r.SetInteger("config.DebugLevel", 5);
         r.SetString("config.Wherewit.DebugLevel", "on");
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Registry().Delete("config.DebugLevel");
    Registry().Delete("config.Wherewit.DebugLevel");
    c.set(Registry());
    ASSERT_EQ(AttachNew(), QX_S_OK);
    EXPECT_EQ(plugin_->DebugLevel(), c.wanted);
    plugin_.Reset();
  }
}

TEST_F(AttachTest, WatchesDBLibrariesWhetherFoundOrCreated) {
  // Not there yet: created as a composite.
  ASSERT_EQ(AttachNew(), QX_S_OK);
  devhost::PropertyInfo info;
  ASSERT_TRUE(Registry().Lookup("DBLibraries", &info));
  EXPECT_EQ(info.type, devhost::PropertyType::kComposite);
  EXPECT_EQ(plugin_->Watch().LibrariesId(), info.id);
  // The new composite is watched: a library child added under it is mapped.
  Registry().SetInteger("DBLibraries.Library_2.ModTime", 1);
  Settle();
  EXPECT_EQ(plugin_->Watch().WatchMap().Count(), 1);
  plugin_.Reset();
  Loop().AdvanceBy(10);  // the scan of library 2 (not in the media database)

  // Already there: its id is used, and the watch reports its children.
  ASSERT_EQ(AttachNew(), QX_S_OK);
  EXPECT_EQ(plugin_->Watch().LibrariesId(), info.id);
  Registry().SetInteger("DBLibraries.Library_3.ModTime", 1);
  Settle();
  EXPECT_EQ(plugin_->Watch().WatchMap().Count(), 1);
}

TEST_F(AttachTest, StartupPassScansEveryLibraryForFilesLeftInProgress) {
  const int64_t kFar = INT64_MAX / 2;
  for (int64_t lib = 1; lib <= 3; ++lib) {
    ASSERT_TRUE(MakeLibrary(lib));
    AddFile(lib, 1, 0, 0, 0, "In_Progress");  // unusable, left in progress
    AddFile(lib, 2, 0, 0);                    // unusable, never looked at
    AddFile(lib, 3, 10.5, 20.5, 0, "Failed");
    AddFile(lib, 4, 10.5, 20.5, 0, "In_Progress");
    AddCacheRow(lib, 10.5, 20.5, ("place " + std::to_string(lib)).c_str(), nullptr, kFar);
  }
  ASSERT_EQ(AttachNew(), QX_S_OK);

  // Before AttachContext returned, every library was scanned with the retry
  // flag: files left "In_Progress" were taken up, others were not.
  for (int64_t lib = 1; lib <= 3; ++lib) {
    SCOPED_TRACE("library " + std::to_string(lib));
    EXPECT_EQ(Status(lib, 1), "Failed");
    EXPECT_EQ(Status(lib, 2), std::nullopt);
    EXPECT_EQ(Status(lib, 3), "Failed");
    EXPECT_EQ(Status(lib, 4), "In_Progress");
  }

  // The resumed files were queued: the requestor answers them from the cache.
  Loop().AdvanceBy(2000);
  for (int64_t lib = 1; lib <= 3; ++lib) {
    SCOPED_TRACE("library " + std::to_string(lib));
    std::optional<FileState> file = Store()->ReadFile(lib, 4);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, "Done");
    EXPECT_EQ(file->place, "place " + std::to_string(lib));
    EXPECT_EQ(Status(lib, 3), "Failed");
  }
}

TEST_F(AttachTest, FilesImportedWhileNotLoadedAreTakenUpWithoutAnyAnnouncement) {
  // A host that keeps to the written rules only: its database tells the
  // registry nothing when the plug-in attaches, and its registry either
  // kept the library's entries from an earlier run or never had any. Code 19
  // matches no empty column, so the retry scan of the start-up pass cannot
  // see a file without status.
  struct Case {
    const char* what;
    bool entriesFromEarlierRun;
  };
  const Case cases[] = {{"registry kept the library's entries", true},
                        {"registry has no library entries", false}};
  const int64_t kFar = INT64_MAX / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t lib = c.entriesFromEarlierRun ? 1 : 2;
    Store()->ClearAnnouncer();
    ASSERT_TRUE(MakeLibrary(lib));
    if (c.entriesFromEarlierRun) {
      Registry().SetInteger("DBLibraries.Library_" + std::to_string(lib) + ".ModTime", 7);
    }
    AddFile(lib, 1, 10.5, 20.5);  // imported while the plug-in was not loaded
    AddFile(lib, 2, 10.5, 20.5, 0, "In_Progress");
    AddFile(lib, 3, 10.5, 20.5, 0, "Failed");
    AddCacheRow(lib, 10.5, 20.5, "Lyon", nullptr, kFar);

    ASSERT_EQ(AttachNew(), QX_S_OK);
    Settle();
    Loop().AdvanceBy(5000);
    for (int64_t asset : {1, 2}) {
      std::optional<FileState> file = Store()->ReadFile(lib, asset);
      ASSERT_TRUE(file);
      EXPECT_EQ(file->status, "Done") << "file " << asset;
      EXPECT_EQ(file->place, "Lyon") << "file " << asset;
    }
    EXPECT_EQ(Status(lib, 3), "Failed");
    plugin_.Reset();
  }
}

// A media database that refuses to start; everything else stays the host's.
class RefusingDatabase final : public devhost::ComObject<devhost::MediaDatabaseStub> {
 public:
  explicit RefusingDatabase(int* libraryCalls)
      : ComObject("RefusingDatabase"), libraryCalls_(libraryCalls) {}
  HRESULT QXCALL Initialize(IUnknown*) override { return kRefusal; }
  HRESULT QXCALL Close() override { return QX_S_OK; }
  HRESULT QXCALL OpenLibrary(int64_t, IQXMediaLibrary** library) override {
    *library = nullptr;
    return QX_E_FAIL;
  }
  HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) override {
    ++*libraryCalls_;
    *list = nullptr;
    return QX_E_FAIL;
  }
  static constexpr HRESULT kRefusal = static_cast<HRESULT>(0x80070005u);

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaDatabase*>(this);
    return nullptr;
  }

 private:
  int* libraryCalls_;
};

TEST_F(AttachTest, FailedInitializeSkipsTheStartupPass) {
  int libraryCalls = 0;
  Factory().Register(CLSID_QXMediaDatabase, [&libraryCalls](void** out) -> HRESULT {
    *out = static_cast<IQXMediaDatabase*>(devhost::NewObject<RefusingDatabase>(&libraryCalls));
    return QX_S_OK;
  });
  EXPECT_EQ(AttachNew(), RefusingDatabase::kRefusal);
  EXPECT_EQ(libraryCalls, 0);
  // The watch and the requestor were set up before the database refused.
  EXPECT_NE(plugin_->Watch().LibrariesId(), 0u);
  EXPECT_NE(plugin_->Requestor(), nullptr);
  EXPECT_EQ(Registry().LiveWatches(), 2u);  // ours and the requestor's

  // The callback face runs the pass again; it asks the database this time.
  EXPECT_EQ(plugin_->Run(), QX_S_OK);
  EXPECT_EQ(libraryCalls, 1);
  plugin_.Reset();
  EXPECT_EQ(Registry().LiveWatches(), 0u);
}

}  // namespace
}  // namespace plugintest
