// set-place: a place set by hand is never replaced by a run, whatever the
// commit window and however the writes fall; names that would turn the text
// around them, or that XMP cannot carry, are refused.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ExifPhoto.h"
#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/LoopbackServer.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::TempDir;

// The run has sent its request for the photo and waits for the reply: the
// file is "In_Progress" (committed or still in the run's open group). A
// place set by hand lands now, as set-place writes it (a check of the
// status before the run marked the file, then the write). When the reply
// comes, the run's writes must leave it.
TEST(SetPlace, APlaceSetByHandWhileTheRunWaitsForTheServiceIsKept) {
  TempDir dir;
  const std::string media = dir / "media";
  ImportPhotos(dir, media, {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")}});
  std::atomic<bool> answer{false};
  testkit::LoopbackServer service(
      [&](const testkit::ReceivedRequest&, testkit::LoopbackServer::Connection& c) {
        while (!answer && !c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.Send(testkit::LoopbackServer::Reply(
            "200 OK", "Content-Type: application/json\r\nConnection: close\r\n",
            R"({"place": "Service Town, Land", "place_data": {"city": "Service Town"}})"));
        c.Drop();
      });
  HostProcess run({"run", "--media", media, "--server", service.BaseURL(), "--until-idle",
                   "--time-scale", "0.01", "--commit-window", "1000"});
  for (int i = 0; i < 3000 && service.RequestCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(service.RequestCount(), 1u) << run.Err();
  const std::string library = media + "/library-1.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(library.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);  // the run may hold its group open for the window
  ASSERT_EQ(sqlite3_exec(db,
                         "BEGIN IMMEDIATE;"
                         "ALTER TABLE files ADD COLUMN place_source TEXT;"
                         "UPDATE files SET place = 'Grandma''s garden', place_data = NULL, "
                         "wherewit_status = 'Done', place_source = 'manual';"
                         "COMMIT;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  answer = true;
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  std::vector<Row> rows = ReadLibrary(library);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].place, "Grandma's garden");
  EXPECT_EQ(rows[0].status, "Done");
}

TEST(SetPlace, RefusesNamesThatTurnTheTextAroundThemOrXmpCannotCarry) {
  TempDir dir;
  const std::string media = dir / "media";
  ImportPhotos(dir, media, {{"a.jpg", {}}});
  const std::string photo = dir / "photos/a.jpg";
  struct Case {
    const char* what;
    std::string place;
    int code;
  } cases[] = {
      {"right-to-left override",
       "Home\xE2\x80\xAE"
       "emoh",
       2},
      {"left-to-right isolate", "\xE2\x81\xA6Home", 2},
      {"zero-width space", "Ho\xE2\x80\x8Bme", 2},
      {"byte order mark", "\xEF\xBB\xBFHome", 2},
      {"left-to-right mark", "Home\xE2\x80\x8E", 2},
      {"noncharacter U+FFFE", "Home\xEF\xBF\xBE", 2},
      {"C1 control", "Home\xC2\x85", 2},
      // Scripts need the joiners; right-to-left letters are names.
      {"Persian with a zero-width non-joiner",
       "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB1\xD9\x88\xD9\x85", 0},
      {"Hebrew", "\xD7\x99\xD7\xA8\xD7\x95\xD7\xA9\xD7\x9C\xD7\x99\xD7\x9D", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = RunHost({"set-place", "--media", media, photo, c.place});
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 2) {
      EXPECT_NE(r.err.find("format characters"), std::string::npos) << r.err;
      EXPECT_NE(ReadLibrary(media + "/library-1.sqlite")[0].place, c.place);
    } else {
      EXPECT_EQ(ReadLibrary(media + "/library-1.sqlite")[0].place, c.place);
    }
    Result part = RunHost({"set-place", "--media", media, "--state", c.place, photo, "Home"});
    EXPECT_EQ(part.code, c.code) << part.err;
  }
}

}  // namespace
}  // namespace hostapp_test
