// wherewit-host export: writes the place of every photo that has one into
// XMP, where photo managers read it: photoshop:City, photoshop:Country and,
// when the place data has them, photoshop:State and Iptc4xmpCore:CountryCode.
//
// - By default into a sidecar beside the photo, named after the photo's
//   whole file name: a.jpg -> a.jpg.xmp (so a.jpg and a.cr2 never share
//   one). --in-place writes into the photo's own metadata instead; exiv2
//   rewrites only the metadata segments, never the image data.
// - --sidecar-name base names the sidecar after the photo's name without
//   its extension, a.jpg -> a.xmp (what several raw converters read); a
//   photo that would share that sidecar with another image file of the same
//   stem in its directory (a.jpg beside a.cr2) is refused and named.
// - --write-gps also writes the library's position into the photo's EXIF
//   (GPS tags, WGS-84) when it came from a GPX track or nearby photos and
//   the photo has no GPS tags at all; never over a position of its own.
// - City and country come from the place data ("city", "country",
//   "country_code", "state", as the places service replies); without them
//   the place text "City, Country" is split at its last comma (a text
//   without one is the city). A state and a country code are written only
//   from the place data.
// - Idempotent: a file whose fields already hold these values is not
//   written again; a field this command owns that the place no longer has
//   is removed. A photo without a place is left alone.
//
// What it guarantees (also in --help and the README):
// - A file is replaced whole or not at all. The new photo or sidecar is
//   made in memory by exiv2, written into a new file beside the old one
//   (same directory, created exclusively, the old one's mode and owner),
//   flushed to disk and read back (it must parse, hold the new place and
//   every other property, EXIF and IPTC entry the old one had); only then
//   is it renamed over the old one. Any failed step (a full disk among
//   them) leaves the old file as it was, removes the new one, names the
//   file and counts it failed (exit code 1). A process killed meanwhile
//   leaves the old file and a hidden ".NAME.wherewit-XXXXXX" beside it,
//   which the next export removes; SIGINT, SIGTERM and SIGHUP wait for the
//   file at hand.
// - Everything else in the file stays: other tools' properties (ratings,
//   keywords, edit histories), the EXIF, the image data.
// - Refused, with the file left as it is: a place whose text XMP cannot
//   carry (see XmpCarries: control characters, U+FFFE/U+FFFF, invalid
//   UTF-8); a file whose XMP does not parse (rewriting it would lose what
//   the parser could not read); a sidecar that is no plain file or no XMP;
//   a photo whose own GPS position is not the one the library holds (moved
//   in another program since the import: import it again); with --in-place
//   a photo without write permission (also when run as root) or one the
//   user may not write.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "devhost/app/App.h"
#include "devhost/app/FileReplacement.h"
#include "devhost/app/ImageFiles.h"
#include "devhost/app/PhotoGps.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {
namespace {

const char kCityKey[] = "Xmp.photoshop.City";
const char kStateKey[] = "Xmp.photoshop.State";
const char kCountryKey[] = "Xmp.photoshop.Country";
const char kCodeKey[] = "Xmp.iptc.CountryCode";
const char* const kOwnKeys[] = {kCityKey, kStateKey, kCountryKey, kCodeKey};

struct Fields {
  std::optional<std::string> city, state, country, code;
  bool operator==(const Fields& o) const {
    return city == o.city && state == o.state && country == o.country && code == o.code;
  }
};

std::optional<std::string> JsonText(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!cJSON_IsString(item) || !item->valuestring[0]) return std::nullopt;
  return std::string(item->valuestring);
}

