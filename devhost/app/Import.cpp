// wherewit-host import: reads the GPS position and the creation date of
// photos (EXIF, with exiv2) into a library of the media database.
//
// - Directories are walked recursively; files are taken in sorted path order
//   by their extension (the image formats exiv2 reads).
// - A file without a usable GPS position (no GPS tags, a missing or unknown
//   hemisphere reference, a zero denominator, a position out of range) is
//   imported without coordinates, so the plug-in never selects it.
// - The record's path is the file's absolute path. A path the library holds
//   already is passed over, so importing a folder again adds only new files;
//   new files get the next free asset ids (one above the largest in the
//   library), so a file keeps its id for as long as the library exists.
// - The creation date is DateTimeOriginal, else DateTimeDigitized, else the
//   image's DateTime (read as UTC, the photo's own clock time), else the
//   file's modification time; seconds since 1970.
// - A file already in the library is read again: when its GPS position
//   changed (edited in another program, added or removed), the new
//   coordinates are written and its place, place data and status are
//   cleared, so the plug-in resolves it again. A place set by hand
//   (set-place) stays unless --reset-manual is given; its coordinates are
//   updated all the same. A file whose position did not change is left as
//   it is; so is, with a warning, a moved file that a running `run` is
//   resolving ("In_Progress") at that moment.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <map>

#include "devhost/app/App.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/mediadb/MediaStore.h"

namespace fs = std::filesystem;

namespace wherewit_host {
namespace {

const char* const kImageExtensions[] = {".jpg",  ".jpeg", ".jpe", ".tif", ".tiff", ".png",
                                        ".webp", ".dng",  ".cr2", ".nef", ".arw",  ".orf",
                                        ".rw2",  ".pef",  ".srw", ".raf", ".heic", ".heif"};

bool IsImageName(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* e : kImageExtensions)
    if (ext == e) return true;
  return false;
}

// Degrees from the three rationals (degrees, minutes, seconds) of a GPS
// position; false when the value is not that.
bool ReadDegrees(const Exiv2::Exifdatum& datum, double* degrees) {
  if (datum.count() != 3) return false;
  double parts[3];
  for (long i = 0; i < 3; ++i) {
    Exiv2::Rational r = datum.toRational(i);
    if (r.second == 0 || r.first < 0 || r.second < 0) return false;
    parts[i] = static_cast<double>(r.first) / static_cast<double>(r.second);
  }
  // Seconds of exactly 60 come from writers that round.
  if (parts[1] >= 60.0 || parts[2] > 60.0) return false;
  *degrees = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
  return std::isfinite(*degrees);
}

// "YYYY:MM:DD HH:MM:SS" as seconds since 1970, taking the clock time as UTC.
bool ParseExifDate(const std::string& text, int64_t* seconds) {
  int y, mo, d, h, mi, s;
  // NOLINTNEXTLINE(cert-err34-c): the field widths keep every number in range
  if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
    return false;
  if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  *seconds = static_cast<int64_t>(timegm(&t));
  return true;
}

enum class GpsResult { kOk, kNone, kBad };

struct PhotoInfo {
  GpsResult gps = GpsResult::kNone;
  double lat = 0;
  double lon = 0;
  int64_t created = 0;
};

GpsResult ReadGps(const Exiv2::ExifData& exif, double* lat, double* lon) {
  auto latIt = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
  auto lonIt = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"));
  if (latIt == exif.end() && lonIt == exif.end()) return GpsResult::kNone;
  if (latIt == exif.end() || lonIt == exif.end()) return GpsResult::kBad;
  auto latRef = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitudeRef"));
  auto lonRef = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitudeRef"));
  if (latRef == exif.end() || lonRef == exif.end()) return GpsResult::kBad;
  const std::string ns = latRef->toString();
  const std::string ew = lonRef->toString();
  double a, b;
  if (!ReadDegrees(*latIt, &a) || !ReadDegrees(*lonIt, &b)) return GpsResult::kBad;
  if (ns == "S" || ns == "s")
    a = -a;
  else if (ns != "N" && ns != "n")
    return GpsResult::kBad;
  if (ew == "W" || ew == "w")
    b = -b;
  else if (ew != "E" && ew != "e")
    return GpsResult::kBad;
  if (std::fabs(a) > 90.0 || std::fabs(b) > 180.0) return GpsResult::kBad;
  *lat = a;
  *lon = b;
  return GpsResult::kOk;
}

bool ReadPhoto(const fs::path& path, PhotoInfo* info, std::string* error) {
  try {
    auto image = Exiv2::ImageFactory::open(path.string());
    if (!image.get()) {
      *error = "not an image exiv2 can read";
      return false;
    }
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    info->gps = ReadGps(exif, &info->lat, &info->lon);
    for (const char* key :
         {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
      auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it != exif.end() && ParseExifDate(it->toString(), &info->created)) return true;
    }
  } catch (const std::exception& e) {
    *error = std::string("not a photo exiv2 can read (") + e.what() + ")";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) info->created = static_cast<int64_t>(st.st_mtime);
  return true;
}

// What the library holds of a file already imported.
struct KnownFile {
  bool gps = false;
  double lat = 0, lon = 0;
  bool manual = false;
  bool inProgress = false;
};

std::map<std::string, KnownFile> ExistingPaths(sqlite3* db, int64_t* maxAssetId) {
  std::map<std::string, KnownFile> paths;
  *maxAssetId = 0;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = std::string("SELECT path, lat, long, ") +
                          (HasPlaceSource(db) ? "place_source = 'manual'" : "0") +
                          ", wherewit_status = 'In_Progress' FROM files WHERE path IS NOT NULL";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      KnownFile& known = paths[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))];
      known.gps = sqlite3_column_type(stmt, 1) != SQLITE_NULL &&
                  sqlite3_column_type(stmt, 2) != SQLITE_NULL;
      known.lat = sqlite3_column_double(stmt, 1);
      known.lon = sqlite3_column_double(stmt, 2);
      known.manual = known.manual || sqlite3_column_int(stmt, 3) != 0;
      known.inProgress = known.inProgress || sqlite3_column_int(stmt, 4) != 0;
    }
  }
  sqlite3_finalize(stmt);
  stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT max(asset_id) FROM files", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    *maxAssetId = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return paths;
}

