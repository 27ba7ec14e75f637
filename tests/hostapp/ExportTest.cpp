// export writes into people's files: a photo or sidecar is replaced whole or
// not at all (killed or failed at any step of the write), other tools'
// properties stay, names XMP cannot carry are refused, and a photo is left
// alone when the library's position is stale or the photo is read-only.
// Through the real program; the files are read back with exiv2.
#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <map>
#include <optional>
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

const std::string kParis = "48/1 51/1 2400/100";
const std::string kParisLon = "2/1 21/1 0/1";

// An XMP sidecar as another tool keeps it: a rating, keywords, a title in
// two languages, an edit history and a property of its own namespace.
const char kForeignSidecar[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
    "    xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "    xmlns:acme=\"http://example.com/acme/1.0/\"\n"
    "    xmp:Rating=\"4\" acme:Secret=\"keep me\" photoshop:City=\"Old Town\">\n"
    "   <dc:subject><rdf:Bag><rdf:li>family</rdf:li><rdf:li>beach</rdf:li></rdf:Bag>"
    "</dc:subject>\n"
    "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Sunset</rdf:li>"
    "<rdf:li xml:lang=\"de-DE\">Sonnenuntergang</rdf:li></rdf:Alt></dc:title>\n"
    "   <xmpMM:History><rdf:Seq>\n"
    "    <rdf:li stEvt:action=\"saved\" stEvt:softwareAgent=\"Editor 1\"/>\n"
    "    <rdf:li stEvt:action=\"derived\" stEvt:parameters=\"crop\"/>\n"
    "   </rdf:Seq></xmpMM:History>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>\n";

// Every XMP property of a file as exiv2 reads it (key -> value); empty when
// the file holds none or cannot be read.
std::map<std::string, std::string> XmpOf(const std::string& file) {
  std::map<std::string, std::string> out;
  try {
    auto image = Exiv2::ImageFactory::open(file);
    image->readMetadata();
    for (const auto& d : image->xmpData()) out[d.key()] = d.toString();
  } catch (const std::exception&) {
  }
  return out;
}

std::map<std::string, std::string> Without(std::map<std::string, std::string> xmp,
                                           std::initializer_list<const char*> keys) {
  for (const char* k : keys) xmp.erase(k);
  return xmp;
}

// The photo's image data: everything from the start of scan on.
std::string ScanData(const std::string& jpeg) {
  const size_t sos = jpeg.find("\xFF\xDA");
  return sos == std::string::npos ? std::string() : jpeg.substr(sos);
}

// Names in dir that a replacement leaves while it works (".NAME.wherewit-XXXXXX").
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name).find(".wherewit-") != std::string::npos)
        out.emplace_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Gives the photo at path a place as the plug-in writes one (any bytes).
void SetPlace(const std::string& library, const std::string& path, const std::string& place,
              const std::string& placeData) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(library.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "UPDATE files SET place = ?1, place_data = nullif(?2, ''), "
                               "wherewit_status = 'Done' WHERE path = ?3",
                               -1, &st, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(st, 1, place.data(), static_cast<int>(place.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, placeData.data(), static_cast<int>(placeData.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, path.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  EXPECT_EQ(sqlite3_changes(db), 1) << path;
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// Environment variables for the children started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      names_.push_back(name);
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const char* n : names_) unsetenv(n);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<const char*> names_;
};

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  }
  // Imports one photo with the Paris position and gives it a place.
  std::string PlacedPhoto(const std::string& name, const std::string& place,
                          const std::string& placeData) {
    const std::string path = dir_ / ("photos/" + name);
    WritePhoto(path, GpsTags(kParis, "N", kParisLon, "E"));
    Result r = RunHost({"import", "--media", media_, path});
    EXPECT_EQ(r.code, 0) << r.err;
    SetPlace(library_, path, place, placeData);
    return path;
  }
  Result Run(std::vector<std::string> extra) {
    std::vector<std::string> args = {"export", "--media", media_};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHost(args);
  }

  TempDir dir_;
  const std::string media_ = dir_ / "media";
  const std::string library_ = media_ + "/library-1.sqlite";
};

