// run against a places service on loopback: places resolved until idle, the
// registry file --locale writes, --config re-applied, a signal's clean stop
// and what group commit keeps when the host is stopped or killed.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ExifPhoto.h"
#include "FakePlaces.h"
#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/DeadPort.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::DeadPort;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

TEST(Run, LocaleWritesAPrivateRegistryFileAndAnUnreachableServerIsWarnedAbout) {
  TempDir dir;
  const std::string media = dir / "media";
  DeadPort dead;
  Result r = RunHost(
      {"run", "--media", media, "--server", dead.BaseURL(), "--locale", "pt-BR", "--until-idle"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("cannot reach the server 127.0.0.1"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("summary done=0 failed=0 in_progress=0"), std::string::npos) << r.out;

  const std::string reg = media + "/.wherewit-host/registry.reg";
  EXPECT_EQ(ReadFile(reg),
            "REGEDIT4\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\CurrentVersion]\r\n"
            "@=\"12.0\"\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\12.0\\Preferences\\LangID]\r\n"
            "@=\"pt-BR\"\r\n");
  struct stat st;
  ASSERT_EQ(stat(reg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Run, ResolvesUntilIdleCountingRequestsAndCacheHits) {
  TempDir dir;
  const std::string media = dir / "media";
  // Two photos in one cache cell (0.0001 degree), one elsewhere, one
  // without GPS.
  ImportPhotos(dir, media,
               {{"a.jpg", GpsTags("10/1 0/1 1/100", "N", "20/1 0/1 1/100", "E")},
                {"b.jpg", GpsTags("10/1 0/1 2/100", "N", "20/1 0/1 2/100", "E")},
                {"c.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")},
                {"d.jpg", {}}});
  FakePlaces places;
  Result r = RunHost({"run", "--media", media, "--server", places.BaseURL(), "--until-idle",
                      "--time-scale", "0.01", "--locale", "de-DE"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SummaryValue(r.out, "done"), 3) << r.out;
  EXPECT_EQ(SummaryValue(r.out, "failed"), 0);
  EXPECT_EQ(SummaryValue(r.out, "no_gps"), 1);
  EXPECT_EQ(SummaryValue(r.out, "requests"), 2);
  EXPECT_EQ(SummaryValue(r.out, "cache_hits"), 1);
  EXPECT_EQ(places.Requests(), 2);
  std::vector<Row> rows = ReadLibrary(media + "/library-1.sqlite");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].place, "Place 10.0");
  EXPECT_EQ(rows[1].place, "Place 10.0");
  EXPECT_EQ(rows[2].place, "Place -30.");
  EXPECT_EQ(rows[3].status, "");
}

TEST(Run, ConfigIsReappliedWhenTheFileChanges) {
  TempDir dir;
  const std::string media = dir / "media";
  ImportPhotos(dir, media, {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")}});
  FakePlaces places;
  // First an address nothing answers at: the request is kept and retried.
  const std::string conf = dir / "host.conf";
  DeadPort dead;
  WriteFile(conf,
            "config.CloudManager.ServerMediaURL = " + dead.BaseURL() + "\nconfig.Other = 5\n");
  HostProcess run(
      {"run", "--media", media, "--config", conf, "--time-scale", "0.001", "--until-idle"});
  ASSERT_TRUE(run.WaitForErr("plug-in attached")) << run.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(places.Requests(), 0);

  WriteFile(conf, "# moved\nconfig.CloudManager.ServerMediaURL = \"" + places.BaseURL() +
                      "\"\nconfig.Other = 5\n");
  EXPECT_TRUE(run.WaitForErr("config: config.CloudManager.ServerMediaURL = \"" + places.BaseURL()))
      << run.Err();
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  // Only what changed is set again.
  EXPECT_EQ(run.Err().find("config.Other"), std::string::npos) << run.Err();
  EXPECT_EQ(SummaryValue(run.Out(), "done"), 1) << run.Out() << run.Err();
  EXPECT_GE(SummaryValue(run.Out(), "request_failures"), 1);
  EXPECT_EQ(places.Requests(), 1);
}

TEST(Run, SignalStopsCleanlyFilesAddedMeanwhileAreResolvedAndASecondRunIsRefused) {
  TempDir dir;
  const std::string media = dir / "media";
  ImportPhotos(dir, media, {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")}});
  FakePlaces places;
  HostProcess run({"run", "--media", media, "--server", places.BaseURL(), "--time-scale", "0.01"});
  ASSERT_TRUE(run.WaitForErr("plug-in attached")) << run.Err();
  auto waitForPlaces = [&](size_t n) {
    for (int i = 0; i < 500; ++i) {
      size_t placed = 0;
      for (const Row& row : ReadLibrary(media + "/library-1.sqlite"))
        if (row.status == "Done") ++placed;
      if (placed >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(waitForPlaces(1));
  // A second run on the same directory would resolve the same files again.
  Result second = RunHost({"run", "--media", media, "--server", places.BaseURL(), "--until-idle"});
  EXPECT_EQ(second.code, 3) << second.err;
  EXPECT_NE(second.err.find("another wherewit-host run is working on"), std::string::npos)
      << second.err;
  // Another process imports a photo while the host runs.
  WritePhoto(dir / "more/b.jpg", GpsTags("50/1 0/1 0/1", "N", "60/1 0/1 0/1", "E"));
  ASSERT_EQ(RunHost({"import", "--media", media, dir / "more"}).code, 0);
  EXPECT_TRUE(waitForPlaces(2));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_NE(run.Err().find("stopping: releasing the plug-in"), std::string::npos);
  EXPECT_EQ(SummaryValue(run.Out(), "done"), 2) << run.Out();
}

// Group commit: a run that ends by SIGTERM commits what its window held; a
// run killed with SIGKILL loses the writes not yet committed, and the next
// start asks again for exactly those files. The window (1 s of loop time)
// is longer than the run lasts before the signal.
TEST(Run, GroupCommitLosesNothingOnSigtermAndOnlyUncommittedFilesOnKill) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    TempDir dir;
    const std::string media = dir / "media";
    ImportPhotos(dir, media,
                 {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")},
                  {"b.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")},
                  {"c.jpg", GpsTags("50/1 0/1 0/1", "N", "60/1 0/1 0/1", "E")}});
    const std::string library = media + "/library-1.sqlite";
    FakePlaces places;
    int64_t doneAtEnd = -1;
    {
      HostProcess run({"run", "--media", media, "--server", places.BaseURL(), "--time-scale",
                       "0.01", "--commit-window", "1000", "--commit-callbacks", "100000"});
      ASSERT_TRUE(run.WaitForErr("plug-in attached")) << run.Err();
      for (int i = 0; i < 500 && places.Requests() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(places.Requests(), 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last answer lands
      run.Signal(sig);
      const int code = run.Wait();
      if (sig == SIGTERM) {
        EXPECT_EQ(code, 0) << run.Err();
        doneAtEnd = SummaryValue(run.Out(), "done");
      } else {
        EXPECT_EQ(code, 128 + SIGKILL);
      }
    }
    int64_t done = 0;
    for (const Row& row : ReadLibrary(library)) {
      EXPECT_TRUE(row.status == "" || row.status == "In_Progress" || row.status == "Done")
          << row.path << ": " << row.status;
      EXPECT_EQ(row.status == "Done", !row.place.empty()) << row.path;
      if (row.status == "Done") ++done;
    }
    if (sig == SIGTERM) {
      EXPECT_EQ(done, 3) << "every answered file committed at the stop";
      EXPECT_EQ(doneAtEnd, 3);
    }
    // The next start (one commit per callback) resolves the rest, asking
    // once for each file whose result was not committed.
    Result next = RunHost({"run", "--media", media, "--server", places.BaseURL(), "--until-idle",
                           "--time-scale", "0.01", "--commit-window", "0"});
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(SummaryValue(next.out, "done"), 3) << next.out;
    EXPECT_EQ(SummaryValue(next.out, "requests"), 3 - done) << next.out;
    for (const Row& row : ReadLibrary(library)) EXPECT_EQ(row.status, "Done") << row.path;
  }
}

}  // namespace
}  // namespace hostapp_test
