// An ordinary run of the built libwherewit.so at debug level 1: the
// start-up pass, a change-driven scan, replies with and without place data
// and without a place, a cache hit, in a library without a "cloud_user"
// table. Standard output holds exactly the lines the plug-in is known to
// write for these events, in their order, and nothing else: an outcome the
// design treats as ordinary leaves no failure trace. A real failure (a
// status write the database refuses) still leaves one.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ScriptedServiceFixture.h"
#include "devhost/ComObject.h"
#include "devhost/stubs/MediaDatabase.h"
#include "library/LibraryRecords.h"

namespace plugintest {
namespace {

// The requestor's lines ("wherewit:<ticks> message") as "R message", the
// plug-in object's ("wherewit: message") as "P message", anything else as
// it is.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  const std::string tag = "wherewit:";
  while (std::getline(in, line)) {
    if (line.compare(0, tag.size(), tag) != 0) {
      lines.push_back(line);
      continue;
    }
    size_t end = tag.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == tag.size() && end < line.size() && line[end] == ' ') {
      lines.push_back("P " + line.substr(end + 1));
    } else if (end > tag.size() && end < line.size() && line[end] == ' ') {
      lines.push_back("R " + line.substr(end + 1));
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class OrdinaryRun : public ScriptedServiceFixture {
 protected:
  // The run: files 1 and 2 at one point and file 3 elsewhere wait
  // "In_Progress" from an earlier start; file 4 is imported afterwards.
  // Returns what the plug-in wrote on standard output.
  std::string Run(bool refuseDoneOf3) {
    fs_ = devhost::ScriptedFileSystem::Register(Context());
    fs_->Queue(Json(R"({"place":"Seattle","place_data":{"n":2}})"));
    fs_->Queue(Json(R"({"place":"Nowhere"})"));
    fs_->Queue(Json(R"({"other":"field"})"));
    Registry().SetString("config.CloudManager.ServerMediaURL", "http://places.test/");
    EXPECT_TRUE(MakeLibrary(3));
    AddFile(3, 1, 47.5, -122.25, 300, "In_Progress");
    AddFile(3, 2, 47.5, -122.25, 200, "In_Progress");
    AddFile(3, 3, 10.5, 20.5, 100, "In_Progress");
    Sql(3, "DROP TABLE cloud_user;");
    if (refuseDoneOf3) {
      Sql(3,
          "CREATE TRIGGER refuse_done BEFORE UPDATE OF wherewit_status ON files "
          "WHEN NEW.asset_id = 3 AND NEW.wherewit_status = 'Done' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadPlugin(WHEREWIT_PLUGIN_PATH), QX_S_OK);
    Settle();
    Loop().AdvanceBy(5000);
    AddFile(3, 4, 30.5, 40.5, 400);
    Settle();
    Loop().AdvanceBy(5000);
    for (int64_t asset = 1; asset <= 4; ++asset) files_[asset] = Store()->ReadFile(3, asset);
    devhost::LeakReport report = UnloadPlugin();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(report.Clean()) << report.Text();
    EXPECT_EQ(fs_->requests.size(), 3u);
    return out;
  }

  // The files as the run left them, read before the unload.
  std::optional<FileState> files_[5];
};

// The requestor's lines of the run, in order.
const std::vector<std::string> kRequestorLines = {
    "R Enquing Place Resolve request (lat=47.500000 long=-122.250000)",
    "R Enquing Place Resolve request (lat=47.500000 long=-122.250000)",
    "R Enquing Place Resolve request (lat=10.500000 long=20.500000)",
    "R Sending Place Resolve request for asset 1 at 47.500000, -122.250000",
    "R Resolved Place Name \"Seattle\"",
    "R Found Cached Place for (lat=47.500000 long=-122.250000)",
    "R Sending Place Resolve request for asset 3 at 10.500000, 20.500000",
    "R Resolved Place Name \"Nowhere\"",
    "R Enquing Place Resolve request (lat=30.500000 long=40.500000)",
    "R Sending Place Resolve request for asset 4 at 30.500000, 40.500000",
    "R Resolved Place Name \"\"",
};

TEST_F(OrdinaryRun, WritesExactlyTheKnownLinesAtDebugLevelOne) {
  struct Case {
    const char* what;
    const char* property;
    bool requestorLines;  // the requestor reads config.DebugLevel only
  } const cases[] = {
      {"config.DebugLevel 1", "config.DebugLevel", true},
      {"config.Wherewit.DebugLevel 1", "config.Wherewit.DebugLevel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Registry().SetInteger(c.property, 1);
    const std::string out = Run(false);
    const std::vector<std::string> wanted =
        c.requestorLines ? kRequestorLines : std::vector<std::string>();
    EXPECT_EQ(Joined(Lines(out)), Joined(wanted));

    for (int64_t asset = 1; asset <= 4; ++asset) ASSERT_TRUE(files_[asset]) << asset;
    EXPECT_EQ(files_[2]->status, "Done");  // from the cache
    EXPECT_EQ(files_[2]->place, "Seattle");
    EXPECT_EQ(files_[3]->status, "Done");
    EXPECT_EQ(files_[3]->placeData, std::nullopt);
    EXPECT_EQ(files_[4]->status, "Failed");
  }
}

// The same run with the database refusing file 3's "Done": that failure
// is traced, with the plug-in's prefix and its place, at either property.
TEST_F(OrdinaryRun, ARealFailureStillLeavesItsTrace) {
  for (const char* property : {"config.DebugLevel", "config.Wherewit.DebugLevel"}) {
    SCOPED_TRACE(property);
    TearDown();
    SetUp();
    Registry().SetInteger(property, 1);
    const std::vector<std::string> lines = Lines(Run(true));
    int traces = 0;
    for (const std::string& line : lines) {
      if (line.compare(0, 4, "P 0x") == 0 &&
          line.find(" at library/ResolutionRecords.cpp:") != std::string::npos) {
        ++traces;
      } else {
        EXPECT_EQ(line.compare(0, 2, "R "), 0) << line;
      }
    }
    EXPECT_GE(traces, 1) << Joined(lines);
    ASSERT_TRUE(files_[3]);
    EXPECT_EQ(files_[3]->status, "In_Progress");
  }
}

// A host that answers a lookup of a table that is not there with
// 0x80004005 and a null table, as hosts other than the development host do.
class NoTableLibrary final : public devhost::ComObject<devhost::MediaLibraryStub> {
 public:
  NoTableLibrary() : ComObject("NoTableLibrary") {}
  HRESULT QXCALL GetId(int64_t* id) override {
    *id = 1;
    return QX_S_OK;
  }
  HRESULT QXCALL GetTable(const char*, IQXDBTable** table) override {
    *table = nullptr;
    return QX_E_FAIL;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaLibrary*>(this) : nullptr;
  }
};

// Without a "cloud_user" table the setting is the fallback, and that is no
// failure: nothing is written at debug level 1.
TEST_F(OrdinaryRun, NoUserTableIsNoFailure) {
  ComPtr<IQXObjectFactory> factory;
  ASSERT_EQ(QXQuery(Context(), factory), QX_S_OK);
  ComPtr<IQXMediaLibrary> library =
      ComPtr<IQXMediaLibrary>::Adopt(devhost::NewObject<NoTableLibrary>());
  ASSERT_TRUE(library);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadUserSetting(library.Get(), factory.Get(), "place_cache_precision", 4), 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace plugintest