const char kParisData[] = R"({"city":"Paris","country":"France","country_code":"fr"})";

// The torture loop: the export is killed (SIGKILL) or one of its steps
// fails (ENOSPC) at its k-th file-system step, for every k until it gets
// through; each time the file must be the old one byte for byte or the new
// one whole, nothing may be left beside it, and the next export must finish
// the work.
TEST_F(Export, KilledOrFailedAtEveryStepLeavesTheOldFileOrTheWholeNewOne) {
  struct Case {
    const char* what;
    bool inPlace;
    const char* fault;
  } cases[] = {
      {"photo, killed", true, "kill"},
      {"photo, disk full", true, "ENOSPC"},
      {"sidecar, killed", false, "kill"},
      {"sidecar, disk full", false, "ENOSPC"},
  };
  const std::string photo = PlacedPhoto("loop.jpg", "Paris, France", kParisData);
  const std::string sidecar = photo + ".xmp";
  const std::string photoBytes = ReadFile(photo);
  WriteFile(sidecar, kForeignSidecar, 0644);
  const auto sidecarBefore = XmpOf(sidecar);
  ASSERT_EQ(sidecarBefore.at("Xmp.xmp.Rating"), "4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& target = c.inPlace ? photo : sidecar;
    const std::string original = c.inPlace ? photoBytes : std::string(kForeignSidecar);
    const std::vector<std::string> mode = {c.inPlace ? "--in-place" : "--sidecar"};
    auto complete = [&](const std::string& file) {
      const auto xmp = XmpOf(file);
      const bool fields =
          xmp.count("Xmp.photoshop.City") && xmp.at("Xmp.photoshop.City") == "Paris" &&
          xmp.count("Xmp.iptc.CountryCode") && xmp.at("Xmp.iptc.CountryCode") == "FR";
      if (c.inPlace) return fields && ScanData(ReadFile(file)) == ScanData(photoBytes);
      return fields && Without(xmp, {"Xmp.photoshop.City", "Xmp.photoshop.Country",
                                     "Xmp.iptc.CountryCode"}) ==
                           Without(sidecarBefore, {"Xmp.photoshop.City"});
    };
    int interrupted = 0;
    for (int k = 1; k <= 200; ++k) {
      SCOPED_TRACE("step " + std::to_string(k));
      ASSERT_TRUE(WriteFile(target, original, 0644));
      Result r;
      {
        ScopedEnv env(
            {{"WHEREWIT_HOST_WRITE_FAULT", std::string(c.fault) + "@" + std::to_string(k)},
             {"WHEREWIT_HOST_WRITE_CHUNK", "128"}});
        r = Run(mode);
      }
      const std::string now = ReadFile(target);
      const bool flushFailed = r.err.find("directory could not be flushed") != std::string::npos;
      if (r.code == 0 && r.out.find("export written=1 ") != std::string::npos && !flushFailed) {
        EXPECT_TRUE(complete(target));
        break;  // k is past the last step: the export went through
      }
      ++interrupted;
      if (std::string(c.fault) == "kill") {
        ASSERT_EQ(r.code, 128 + SIGKILL) << r.out << r.err;
        EXPECT_TRUE(now == original || complete(target)) << "a damaged file after the kill";
      } else if (flushFailed) {
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(complete(target)) << "renamed, so the new file";
      } else {
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("export written=0 unchanged=0 failed=1"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("loop.jpg"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(now, original) << "the old file stays as it was";
        EXPECT_TRUE(Leftovers(dir_ / "photos").empty());
      }
      // The next export finishes the work and clears what the kill left.
      Result again = Run(mode);
      EXPECT_EQ(again.code, 0) << again.err;
      EXPECT_TRUE(complete(target));
      EXPECT_TRUE(Leftovers(dir_ / "photos").empty());
    }
    // The loop reached the write (a small photo takes several chunks).
    EXPECT_GE(interrupted, 5);
    ASSERT_TRUE(WriteFile(photo, photoBytes, 0644));
    ASSERT_TRUE(WriteFile(sidecar, kForeignSidecar, 0644));
  }
}

// Another tool's properties stay through a change of place, and a second
// export writes nothing.
TEST_F(Export, KeepsOtherToolsPropertiesAndWritesNothingTheSecondTime) {
  const std::string photo = PlacedPhoto("kept.jpg", "Paris, France", kParisData);
  WriteFile(photo + ".xmp", kForeignSidecar, 0644);
  const auto before = XmpOf(photo + ".xmp");
  Result r = Run({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("export written=1 unchanged=0 failed=0 no_place=0"), std::string::npos);
  auto after = XmpOf(photo + ".xmp");
  EXPECT_EQ(after["Xmp.photoshop.City"], "Paris");
  EXPECT_EQ(after["Xmp.photoshop.Country"], "France");
  EXPECT_EQ(after["Xmp.iptc.CountryCode"], "FR");
  EXPECT_EQ(Without(after, {"Xmp.photoshop.City", "Xmp.photoshop.Country", "Xmp.iptc.CountryCode"}),
            Without(before, {"Xmp.photoshop.City"}));
  EXPECT_EQ(before.at("Xmp.xmpMM.History[2]/stEvt:parameters"), "crop");
  const std::string sidecarBytes = ReadFile(photo + ".xmp");
  r = Run({"--sidecar"});
  EXPECT_NE(r.out.find("export written=0 unchanged=1 failed=0"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(photo + ".xmp"), sidecarBytes);
  // The sidecar keeps the mode it had.
  chmod((photo + ".xmp").c_str(), 0640);
  SetPlace(library_, photo, "Lyon, France",
           R"({"city":"Lyon","state":"Auvergne-Rhône-Alpes","state_code":"FR-ARA",)"
           R"("country":"France"})");
  r = Run({});
  EXPECT_NE(r.out.find("export written=1 "), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(stat((photo + ".xmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  after = XmpOf(photo + ".xmp");
  EXPECT_EQ(after["Xmp.photoshop.City"], "Lyon");
  EXPECT_EQ(after["Xmp.photoshop.State"], "Auvergne-Rh\xC3\xB4ne-Alpes");
  EXPECT_EQ(after.count("Xmp.iptc.CountryCode"), 0u) << "the place has no code any more";
  EXPECT_EQ(Without(after, {"Xmp.photoshop.City", "Xmp.photoshop.State", "Xmp.photoshop.Country"}),
            Without(before, {"Xmp.photoshop.City"}));
  r = Run({"--sidecar"});
  EXPECT_NE(r.out.find("export written=0 unchanged=1 failed=0"), std::string::npos) << r.out;
}

// An XMP packet inside a JPEG: an APP1 segment after the start of image.
std::string WithXmpSegment(const std::string& jpeg, const std::string& packet) {
  const std::string ns = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
  const size_t length = 2 + ns.size() + packet.size();
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  return jpeg.substr(0, 2) + segment + ns + packet + jpeg.substr(2);
}

// Text XMP cannot carry is refused, never written; a packet that does not
// parse is never rewritten; the files stay byte for byte.
TEST_F(Export, RefusesTextXmpCannotCarryAndPacketsThatDoNotParse) {
  struct Case {
    const char* name;
    std::string place;
    const char* message;
  } cases[] = {
      {"nonchar-fffe.jpg", "Ville\xEF\xBF\xBE, France", "XMP cannot carry"},
      {"nonchar-ffff.jpg", "Ville\xEF\xBF\xBF", "XMP cannot carry"},
      {"invalid-utf8.jpg", "Caf\xE9, France", "XMP cannot carry"},
      {"control.jpg", std::string("Bad\x01Town, France"), "XMP cannot carry"},
      {"tab.jpg", "Tab\tTown, France", "XMP cannot carry"},
  };
  std::vector<std::string> refused;
  for (const Case& c : cases) {
    refused.push_back(PlacedPhoto(c.name, c.place, ""));
    WriteFile(refused.back() + ".xmp", kForeignSidecar, 0644);
  }
  // A sidecar whose packet does not parse (U+FFFE in another tool's
  // property), and a photo whose own packet does not parse.
  std::string broken = kForeignSidecar;
  broken.replace(broken.find("keep me"), 7, "keep\xEF\xBF\xBEme");
  const std::string badSidecar = PlacedPhoto("bad-sidecar.jpg", "Paris, France", kParisData);
  WriteFile(badSidecar + ".xmp", broken, 0644);
  const std::string badPhoto = PlacedPhoto("bad-packet.jpg", "Paris, France", kParisData);
  WriteFile(badPhoto, WithXmpSegment(ReadFile(badPhoto), broken), 0644);
  // Ordinary names beside them, also with C1 and bidi characters, which XMP carries.
  const std::string good = PlacedPhoto("good.jpg", "Z\xC3\xBCrich, Schweiz", "");
  std::map<std::string, std::string> bytes;
  for (const std::string& f : {refused[0], refused[1], refused[2], refused[3], refused[4]})
    bytes[f + ".xmp"] = ReadFile(f + ".xmp");
  bytes[badSidecar + ".xmp"] = ReadFile(badSidecar + ".xmp");

  Result r = Run({});
  EXPECT_EQ(r.code, 1);
  // good.jpg, and bad-packet.jpg's new sidecar.
  EXPECT_NE(r.out.find("export written=2 unchanged=0 failed=6 no_place=0"), std::string::npos)
      << r.out << r.err;
  for (const Case& c : cases)
    EXPECT_NE(r.err.find(std::string(c.name) + ": not written: its place holds text " + c.message),
              std::string::npos)
        << c.name << "\n"
        << r.err;
  EXPECT_NE(r.err.find("bad-sidecar.jpg.xmp: its XMP does not parse; left as it is"),
            std::string::npos)
      << r.err;
  for (const auto& [file, content] : bytes) EXPECT_EQ(ReadFile(file), content) << file;
  EXPECT_EQ(XmpOf(good + ".xmp")["Xmp.photoshop.City"], "Z\xC3\xBCrich");

  const std::string photoBytes = ReadFile(badPhoto);
  r = Run({"--in-place"});
  EXPECT_NE(r.err.find("bad-packet.jpg: not written: its XMP does not parse"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("export written=2 unchanged=0 failed=6"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(badPhoto), photoBytes);
  for (const std::string& f : refused) EXPECT_TRUE(XmpOf(f).empty()) << f;
  // Idempotent: what was written is up to date the second time.
  r = Run({"--in-place"});
  EXPECT_NE(r.out.find("export written=0 unchanged=2 failed=6"), std::string::npos) << r.out;
  r = Run({});
  EXPECT_NE(r.out.find("export written=0 unchanged=2 failed=6"), std::string::npos) << r.out;
}

// A photo moved in another program since the import keeps its old place
// out; a read-only photo is left alone, also when the program runs as root.
TEST_F(Export, LeavesPhotosWithAStalePositionAndReadOnlyPhotos) {
  const std::string moved = PlacedPhoto("moved.jpg", "Paris, France", kParisData);
  const std::string gained = dir_ / "photos/gained.jpg";
  WritePhoto(gained, {});
  ASSERT_EQ(RunHost({"import", "--media", media_, gained}).code, 0);
  ASSERT_EQ(RunHost({"set-place", "--media", media_, gained, "Home"}).code, 0);
  const std::string locked = PlacedPhoto("read-only.jpg", "Paris, France", kParisData);
  // A position from a GPX track: the photo has none of its own, and that
  // is as it should be.
  const std::string tracked = dir_ / "photos/tracked.jpg";
  WritePhoto(tracked, {});
  ASSERT_EQ(RunHost({"import", "--media", media_, tracked}).code, 0);
  SetPlace(library_, tracked, "Paris, France", kParisData);
  Exec(library_,
       "UPDATE files SET lat = 48.85, long = 2.35, position_source = 'gpx' "
       "WHERE path LIKE '%/tracked.jpg'");
  // Another program gives them other positions.
  WritePhoto(moved, GpsTags("35/1 40/1 3450/100", "N", "139/1 39/1 100/100", "E"));
  WritePhoto(gained, GpsTags(kParis, "N", kParisLon, "E"));
  chmod(locked.c_str(), 0444);
  const std::string movedBytes = ReadFile(moved), lockedBytes = ReadFile(locked);

  Result r = Run({"--in-place"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("export written=1 unchanged=0 failed=3"), std::string::npos) << r.out;
  EXPECT_EQ(XmpOf(tracked)["Xmp.photoshop.City"], "Paris");
  for (const char* name : {"moved.jpg", "gained.jpg"})
    EXPECT_NE(r.err.find(std::string(name) +
                         ": not written: its GPS position is not the one the library holds"),
              std::string::npos)
        << r.err;
  EXPECT_NE(r.err.find("import it again"), std::string::npos);
  EXPECT_NE(r.err.find("read-only.jpg: not written: it is read-only"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(moved), movedBytes);
  EXPECT_EQ(ReadFile(locked), lockedBytes);
  // Sidecars are refused for the moved ones too; the read-only photo's
  // sidecar is a file of its own.
  r = Run({});
  EXPECT_NE(r.out.find("export written=2 unchanged=0 failed=2"), std::string::npos) << r.out;
  EXPECT_EQ(access((moved + ".xmp").c_str(), F_OK), -1);
  EXPECT_EQ(XmpOf(locked + ".xmp")["Xmp.photoshop.City"], "Paris");
  // Imported again, the moved photo is resolved again (its place is gone).
  ASSERT_EQ(RunHost({"import", "--media", media_, dir_ / "photos"}).code, 0);
  r = Run({"--in-place"});
  EXPECT_NE(r.out.find("export written=1 unchanged=1 failed=1 no_place=1"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(XmpOf(gained)["Xmp.photoshop.City"], "Home") << "a hand-set place stays";
}

// A place set by hand, without place data, whose city holds a comma of its
// own: only the last comma parts city from country.
TEST_F(Export, SplitsAHandSetPlaceAtItsLastComma) {
  const std::string path = dir_ / "photos/capital.jpg";
  WritePhoto(path, GpsTags(kParis, "N", kParisLon, "E"));
  Result imported = RunHost({"import", "--media", media_, path});
  ASSERT_EQ(imported.code, 0) << imported.err;
  Result set = RunHost({"set-place", "--media", media_, path, "Washington, D.C., United States"});
  ASSERT_EQ(set.code, 0) << set.err;
  Result exported = Run({});
  ASSERT_EQ(exported.code, 0) << exported.err;
  const std::map<std::string, std::string> xmp = XmpOf(path + ".xmp");
  auto field = [&](const char* key) {
    auto it = xmp.find(key);
    return it == xmp.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(field("Xmp.photoshop.City"), "Washington, D.C.");
  EXPECT_EQ(field("Xmp.photoshop.Country"), "United States");
  EXPECT_EQ(field("Xmp.iptc.CountryCode"), "(none)");
}

// A photo imported through a link: the photo is replaced where it lives and
// the link stays a link.
TEST_F(Export, ReplacesALinkedPhotoWhereItLives) {
  const std::string real = dir_ / "store/real.jpg";
  WritePhoto(real, GpsTags(kParis, "N", kParisLon, "E"));
  const std::string link = dir_ / "photos/link.jpg";
  ASSERT_EQ(mkdir((dir_ / "photos").c_str(), 0755), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(RunHost({"import", "--media", media_, link}).code, 0);
  SetPlace(library_, link, "Paris, France", kParisData);
  Result r = Run({"--in-place"});
  EXPECT_NE(r.out.find("export written=1 "), std::string::npos) << r.out << r.err;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(XmpOf(real)["Xmp.photoshop.City"], "Paris");
  EXPECT_TRUE(Leftovers(dir_ / "store").empty());
}

}  // namespace
}  // namespace hostapp_test