// Whether the photo's position now differs from the stored one (a position
// gained or lost counts). The stored value is the double import computed
// from the same EXIF, so an unchanged photo compares equal; the margin only
// absorbs rounding.
bool PositionChanged(const KnownFile& known, const PhotoInfo& info) {
  const bool gps = info.gps == GpsResult::kOk;
  if (gps != known.gps) return true;
  return gps && (std::fabs(known.lat - info.lat) > 1e-9 || std::fabs(known.lon - info.lon) > 1e-9);
}

// Writes a moved file's new position; keep: its place stays (set by hand),
// otherwise place, place data and status are cleared (and a hand-set mark
// with them).
bool WriteMoved(sqlite3* db, const std::string& path, const PhotoInfo& info, bool keep,
                std::string* error) {
  std::string sql = "UPDATE files SET lat = ?, long = ?";
  if (!keep) {
    sql += ", place = NULL, place_data = NULL, wherewit_status = NULL";
    if (HasPlaceSource(db)) sql += ", place_source = NULL";
  }
  sql += " WHERE path = ?";
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    if (info.gps == GpsResult::kOk) {
      sqlite3_bind_double(stmt, 1, info.lat);
      sqlite3_bind_double(stmt, 2, info.lon);
    }
    sqlite3_bind_text(stmt, 3, path.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
  }
  if (!ok) *error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace

int ImportCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library"};
  spec.flags = {"--quiet", "--reset-manual"};
  spec.positionalAllowed = true;
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("import: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("import: --media PATH is required");
    return kExitUsage;
  }
  if (args.positional.empty()) {
    Error("import: name at least one directory or photo to import");
    return kExitUsage;
  }
  int64_t library = 1;
  if (const std::string* v = args.Value("--library")) {
    if (!ParseInt64(*v, &library) || library < 0) {
      Error("import: --library needs a library id (a whole number, 0 or more)");
      return kExitUsage;
    }
  }
  const bool quiet = args.Has("--quiet");
  const bool resetManual = args.Has("--reset-manual");

  // Every source is checked before anything is written.
  std::vector<fs::path> sources;
  for (const std::string& p : args.positional) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec || !fs::exists(abs, ec)) {
      Error("import: %s does not exist", Printable(p).c_str());
      return kExitInputFile;
    }
    sources.push_back(abs.lexically_normal());
  }
  if (!CheckMediaPath(*media, true, true)) return kExitMedia;

  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  devhost::mediadb::MediaStore store(*media, LogMediaDbLine);
  store.Load();
  HRESULT hr = store.CreateLibrary(library);
  devhost::mediadb::Library* lib = store.Find(library);
  if (QX_FAILED(hr) || !lib) {
    Error("import: library %lld in %s cannot be opened or created (0x%08X %s: %s)",
          static_cast<long long>(library), Printable(*media).c_str(), static_cast<uint32_t>(hr),
          ResultName(static_cast<uint32_t>(hr)).c_str(),
          ResultMeaning(static_cast<uint32_t>(hr)).c_str());
    return kExitMedia;
  }
  int64_t nextId = 0;
  std::map<std::string, KnownFile> known = ExistingPaths(lib->handle(), &nextId);
  ++nextId;

  std::vector<fs::path> files;
  int64_t unreadable = 0;
  for (const fs::path& source : sources) {
    std::error_code ec;
    if (fs::is_directory(source, ec)) {
      const size_t before = files.size();
      fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied,
                                          ec);
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fileEc;
        if (it->is_regular_file(fileEc) && IsImageName(it->path())) files.push_back(it->path());
      }
      if (ec) {
        Warn("import: walking %s: %s", Printable(source.string()).c_str(), ec.message().c_str());
        ++unreadable;
      }
      if (files.size() == before && !quiet)
        Warn(
            "import: %s holds no photos (files named *.jpg, *.jpeg, *.tif, *.png, *.heic, "
            "*.dng and other camera formats)",
            Printable(source.string()).c_str());
    } else {
      files.push_back(source);
    }
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());

  std::vector<devhost::mediadb::FileRecord> records;
  int64_t withGps = 0, withoutGps = 0, badGps = 0, already = 0, moved = 0, keptManual = 0;
  for (const fs::path& file : files) {
    const std::string path = file.string();
    PhotoInfo info;
    std::string why;
    if (!ReadPhoto(file, &info, &why)) {
      Warn("import: %s: %s", Printable(path).c_str(), Printable(why).c_str());
      ++unreadable;
      continue;
    }
    auto knownIt = known.find(path);
    if (knownIt != known.end()) {
      ++already;
      if (!PositionChanged(knownIt->second, info)) continue;
      // A running plug-in would complete its request for the old position
      // after the place is cleared, writing that place back; the file is
      // left for an import after the run (its position still differs then).
      if (knownIt->second.inProgress && RunIsActive(*media)) {
        Warn(
            "import: %s moved, but the run working on %s is resolving it now; import it "
            "again when the run has ended",
            Printable(path).c_str(), Printable(*media).c_str());
        continue;
      }
      const bool keep = knownIt->second.manual && !resetManual;
      if (!WriteMoved(lib->handle(), path, info, keep, &why)) {
        Error("import: %s: the new position cannot be written: %s", Printable(path).c_str(),
              Printable(why).c_str());
        return kExitMedia;
      }
      ++moved;
      if (keep) {
        ++keptManual;
        if (!quiet)
          Warn("import: %s moved; its place set by hand is kept (--reset-manual clears it)",
               Printable(path).c_str());
      }
      knownIt->second.manual = keep;
      continue;
    }
    devhost::mediadb::FileRecord record;
    record.assetId = nextId++;
    record.path = path;
    record.createDate = info.created;
    if (info.gps == GpsResult::kOk) {
      record.lat = info.lat;
      record.lon = info.lon;
      ++withGps;
    } else {
      if (info.gps == GpsResult::kBad) {
        ++badGps;
        if (!quiet)
          Warn(
              "import: %s: GPS position unusable (tags incomplete or out of range); "
              "imported without coordinates",
              Printable(path).c_str());
      }
      ++withoutGps;
    }
    known[path] = KnownFile();
    records.push_back(std::move(record));
  }
  if (!records.empty()) {
    hr = store.AddFiles(library, records);
    if (QX_FAILED(hr)) {
      Error("import: writing %zu files into library %lld failed (0x%08X %s)", records.size(),
            static_cast<long long>(library), static_cast<uint32_t>(hr),
            ResultName(static_cast<uint32_t>(hr)).c_str());
      return kExitMedia;
    }
  }
  store.Shutdown();
  if (!quiet) {
    std::printf("imported %zu files into library %lld of %s: %lld with GPS, %lld without",
                records.size(), static_cast<long long>(library), Printable(*media).c_str(),
                static_cast<long long>(withGps), static_cast<long long>(withoutGps));
    if (badGps)
      std::printf(" (%lld with an unusable GPS position)", static_cast<long long>(badGps));
    std::printf("; %lld already in the library", static_cast<long long>(already));
    if (moved > keptManual)
      std::printf(" (%lld of them moved: to be resolved again)",
                  static_cast<long long>(moved - keptManual));
    if (keptManual)
      std::printf(" (%lld moved keeping a place set by hand)", static_cast<long long>(keptManual));
    std::printf("; %lld unreadable\n", static_cast<long long>(unreadable));
  }
  std::printf(
      "import imported=%zu gps=%lld no_gps=%lld bad_gps=%lld already=%lld unreadable=%lld "
      "moved=%lld kept_manual=%lld\n",
      records.size(), static_cast<long long>(withGps), static_cast<long long>(withoutGps),
      static_cast<long long>(badGps), static_cast<long long>(already),
      static_cast<long long>(unreadable), static_cast<long long>(moved),
      static_cast<long long>(keptManual));
  return unreadable ? kExitPartial : kExitOk;
}

}  // namespace wherewit_host
