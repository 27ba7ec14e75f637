// status: the table and the JSON of a library the plug-in has written to.
#include <cjson/cJSON.h>

#include <string>

#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::TempDir;

// Each test starts from the same library: SetUp imports five photos, then sets the statuses and
// places of four of them by SQL, so no plug-in has to run. The tests call the host's status
// command and judge its exit code and printed text. The expected numbers follow from those five
// rows, so a change to SetUp changes the counts in both tests.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImportPhotos(dir_, media_,
                 {{"1.jpg", GpsTags("48/1 51/1 0/1", "N", "2/1 21/1 0/1", "E")},
                  {"2.jpg", GpsTags("33/1 52/1 0/1", "S", "151/1 12/1 0/1", "E")},
                  {"3.jpg", GpsTags("40/1 0/1 0/1", "N", "74/1 0/1 0/1", "W")},
                  {"4.jpg", GpsTags("1/1 0/1 0/1", "N", "1/1 0/1 0/1", "E")},
                  {"5.jpg", {}}});
    // What the plug-in would have written.
    Exec(library_,
         "UPDATE files SET wherewit_status='Done', place='Paris, France', "
         "place_data='{\"city\":\"Paris\"}' WHERE asset_id=1;"
         "UPDATE files SET wherewit_status='Done', place='Say \"hi\"\n\x1b[31mred' WHERE "
         "asset_id=2;"
         "UPDATE files SET wherewit_status='Failed' WHERE asset_id=3;"
         "UPDATE files SET wherewit_status='In_Progress' WHERE asset_id=4;");
  }
  // The order of these three members matters: each path is built from the one before it, and
  // members are initialized in the order they are declared.
  TempDir dir_;
  std::string media_ = dir_ / "media";
  std::string library_ = media_ + "/library-1.sqlite";
};

TEST_F(StatusTest, TableCountsEachStatusAndShowsPlacesWithoutControlBytes) {
  Result r = RunHost({"status", "--media", media_});
  ASSERT_EQ(r.code, 0) << r.err;
  // The groups add up to the total: 2 + 1 + 1 + 0 + 1 = 5. Photo 5 has neither status nor position
  // and counts as "without GPS", not as waiting.
  EXPECT_NE(r.out.find("library 1: 5 files: 2 Done, 1 Failed, 1 In_Progress, 0 waiting, 1 "
                       "without GPS"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Paris, France"), std::string::npos);
  // The line end and the escape byte each become one "?", while the printable "[31m" after them
  // stays.
  EXPECT_NE(r.out.find("Say \"hi\"??[31mred"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  Result counts = RunHost({"status", "--media", media_, "--counts"});
  EXPECT_EQ(counts.out.find("Paris"), std::string::npos);
}

TEST_F(StatusTest, JsonGivesCountsAndEveryFileWithItsTexts) {
  Result r = RunHost({"status", "--media", media_, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  cJSON* doc = cJSON_Parse(r.out.c_str());
  ASSERT_NE(doc, nullptr) << r.out;
  cJSON* lib = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "libraries"), 0);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(lib, "id")->valueint, 1);
  cJSON* counts = cJSON_GetObjectItem(lib, "counts");
  struct {
    const char* key;
    int want;
  } wanted[] = {{"Done", 2},    {"Failed", 1}, {"In_Progress", 1},
                {"waiting", 0}, {"no_gps", 1}, {"total", 5}};
  for (const auto& w : wanted)
    EXPECT_EQ(cJSON_GetObjectItem(counts, w.key)->valueint, w.want) << w.key;
  cJSON* files = cJSON_GetObjectItem(lib, "files");
  ASSERT_EQ(cJSON_GetArraySize(files), 5);
  cJSON* first = cJSON_GetArrayItem(files, 0);
  EXPECT_STREQ(cJSON_GetObjectItem(first, "place")->valuestring, "Paris, France");
  EXPECT_STREQ(cJSON_GetObjectItem(first, "place_data")->valuestring, "{\"city\":\"Paris\"}");
  // 48 degrees and 51 minutes north is 48 + 51/60 = 48.85.
  EXPECT_NEAR(cJSON_GetObjectItem(first, "lat")->valuedouble, 48.85, 1e-6);
  // The text comes back exactly, quotes, line end and escape byte included.
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(files, 1), "place")->valuestring,
               "Say \"hi\"\n\x1b[31mred");
  cJSON* noGps = cJSON_GetArrayItem(files, 4);
  // cJSON_IsNull is false for a missing member, so the key has to be there with a null value.
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(noGps, "lat")));
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(noGps, "status")));
  cJSON_Delete(doc);
}

}  // namespace
}  // namespace hostapp_test
