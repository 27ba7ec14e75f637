// The property registry: names, ids, values and watch delivery.
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestCallbacks.h"
#include "devhost/ByteBuffer.h"
#include "devhost/testing/DevHostFixture.h"
#include "testkit/TempDir.h"

using devhost::PropertyInfo;
using devhost::PropertyType;
using devhost_test::RecordingResponse;

namespace {

// Drives the property registry of the fixture's host by two routes, the interface behind Com() and
// the direct Registry() calls, and checks that both see the same names, ids and values. Watch
// tests keep a fixed order: make a watch on a log, give it ids with WatchId, change properties,
// then run Loop(). Changes are queued, so the log fills only while the loop runs. Responses live
// in the test object and logs in the test body, so a watch must be gone before the body's log is.
class RegistryTest : public devhost::testing::DevHostFixture {
 protected:
  IQXPropertyRegistry* Com() { return &Host(); }

  // A watch with a recording response; the response outlives the watch.
  ComPtr<IQXPropertyWatch> Watch(std::vector<std::string>* log) {
    // The vector holds its own reference, so the raw pointer given to SetResponse stays valid
    // until TearDown.
    responses_.push_back(
        ComPtr<RecordingResponse>::Adopt(devhost::NewObject<RecordingResponse>(log)));
    ComPtr<IQXPropertyWatch> watch;
    EXPECT_EQ(Com()->CreateWatch(watch.Put()), QX_S_OK);
    watch->SetResponse(responses_.back().Get());
    return watch;
  }
  void TearDown() override {
    // Watches are locals of the test bodies and have gone by now, so no watch is left without its
    // response when these are dropped.
    responses_.clear();
    DevHostFixture::TearDown();
  }
  std::string Id(uint32_t id) { return std::to_string(id); }

 private:
  std::vector<ComPtr<RecordingResponse>> responses_;
};

}  // namespace

TEST_F(RegistryTest, MalformedNamesFailAndAreLogged) {
  struct Row {
    const char* name;
    bool valid;
  } rows[] = {
      {"config.DebugLevel", true},
      {"DBLibraries", true},
      {"a.b.c.d", true},
      {"", false},
      {".a", false},
      {"a.", false},
      {"a..b", false},
      {"a b", false},
      {"a\tb", false},
      {".", false},
  };
  for (const Row& r : rows) {
    // A message left from an earlier row would otherwise answer Saw for the current one.
    Log().ClearCaptured();
    uint32_t id = Com()->AddComposite(r.name);
    EXPECT_EQ(id != 0, r.valid) << "\"" << r.name << "\"";
    EXPECT_EQ(Log().Saw("malformed property name"), !r.valid) << "\"" << r.name << "\"";
    uint32_t value = 0;
    if (!r.valid) {
      // Lookups and setters refuse a malformed name too: the getter with an error code, the calls
      // that return an id with 0.
      EXPECT_EQ(Com()->GetIntegerByName(r.name, &value), QX_E_INVALIDARG) << r.name;
      EXPECT_EQ(Com()->GetIdByName(r.name), 0u) << r.name;
      EXPECT_EQ(Registry().SetString(r.name, "x"), 0u) << r.name;
    }
  }
  EXPECT_EQ(Com()->GetIdByName(nullptr), 0u);
}

TEST_F(RegistryTest, IdsAreNonZeroAndNeverReused) {
  // One call makes two properties, the composite "x" and the integer "x.a" below it.
  uint32_t a = Registry().SetInteger("x.a", 1);
  uint32_t parent = Com()->GetIdByName("x");
  EXPECT_NE(a, 0u);
  EXPECT_NE(parent, 0u) << "missing parents are made as composites";
  EXPECT_NE(a, parent);
  // Deleting a parent takes its children along, so "x.a" can no longer be found.
  ASSERT_TRUE(Registry().Delete("x"));
  EXPECT_EQ(Com()->GetIdByName("x.a"), 0u);
  // The same names come back under fresh ids, so an id kept from before the delete cannot come to
  // mean the new property.
  uint32_t again = Registry().SetInteger("x.a", 1);
  EXPECT_NE(again, a);
  EXPECT_NE(again, parent);
  EXPECT_NE(Com()->GetIdByName("x"), parent);
  IQXByteBuffer* name = nullptr;
  EXPECT_LT(Com()->GetNameById(a, &name), 0) << "a deleted id names nothing";
  EXPECT_EQ(name, nullptr);
}

TEST_F(RegistryTest, ValuesAreReadOnlyAsTheirOwnType) {
  Registry().SetInteger("config.DebugLevel", 5);
  // The setter decides the type, not the content: "10" stays a string although it reads as a
  // number.
  Registry().SetString("config.Wherewit.DebugLevel", "10");
  // 99 is none of the stored values, so it shows whether a failed read wrote to the variable.
  uint32_t value = 99;
  EXPECT_EQ(Com()->GetIntegerByName("config.DebugLevel", &value), QX_S_OK);
  EXPECT_EQ(value, 5u);
  value = 99;
  // Three ways to have no integer: a string, a composite made as a parent, and a name that does
  // not exist.
  EXPECT_LT(Com()->GetIntegerByName("config.Wherewit.DebugLevel", &value), 0);
  EXPECT_LT(Com()->GetIntegerByName("config", &value), 0);
  EXPECT_LT(Com()->GetIntegerByName("config.Missing", &value), 0);
  EXPECT_EQ(value, 99u) << "the value is written only for an integer";

  ComPtr<IQXByteBuffer> text;
  ASSERT_EQ(Com()->GetStringByName("config.Wherewit.DebugLevel", text.Put()), QX_S_OK);
  EXPECT_STREQ(text->GetBytes(), "10");
  // The pointer still held the buffer read above; a failed read must leave it empty, not with the
  // old text.
  EXPECT_LT(Com()->GetStringByName("config.DebugLevel", text.Put()), 0);
  EXPECT_FALSE(text);

  ComPtr<IQXByteBuffer> name;
  // The composite was made only as a parent, yet it has an id, and the id gives back the full
  // dotted name, not just the last part.
  ASSERT_EQ(Com()->GetNameById(Com()->GetIdByName("config.Wherewit"), name.Put()), QX_S_OK);
  EXPECT_STREQ(name->GetBytes(), "config.Wherewit");
}

