// report writes a page beside the user's files: it never follows a link
// planted where it writes, never writes over a library, a photo or any file
// that is no earlier page, and shows every name isolated, so that a
// right-to-left override turns nothing around.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ExifPhoto.h"
#include "HostProcess.h"
#include "LibraryFile.h"
#include "gtest/gtest.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// A world without countries: enough for the page.
const char kAtlas[] = R"({"type":"Topology","objects":{"countries":{"type":"GeometryCollection",)"
                      R"("geometries":[]}},"arcs":[]})";

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(atlas_, kAtlas);
    ImportPhotos(dir_, media_,
                 {{"a.jpg", GpsTags("48/1 51/1 2400/100", "N", "2/1 21/1 0/1", "E")}});
  }
  Result Run(const std::string& out) {
    return RunHost({"report", "--media", media_, "--atlas", atlas_, "--out", out});
  }

  TempDir dir_;
  const std::string media_ = dir_ / "media";
  const std::string atlas_ = dir_ / "atlas.json";
};

TEST_F(Report, NeverWritesThroughALinkPlantedWhereItWrites) {
  const std::string victim = dir_ / "victim.txt";
  WriteFile(victim, "precious");
  const std::string out = dir_ / "report.html";
  ASSERT_EQ(symlink(victim.c_str(), (out + ".tmp").c_str()), 0);
  Result r = Run(out);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(out).compare(0, 15, "<!DOCTYPE html>"), 0);
  // Nothing of the page's own is left beside it.
  EXPECT_EQ(access((dir_ / ".report.html.wherewit-XXXXXX").c_str(), F_OK), -1);
  // A link at the page's own name is no earlier page either.
  const std::string linked = dir_ / "linked.html";
  ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
  r = Run(linked);
  EXPECT_EQ(r.code, 8);
  EXPECT_NE(r.err.find("is no plain file"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(victim), "precious");
}

TEST_F(Report, RefusesToWriteOverTheLibraryAPhotoOrAnyOtherFile) {
  const std::string library = media_ + "/library-1.sqlite";
  const std::string copy = dir_ / "copy.sqlite";
  WriteFile(copy, ReadFile(library));
  const std::string photo = dir_ / "photos/a.jpg";
  WriteFile(dir_ / "notes.html", "<p>my notes</p>");
  mkdir((dir_ / "folder.html").c_str(), 0755);
  mkdir((media_ + "/.wherewit-host").c_str(), 0755);
  struct Case {
    const char* what;
    std::string out;
    const char* message;
  } cases[] = {
      {"the library", library, "is a file of the media database"},
      {"the library's log", library + "-wal", "is a file of the media database"},
      {"below the media directory", media_ + "/.wherewit-host/page.html",
       "is a file of the media database"},
      {"a copy of a library", copy, "is an SQLite database"},
      {"a photo", photo, "is no page wherewit-host report wrote"},
      {"another page", dir_ / "notes.html", "is no page wherewit-host report wrote"},
      {"a directory", dir_ / "folder.html", "is no plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat st {};
    const bool file = stat(c.out.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string before = file ? ReadFile(c.out) : "";
    Result r = Run(c.out);
    EXPECT_EQ(r.code, 8) << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (file) {
      EXPECT_EQ(ReadFile(c.out), before);
    }
  }
  Result status = RunHost({"status", "--media", media_, "--counts"});
  EXPECT_EQ(status.code, 0) << status.err;
  // A page of its own beside the libraries is fine.
  EXPECT_EQ(Run(media_ + "/report.html").code, 0);
  // An earlier page is replaced, keeping its mode.
  const std::string out = dir_ / "report.html";
  ASSERT_EQ(Run(out).code, 0);
  chmod(out.c_str(), 0640);
  WriteFile(out, ReadFile(out) + "<!-- old -->", 0640);
  Result again = Run(out);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(ReadFile(out).find("<!-- old -->"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A name with a right-to-left override in the place, the state and the
// path: each text sits in its own isolate, the override itself shows as
// '?', and a long name may wrap.
TEST_F(Report, IsolatesEveryNameAndShowsDirectionOverrides) {
  const std::string rlo = "\xE2\x80\xAE";  // U+202E
  const std::string odd = dir_ / ("photos/" + rlo + "gnp.jpg");
  WritePhoto(odd, GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E"));
  ASSERT_EQ(RunHost({"import", "--media", media_, dir_ / "photos"}).code, 0);
  const std::string library = media_ + "/library-1.sqlite";
  Exec(library, "UPDATE files SET place = 'Evil" + rlo +
                    "ecalp, Land', wherewit_status = 'Done', "
                    "place_data = '{\"state\":\"Up" +
                    rlo + "state\"}' WHERE path LIKE '%a.jpg'");
  Exec(library, "UPDATE files SET wherewit_status = 'Failed' WHERE path LIKE '%gnp.jpg'");
  const std::string out = dir_ / "report.html";
  Result r = Run(out);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string page = ReadFile(out);
  EXPECT_EQ(page.find(rlo), std::string::npos) << "no override reaches the page";
  EXPECT_NE(page.find("<td class=\"place\"><bdi>Evil?ecalp, Land</bdi></td>"), std::string::npos)
      << page.substr(page.find("<table id=\"places\""));
  EXPECT_NE(page.find("<td class=\"state\"><bdi>Up?state</bdi></td>"), std::string::npos);
  EXPECT_NE(page.find("/photos/?gnp.jpg</bdi></td>"), std::string::npos)
      << page.substr(page.find("<table id=\"failed\""));
  // In the mark's tooltip: FIRST STRONG ISOLATE, the place, POP DIRECTIONAL ISOLATE.
  EXPECT_NE(page.find("\xE2\x81\xA8"
                      "Evil?ecalp, Land\xE2\x81\xA9 (1)"),
            std::string::npos);
  EXPECT_NE(page.find("td.place,td.state,td.path{overflow-wrap:anywhere"), std::string::npos);
}

}  // namespace
}  // namespace hostapp_test