bool ValidCountryCode(const std::string& code) {
  if (code.size() < 2 || code.size() > 3) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

Fields FieldsOf(const std::string& place, const std::string& placeData) {
  Fields f;
  if (!placeData.empty()) {
    cJSON* data = cJSON_ParseWithLength(placeData.data(), placeData.size());
    if (cJSON_IsObject(data)) {
      f.city = JsonText(data, "city");
      f.state = JsonText(data, "state");
      f.country = JsonText(data, "country");
      f.code = JsonText(data, "country_code");
      if (f.code && !ValidCountryCode(*f.code)) f.code.reset();
      if (f.code)
        for (char& c : *f.code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    cJSON_Delete(data);
  }
  if (!f.city && !f.country) {
    const size_t comma = place.rfind(", ");
    if (comma == std::string::npos) {
      f.city = place;
    } else {
      f.city = place.substr(0, comma);
      f.country = place.substr(comma + 2);
    }
  }
  return f;
}

bool Carried(const Fields& f) {
  for (const auto* v : {&f.city, &f.state, &f.country, &f.code})
    if (*v && !XmpCarries(**v)) return false;
  return true;
}

Fields Read(const Exiv2::XmpData& xmp) {
  Fields f;
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return std::nullopt;
    return it->toString();
  };
  f.city = get(kCityKey);
  f.state = get(kStateKey);
  f.country = get(kCountryKey);
  f.code = get(kCodeKey);
  return f;
}

void Put(Exiv2::XmpData& xmp, const char* key, const std::optional<std::string>& value) {
  auto it = xmp.findKey(Exiv2::XmpKey(key));
  if (it != xmp.end()) xmp.erase(it);
  if (value) xmp[key] = *value;
}

void PutAll(Exiv2::XmpData& xmp, const Fields& f) {
  Put(xmp, kCityKey, f.city);
  Put(xmp, kStateKey, f.state);
  Put(xmp, kCountryKey, f.country);
  Put(xmp, kCodeKey, f.code);
}

bool IsOwnKey(const std::string& key) {
  for (const char* own : kOwnKeys)
    if (key == own) return true;
  return false;
}

// The entries of metadata, sorted, as the read-back compares them: the XMP
// properties this command does not own (key and value), the IPTC datasets
// (key and value) and the EXIF tags (key only: a rewrite moves the data an
// offset tag points to).
std::vector<std::string> OtherXmp(const Exiv2::XmpData& xmp) {
  std::vector<std::string> out;
  for (const auto& d : xmp)
    if (!IsOwnKey(d.key())) out.push_back(d.key() + '\n' + d.toString());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> IptcEntries(const Exiv2::IptcData& iptc) {
  std::vector<std::string> out;
  for (const auto& d : iptc) out.push_back(d.key() + '\n' + d.toString());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ExifKeys(const Exiv2::ExifData& exif) {
  std::vector<std::string> out;
  // The GPS directory's pointer is structure exiv2 makes when it writes the
  // GPS tags (export --write-gps), not content of its own.
  for (const auto& d : exif)
    if (d.key() != "Exif.Image.GPSTag") out.push_back(d.key());
  std::sort(out.begin(), out.end());
  return out;
}

// What the new file must hold when it is read back.
struct Expected {
  int imageType = 0;
  Fields fields;
  std::vector<std::string> otherXmp, iptc, exif;
  bool compareExifIptc = true;
  std::optional<std::pair<double, double>> gps;  // a position written into the EXIF
};

Expected ExpectedOf(const Exiv2::Image& image, const Exiv2::XmpData& before, const Fields& fields) {
  Expected e;
  e.imageType = image.imageType();
  e.fields = fields;
  e.otherXmp = OtherXmp(before);
  e.iptc = IptcEntries(image.iptcData());
  e.exif = ExifKeys(image.exifData());
  return e;
}

// The image's XMP as exiv2 read it; false when the image holds a packet
// that does not parse (exiv2 then gives no properties at all, and writing
// them back would lose the packet).
bool ParsedXmp(const Exiv2::Image& image, Exiv2::XmpData* xmp) {
  xmp->clear();
  const std::string& packet = image.xmpPacket();
  if (packet.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  return Exiv2::XmpParser::decode(*xmp, packet) == 0;
}

// Reads the flushed new file back: it must be the same kind of file, parse,
// hold the fields and keep everything else.
bool Verify(const std::string& path, const Expected& e, std::string* why) {
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    if (!image.get() || image->imageType() != e.imageType) {
      *why = "the new file does not read back as the same kind of file";
      return false;
    }
    image->readMetadata();
    Exiv2::XmpData xmp;
    if (!ParsedXmp(*image, &xmp)) {
      *why = "the new file's XMP does not parse";
      return false;
    }
    if (!(Read(xmp) == e.fields)) {
      *why = "the new file does not read back with the new place";
      return false;
    }
    if (e.gps) {
      double lat = 0, lon = 0;
      if (ReadGps(image->exifData(), &lat, &lon) != GpsResult::kOk ||
          !SamePosition(GpsResult::kOk, lat, lon, true, e.gps->first, e.gps->second)) {
        *why = "the new file does not read back with the GPS position";
        return false;
      }
    }
    if (OtherXmp(xmp) != e.otherXmp ||
        (e.compareExifIptc &&
         (IptcEntries(image->iptcData()) != e.iptc || ExifKeys(image->exifData()) != e.exif))) {
      *why = "exiv2 did not keep the file's other metadata";
      return false;
    }
    return true;
  } catch (const std::exception& ex) {
    *why = std::string("the new file does not read back: ") + ex.what();
    return false;
  }
}

// Blocks the signals that end the program while a file is replaced, so that
// Ctrl-C waits for the file at hand (then ends the program as it would have).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

enum class Outcome { kWritten, kUnchanged, kFailed };

// One export job: the photo, what its place gives, what the library knows of
// its position.
struct Job {
  std::string path;
  Fields fields;
  bool hasCoords = false;
  double lat = 0, lon = 0;
  bool ownPosition = true;  // the library's position is the photo's own (not a track's)
};

// How a sidecar is named: after the photo's whole file name (a.jpg.xmp), or
// after its name without the extension (a.xmp, which several raw converters
// read).
enum class SidecarName { kFull, kBase };

class Exporter {
 public:
  Exporter(bool inPlace, SidecarName naming, bool writeGps)
      : inPlace_(inPlace), naming_(naming), writeGps_(writeGps) {}
  Outcome Export(const Job& job, std::string* why);
  // Whether the last Export wrote a GPS position into the photo.
  bool gpsWritten() const { return gpsWritten_; }
  // A step that went wrong after the file was replaced (a directory that
  // could not be flushed), for the caller to name.
  const std::string& warning() const { return warning_; }

 private:
  // place: write the place's fields too (else only a GPS position).
  Outcome InPlace(const Job& job, bool place, std::string* why);
  // What InPlace does with the photo whose metadata image holds: kFailed
  // (with *why), kUnchanged, or kWritten: *xmp is its XMP, and *fields and
  // *gps tell what is to be written.
  Outcome PlanInPlace(const Job& job, bool place, const Exiv2::Image& image, Exiv2::XmpData* xmp,
                      bool* fields, bool* gps, std::string* why);
  // Whether the photo at target is up to date, told from its metadata
  // alone (exiv2 reads it without the image data); any doubt is a no.
  bool UpToDate(const Job& job, bool place, const std::string& target);
  Outcome Sidecar(const Job& job, std::string* why);
  // The sidecar of the photo; false with *why when --sidecar-name base would
  // make two photos share one.
  bool SidecarPath(const std::string& photo, std::string* sidecar, std::string* why);
  bool PositionMatches(const Job& job, const Exiv2::ExifData& exif, std::string* why);
  // Writes image's new content (its in-memory io) over target.
  bool Replace(const std::string& target, Exiv2::Image& image, const struct stat* like,
               const Expected& expected, std::string* why);

  bool inPlace_;
  SidecarName naming_;
  bool writeGps_;
  bool gpsWritten_ = false;
  std::set<std::string> cleaned_;  // directories whose leftovers are gone
  // Per directory, the image files of each name stem (--sidecar-name base).
  std::map<std::string, std::map<std::string, std::vector<std::string>>> stems_;
  std::string warning_;
};

// The GPS tags of a position, as rationals of degrees, minutes and
// micro-seconds of arc (within 0.3 nanodegrees of it), on WGS-84.
void PutGps(Exiv2::ExifData& exif, double lat, double lon) {
  auto dms = [](double value) {
    const long long micro = std::llround(std::fabs(value) * 3600.0e6);
    const long long degrees = micro / 3600000000LL;
    const long long minutes = micro % 3600000000LL / 60000000LL;
    const long long seconds = micro % 60000000LL;
    return std::to_string(degrees) + "/1 " + std::to_string(minutes) + "/1 " +
           std::to_string(seconds) + "/1000000";
  };
  auto put = [&](const char* key, Exiv2::TypeId type, const std::string& text) {
    Exiv2::Value::AutoPtr v = Exiv2::Value::create(type);
    v->read(text);
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
    exif.add(Exiv2::ExifKey(key), v.get());
  };
  put("Exif.GPSInfo.GPSVersionID", Exiv2::unsignedByte, "2 2 0 0");
  put("Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, lat < 0 ? "S" : "N");
  put("Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, dms(lat));
  put("Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, lon < 0 ? "W" : "E");
  put("Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, dms(lon));
  put("Exif.GPSInfo.GPSMapDatum", Exiv2::asciiString, "WGS-84");
}

// Reads the whole file at path into *bytes; *st is the file read. The file
// must be a plain file; noFollow: path itself must not be a link.
bool ReadPlainFile(const std::string& path, bool noFollow, std::string* bytes, struct stat* st,
                   std::string* why) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    *why = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
  if (!ok) *why = "is not a plain file";
  if (ok) {
    bytes->resize(static_cast<size_t>(st->st_size));
    size_t done = 0;
    while (ok && done < bytes->size()) {
      const ssize_t n = ::read(fd, &(*bytes)[done], bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = n < 0 ? std::string("cannot be read: ") + std::strerror(errno)
                     : std::string("became shorter while it was read");
        ok = false;
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  ::close(fd);
  return ok;
}

// A file this command may replace: it has a write permission bit (a file
// made read-only is left alone, also when the host runs as root), and the
// user may write it.
bool MayReplace(const std::string& path, const struct stat& st, std::string* why) {
  if ((st.st_mode & 0222) == 0) {
    *why = "it is read-only (no write permission); left as it is";
    return false;
  }
  if (::access(path.c_str(), W_OK) != 0) {
    *why = "you may not write it; left as it is";
    return false;
  }
  return true;
}

bool Exporter::PositionMatches(const Job& job, const Exiv2::ExifData& exif, std::string* why) {
  double lat = 0, lon = 0;
  const GpsResult gps = ReadGps(exif, &lat, &lon);
  // A position from a GPX track or nearby photos was given to a photo
  // without one of its own; it must still have none, or the one export
  // --write-gps wrote into it.
  if (job.ownPosition
          ? SamePosition(gps, lat, lon, job.hasCoords, job.lat, job.lon)
          : gps != GpsResult::kOk || SamePosition(gps, lat, lon, job.hasCoords, job.lat, job.lon))
    return true;
  *why =
      "its GPS position is not the one the library holds (changed since the import); "
      "left as it is: import it again (wherewit-host import) and run";
  return false;
}

bool Exporter::Replace(const std::string& target, Exiv2::Image& image, const struct stat* like,
                       const Expected& expected, std::string* why) {
  Exiv2::BasicIo& io = image.io();
  const size_t size = io.size();
  const char* data = reinterpret_cast<const char*>(io.mmap(false));
  if (!data || size == 0) {
    *why = "exiv2 made an empty file";
    return false;
  }
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
  if (cleaned_.insert(dir).second) RemoveLeftovers(dir);
  SignalsHeld held;
  FileReplacement file;
  if (!file.Create(target, like, 0666, why) || !file.Write(data, size, why) || !file.Finish(why))
    return false;
  if (!Verify(file.temp(), expected, why)) return false;
  std::string note;
  if (!file.Commit(like, &note)) {
    *why = note;
    return false;
  }
  if (!note.empty()) warning_ = note;
  return true;
}

Outcome Exporter::Export(const Job& job, std::string* why) {
  warning_.clear();
  if (!Carried(job.fields)) {
    *why =
        "its place holds text XMP cannot carry (a control character, U+FFFE or U+FFFF, or "
        "invalid UTF-8); left as it is: give it a place with wherewit-host set-place";
    return Outcome::kFailed;
  }
  gpsWritten_ = false;
  try {
    if (inPlace_) return InPlace(job, true, why);
    // --write-gps with sidecars: the position goes into the photo, the
    // place into the sidecar; the photo fails when either does.
    Outcome gps = Outcome::kUnchanged;
    std::string gpsWhy;
    if (writeGps_ && job.hasCoords && !job.ownPosition) gps = InPlace(job, false, &gpsWhy);
    const Outcome place = Sidecar(job, why);
    if (gps == Outcome::kFailed) {
      *why = place == Outcome::kFailed ? gpsWhy + "; " + *why : gpsWhy;
      return Outcome::kFailed;
    }
    return place == Outcome::kUnchanged ? gps : place;
  } catch (const std::exception& e) {
    *why = e.what();
    return Outcome::kFailed;
  }
}

bool Exporter::SidecarPath(const std::string& photo, std::string* sidecar, std::string* why) {
  if (naming_ == SidecarName::kFull) {
    *sidecar = photo + ".xmp";
    return true;
  }
  const std::filesystem::path path(photo);
  const std::string dir = path.parent_path().string();
  const std::string stem = path.stem().string();
  *sidecar = (path.parent_path() / (stem + ".xmp")).string();
  auto found = stems_.find(dir);
  if (found == stems_.end()) {
    // The image files beside it, once per directory (photos not imported
    // count too: a raw file beside its JPEG reads the same sidecar).
    std::map<std::string, std::vector<std::string>>& stems = stems_[dir];
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec))
      if (IsImageName(it->path()))
        stems[it->path().stem().string()].push_back(it->path().filename().string());
    found = stems_.find(dir);
  }
  auto same = found->second.find(stem);
  if (same == found->second.end() || same->second.size() <= 1) return true;
  std::string others;
  for (const std::string& name : same->second)
    if (name != path.filename().string()) others += (others.empty() ? "" : ", ") + name;
  *why = "its sidecar " + stem + ".xmp would be shared with " + others +
         " (same name without the extension); left as it is: export without --sidecar-name "
         "base writes PHOTO.EXT.xmp";
  return false;
}

Outcome Exporter::InPlace(const Job& job, bool place, std::string* why) {
  // A linked photo is replaced where it lives; the link stays a link.
  char resolved[PATH_MAX];
  if (!::realpath(job.path.c_str(), resolved)) {
    *why = "the photo is not there";
    return Outcome::kFailed;
  }
  const std::string target = resolved;
  // Most photos are up to date at a later export: they are not read whole.
  if (UpToDate(job, place, target)) return Outcome::kUnchanged;
  std::string bytes;
  struct stat st {};
  if (!ReadPlainFile(target, true, &bytes, &st, why)) return Outcome::kFailed;
  if (!MayReplace(target, st, why)) return Outcome::kFailed;
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
  if (!image.get()) {
    *why = "exiv2 cannot open it";
    return Outcome::kFailed;
  }
  image->readMetadata();
  Exiv2::XmpData xmp;
  bool fields = false, gps = false;
  const Outcome planned = PlanInPlace(job, place, *image, &xmp, &fields, &gps, why);
  if (planned != Outcome::kWritten) return planned;
  if (gps) PutGps(image->exifData(), job.lat, job.lon);
  Expected expected = ExpectedOf(*image, xmp, place ? job.fields : Read(xmp));
  if (gps) expected.gps = std::make_pair(job.lat, job.lon);
  if (fields) {
    PutAll(xmp, job.fields);
  }
  image->setXmpData(xmp);
  image->writeMetadata();
  if (!Replace(target, *image, &st, expected, why)) return Outcome::kFailed;
  gpsWritten_ = gps;
  return Outcome::kWritten;
}

Outcome Exporter::PlanInPlace(const Job& job, bool place, const Exiv2::Image& image,
                              Exiv2::XmpData* xmp, bool* fields, bool* gps, std::string* why) {
  if (!PositionMatches(job, image.exifData(), why)) return Outcome::kFailed;
  // --write-gps: a position from a track or nearby photos goes into a photo
  // that has no GPS tags at all (unusable ones are the photo's own too).
  double ownLat = 0, ownLon = 0;
  const GpsResult own = ReadGps(image.exifData(), &ownLat, &ownLon);
  *gps = writeGps_ && job.hasCoords && !job.ownPosition && own == GpsResult::kNone;
  if (writeGps_ && job.hasCoords && !job.ownPosition && own == GpsResult::kBad) {
    const char* note = "it has GPS tags of its own (unusable ones); no position written into it";
    if (!place) {
      *why = note;
      return Outcome::kFailed;
    }
    warning_ = note;
  }
  if (!ParsedXmp(image, xmp)) {
    *why = "its XMP does not parse; left as it is (rewriting it would lose what it holds)";
    return Outcome::kFailed;
  }
  *fields = place && !(Read(*xmp) == job.fields);
  return *fields || *gps ? Outcome::kWritten : Outcome::kUnchanged;
}

bool Exporter::UpToDate(const Job& job, bool place, const std::string& target) {
  struct stat st {};
  std::string why;
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !MayReplace(target, st, &why))
    return false;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(target);
    if (!image.get()) return false;
    image->readMetadata();
    Exiv2::XmpData xmp;
    bool fields = false, gps = false;
    return PlanInPlace(job, place, *image, &xmp, &fields, &gps, &why) == Outcome::kUnchanged;
  } catch (const std::exception&) {
    return false;
  }
}

Outcome Exporter::Sidecar(const Job& job, std::string* why) {
  struct stat photo {};
  if (::stat(job.path.c_str(), &photo) != 0 || !S_ISREG(photo.st_mode)) {
    *why = "the photo is not there";
    return Outcome::kFailed;
  }
  {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(job.path);
    if (!image.get()) {
      *why = "exiv2 cannot open the photo";
      return Outcome::kFailed;
    }
    image->readMetadata();
    if (!PositionMatches(job, image->exifData(), why)) return Outcome::kFailed;
  }
  std::string sidecar;
  if (!SidecarPath(job.path, &sidecar, why)) return Outcome::kFailed;
  struct stat st {};
  const bool exists = ::lstat(sidecar.c_str(), &st) == 0;
  std::string bytes;
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      *why = sidecar + " is not a plain file";
      return Outcome::kFailed;
    }
    if (!ReadPlainFile(sidecar, true, &bytes, &st, why) || !MayReplace(sidecar, st, why)) {
      *why = sidecar + ": " + *why;
      return Outcome::kFailed;
    }
  }
  // An empty sidecar (left by a tool that was stopped while writing it)
  // holds nothing to keep: it gets a new packet.
  Exiv2::Image::AutoPtr image;
  if (bytes.empty()) {
    image = Exiv2::ImageFactory::create(Exiv2::ImageType::xmp);
  } else {
    try {
      image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                        static_cast<long>(bytes.size()));
    } catch (const std::exception&) {
      image.reset();
    }
    if (!image.get() || image->imageType() != Exiv2::ImageType::xmp) {
      *why = sidecar + " is not an XMP sidecar; left as it is";
      return Outcome::kFailed;
    }
    image->readMetadata();
  }
  Exiv2::XmpData xmp;
  if (!ParsedXmp(*image, &xmp)) {
    *why =
        sidecar + ": its XMP does not parse; left as it is (rewriting it would lose what it holds)";
    return Outcome::kFailed;
  }
  if (Read(xmp) == job.fields) return Outcome::kUnchanged;
  Expected expected = ExpectedOf(*image, xmp, job.fields);
  PutAll(xmp, job.fields);
  // A sidecar's EXIF and IPTC are what exiv2 derived from its XMP when it
  // read it; written back they would put the old place over the new one.
  image->clearExifData();
  image->clearIptcData();
  expected.compareExifIptc = false;
  image->setXmpData(xmp);
  image->writeMetadata();
  if (!Replace(sidecar, *image, exists ? &st : nullptr, expected, why)) {
    *why = sidecar + ": " + *why;
    return Outcome::kFailed;
  }
  return Outcome::kWritten;
}

}  // namespace

int ExportCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library", "--sidecar-name"};
  spec.flags = {"--sidecar", "--in-place", "--quiet", "--write-gps"};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("export: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("export: --media DIR is required");
    return kExitUsage;
  }
  const bool inPlace = args.Has("--in-place");
  if (inPlace && args.Has("--sidecar")) {
    Error("export: --sidecar and --in-place exclude each other");
    return kExitUsage;
  }
  SidecarName naming = SidecarName::kFull;
  if (const std::string* v = args.Value("--sidecar-name")) {
    if (*v == "base") {
      naming = SidecarName::kBase;
    } else if (*v != "full") {
      Error(
          "export: --sidecar-name is base (PHOTO.xmp) or full (PHOTO.EXT.xmp, the default), "
          "not \"%s\"",
          Printable(*v).c_str());
      return kExitUsage;
    }
    if (inPlace) {
      Error("export: --sidecar-name goes with sidecars, not with --in-place");
      return kExitUsage;
    }
  }
  const bool writeGps = args.Has("--write-gps");
  std::optional<int64_t> only;
  if (!ParseLibraryOption(args, "export", &only)) return kExitUsage;
  const bool quiet = args.Has("--quiet");
  if (!CheckMediaPath(*media, false, false)) return kExitMedia;

  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
  devhost::mediadb::MediaStore store(*media, LogMediaDbLine);
  store.Load();
  std::vector<int64_t> ids;
  if (!SelectLibraries(store, *media, "export", only, &ids)) return kExitMedia;
  Exporter exporter(inPlace, naming, writeGps);
  int64_t written = 0, unchanged = 0, noPlace = 0, failed = 0, gpsWritten = 0;
  for (int64_t id : ids) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib) continue;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql =
        std::string(
            "SELECT path, ifnull(place, ''), ifnull(place_data, ''), "
            "lat IS NOT NULL AND long IS NOT NULL, lat, long, ") +
        (HasPositionSource(lib->handle())
             ? "ifnull(position_source, '') IN ('', '" + std::string(kPositionPhoto) + "')"
             : std::string("1")) +
        " FROM files WHERE path IS NOT NULL ORDER BY asset_id, id";
    if (sqlite3_prepare_v2(lib->handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      continue;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Job job;
      job.path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const std::string place = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      const std::string data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      if (place.empty()) {
        ++noPlace;
        continue;
      }
      job.fields = FieldsOf(place, data);
      job.hasCoords = sqlite3_column_int(stmt, 3) != 0;
      job.lat = sqlite3_column_double(stmt, 4);
      job.lon = sqlite3_column_double(stmt, 5);
      job.ownPosition = sqlite3_column_int(stmt, 6) != 0;
      std::string why;
      switch (exporter.Export(job, &why)) {
        case Outcome::kWritten:
          ++written;
          if (exporter.gpsWritten()) ++gpsWritten;
          if (!exporter.warning().empty())
            Warn("export: %s: %s", Printable(job.path).c_str(),
                 Printable(exporter.warning()).c_str());
          break;
        case Outcome::kUnchanged:
          ++unchanged;
          break;
        case Outcome::kFailed:
          ++failed;
          Warn("export: %s: not written: %s", Printable(job.path).c_str(), Printable(why).c_str());
          break;
      }
    }
    sqlite3_finalize(stmt);
  }
  store.Shutdown();
  if (!quiet)
    std::printf(
        "exported the places %s: %lld written, %lld already up to date, %lld failed; "
        "%lld photos without a place left alone\n",
        inPlace                        ? "into the photos"
        : naming == SidecarName::kBase ? "into sidecars (PHOTO.xmp)"
                                       : "into sidecars (PHOTO.EXT.xmp)",
        static_cast<long long>(written), static_cast<long long>(unchanged),
        static_cast<long long>(failed), static_cast<long long>(noPlace));
  if (!quiet && writeGps)
    std::printf("wrote the GPS position of %lld photos (from GPS tracks or nearby photos)\n",
                static_cast<long long>(gpsWritten));
  std::printf("export written=%lld unchanged=%lld failed=%lld no_place=%lld gps_written=%lld\n",
              static_cast<long long>(written), static_cast<long long>(unchanged),
              static_cast<long long>(failed), static_cast<long long>(noPlace),
              static_cast<long long>(gpsWritten));
  return failed ? kExitPartial : kExitOk;
}

}  // namespace wherewit_host