TEST_F(RegistryTest, AddCompositeOfAnExistingName) {
  uint32_t id = Com()->AddComposite("DBLibraries");
  EXPECT_EQ(Com()->AddComposite("DBLibraries"), id) << "an existing composite keeps its id";
  Registry().SetInteger("flag", 1);
  EXPECT_EQ(Com()->AddComposite("flag"), 0u) << "an integer is no composite";
  EXPECT_EQ(Registry().SetInteger("DBLibraries", 1), 0u) << "a composite holds no value";
}

TEST_F(RegistryTest, WatchesAreToldThroughTheLoop) {
  // Declared before the watch and so destroyed after it, because the response writes through a raw
  // pointer to this log.
  std::vector<std::string> log;
  uint32_t libs = Com()->AddComposite("DBLibraries");
  auto watch = Watch(&log);
  ASSERT_EQ(watch->WatchId(libs), QX_S_OK);

  // Adds Library_7 first, as the missing parent, and then ModTime. In the log lines type 3 is the
  // composite and type 1 the integer.
  uint32_t modTime = Registry().SetInteger("DBLibraries.Library_7.ModTime", 1);
  uint32_t library = Com()->GetIdByName("DBLibraries.Library_7");
  EXPECT_TRUE(log.empty()) << "never inside the call that made the change";
  Loop().RunUntilIdle();
  // Only the child of the watched property is told; ModTime's parent is not watched.
  EXPECT_EQ(log, (std::vector<std::string>{"added " + Id(library) + " type 3 parent " + Id(libs)}));

  log.clear();
  // Watching a property's own id brings its modifications. Two changes made before the loop runs
  // are not merged into one.
  ASSERT_EQ(watch->WatchId(modTime), QX_S_OK);
  Registry().SetInteger("DBLibraries.Library_7.ModTime", 2);
  Registry().SetInteger("DBLibraries.Library_7.ModTime", 3);
  Registry().SetString("unwatched", "x");
  Loop().RunUntilIdle();
  std::string modified = "modified " + Id(modTime) + " type 1 parent " + Id(library);
  EXPECT_EQ(log, (std::vector<std::string>{modified, modified})) << "one notification per change";

  log.clear();
  Registry().Delete("DBLibraries.Library_7");
  Loop().RunUntilIdle();
  // The child goes before its parent. ModTime is reported because its own id is watched, Library_7
  // because its parent is.
  EXPECT_EQ(log, (std::vector<std::string>{"deleted " + Id(modTime) + " parent " + Id(library),
                                           "deleted " + Id(library) + " parent " + Id(libs)}));
}

TEST_F(RegistryTest, AReleasedWatchGetsNothingMore) {
  std::vector<std::string> log;
  uint32_t libs = Com()->AddComposite("DBLibraries");
  auto watch = Watch(&log);
  watch->WatchId(libs);
  Registry().AddComposite("DBLibraries.Library_1");  // queued, not yet delivered
  // Drops the watch while a notification for it is still queued; neither that one nor the later
  // addition may reach the log.
  watch.Reset();
  Registry().AddComposite("DBLibraries.Library_2");
  Loop().RunUntilIdle();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(Registry().LiveWatches(), 0u);
}

TEST_F(RegistryTest, WatchIdOfAnUnknownIdFails) {
  std::vector<std::string> log;
  auto watch = Watch(&log);
  // Neither 0 nor an id the registry has not given out can be watched, and the refusal is logged
  // with the id.
  EXPECT_EQ(watch->WatchId(0), QX_E_INVALIDARG);
  EXPECT_EQ(watch->WatchId(123456), QX_E_INVALIDARG);
  EXPECT_TRUE(Log().Saw("WatchId(123456)"));
}

TEST_F(RegistryTest, LoadsAPropertyFile) {
  testkit::TempDir dir("devhost-registry");
  const std::string path = dir / "host.conf";
  // The file also holds a comment line and a blank line, which must not make the load fail. Bare
  // digits load as an integer, the address as text with its colons and slashes, and quoted digits
  // as a string without the quotes.
  ASSERT_TRUE(testkit::WriteFile(path,
                                 "# settings\nconfig.DebugLevel = 1\n"
                                 "config.CloudManager.ServerMediaURL = http://127.0.0.1:8080/\n"
                                 "config.Quoted = \"42\"\n\n"));
  ASSERT_TRUE(Registry().LoadFile(path));
  PropertyInfo info;
  ASSERT_TRUE(Registry().Lookup("config.DebugLevel", &info));
  EXPECT_EQ(info.type, PropertyType::kInteger);
  EXPECT_EQ(info.integer, 1u);
  ASSERT_TRUE(Registry().Lookup("config.CloudManager.ServerMediaURL", &info));
  EXPECT_EQ(info.text, "http://127.0.0.1:8080/");
  ASSERT_TRUE(Registry().Lookup("config.Quoted", &info));
  EXPECT_EQ(info.type, PropertyType::kString);
  EXPECT_EQ(info.text, "42");
}
