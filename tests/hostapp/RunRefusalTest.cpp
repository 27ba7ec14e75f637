// run when requests are refused: by the service (files end "Failed" and
// --retry-failed takes them up again) or by unusable signing settings
// (nothing is sent and the files wait for the next start).
#include <string>

#include "FakePlaces.h"
#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

// A refused request marks its file "Failed" for good; the user is told why
// once and how to take the files up again.
TEST(Run, ServiceRefusalsAreExplainedAndRetryFailedTakesTheFilesUpAgain) {
  struct Case {
    int status;
    const char* hint;
  } cases[] = {
      {401, "--settings must name the file the service was started with"},
      {404, "--server must be the base URL the places service prints"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string media = dir / "media";
    ImportPhotos(dir, media,
                 {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")},
                  {"b.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")}});
    {
      FakePlaces refusing(c.status);
      Result r = RunHost({"run", "--media", media, "--server", refusing.BaseURL(), "--until-idle",
                          "--time-scale", "0.001"});
      ASSERT_EQ(r.code, 0) << c.status << r.err;
      EXPECT_EQ(SummaryValue(r.out, "failed"), 2) << c.status << r.out << r.err;
      size_t at = r.err.find(c.hint);
      EXPECT_NE(at, std::string::npos) << c.status << r.err;
      EXPECT_EQ(r.err.find(c.hint, at + 1), std::string::npos) << "hint given twice\n" << r.err;
      EXPECT_NE(r.err.find("--retry-failed"), std::string::npos) << r.err;
    }
    FakePlaces places;
    Result again = RunHost({"run", "--media", media, "--server", places.BaseURL(), "--until-idle",
                            "--time-scale", "0.001"});
    EXPECT_EQ(SummaryValue(again.out, "failed"), 2) << "Failed files stay without the flag";
    Result retry = RunHost({"run", "--media", media, "--server", places.BaseURL(), "--until-idle",
                            "--time-scale", "0.001", "--retry-failed"});
    ASSERT_EQ(retry.code, 0) << retry.err;
    EXPECT_NE(retry.err.find("--retry-failed: 2 \"Failed\" files"), std::string::npos) << retry.err;
    EXPECT_EQ(SummaryValue(retry.out, "done"), 2) << retry.out << retry.err;
    EXPECT_EQ(SummaryValue(retry.out, "failed"), 0);
  }
}

// Without usable signing settings every request would be refused and its
// file end "Failed" for good. The plug-in sends nothing instead: the files
// stay "In_Progress", one line says which settings file is wrong and why,
// and the next start with valid settings resolves them.
TEST(Run, WithoutUsableSigningSettingsFilesWaitForTheNextStart) {
  TempDir scratch;
  const std::string open = scratch / "open.ini";
  const std::string shortKey = scratch / "short-key.ini";
  WriteFile(open, SettingsText(), 0644);
  WriteFile(shortKey, SettingsText("too-short"), 0600);
  struct Case {
    const char* what;
    std::string settings;
    const char* reason;
  } cases[] = {
      {"missing", scratch / "none.ini", "no such file"},
      {"mode 644", open,
       "group or others may read or write it (mode 644); it holds the signing keys: chmod 600 it"},
      {"a key of the wrong length", shortKey,
       "line 2: service_key must be 50 characters long, found 9"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string media = dir / "media";
    ImportPhotos(dir, media,
                 {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")},
                  {"b.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")}});
    FakePlaces places;
    Result r = RunHost({"run", "--media", media, "--server", places.BaseURL(), "--until-idle",
                        "--time-scale", "0.001"},
                       c.settings.c_str());
    EXPECT_EQ(r.code, 6) << c.what << ": idle with files in progress\n" << r.err;
    EXPECT_EQ(places.Requests(), 0) << c.what;
    EXPECT_EQ(SummaryValue(r.out, "in_progress"), 2) << c.what << r.out;
    EXPECT_EQ(SummaryValue(r.out, "failed"), 0) << c.what << r.out;
    const std::string line = "wherewit: signing settings " + c.settings + " not used: " + c.reason +
                             "; no place requests are sent (files stay \"In_Progress\") until "
                             "valid settings are in place and the host is started again\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << c.what << "\n" << r.err;
    const size_t first = r.err.find("wherewit: signing settings");
    EXPECT_EQ(r.err.find("wherewit: signing settings", first + 1), std::string::npos)
        << c.what << ": said once\n"
        << r.err;
    EXPECT_EQ(r.err.find(std::string(kServiceKey50).substr(0, 16)), std::string::npos)
        << "no key in messages";

    Result fixed = RunHost({"run", "--media", media, "--server", places.BaseURL(), "--until-idle",
                            "--time-scale", "0.001"});
    EXPECT_EQ(fixed.code, 0) << c.what << fixed.err;
    EXPECT_EQ(SummaryValue(fixed.out, "done"), 2) << c.what << fixed.out << fixed.err;
    EXPECT_EQ(places.Requests(), 2) << c.what;
  }
}

}  // namespace
}  // namespace hostapp_test
