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
#include <cstring>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <map>

#include "devhost/app/App.h"
#include "devhost/app/CameraClock.h"
#include "devhost/app/ImageFiles.h"
#include "devhost/app/ImportPositions.h"
#include "devhost/app/PhotoGps.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/mediadb/MediaStore.h"

namespace fs = std::filesystem;

namespace wherewit_host {
namespace {

struct PhotoInfo {
  GpsResult gps = GpsResult::kNone;
  double lat = 0;
  double lon = 0;
  int64_t created = 0;
  bool exifDate = false;    // created is the camera's clock (not the file's time)
  std::string clockOffset;  // the OffsetTime... tag of that date, "" without one
  std::string camera;       // "Make Model", "" when the photo names neither
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

// "Make Model" of the camera (the model alone when it names the make
// already), "" when the photo names neither.
std::string CameraName(const Exiv2::ExifData& exif) {
  auto text = [&](const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : Trimmed(it->toString());
  };
  const std::string make = text("Exif.Image.Make");
  std::string model = text("Exif.Image.Model");
  if (make.empty() || model.compare(0, make.size(), make) == 0) return model;
  return model.empty() ? make : make + " " + model;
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
    info->camera = CameraName(exif);
    const char* const dates[][2] = {
        {"Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal"},
        {"Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeDigitized"},
        {"Exif.Image.DateTime", "Exif.Photo.OffsetTime"}};
    for (const auto& date : dates) {
      auto it = exif.findKey(Exiv2::ExifKey(date[0]));
      if (it != exif.end() && ParseExifDate(it->toString(), &info->created)) {
        info->exifDate = true;
        auto offset = exif.findKey(Exiv2::ExifKey(date[1]));
        if (offset != exif.end()) info->clockOffset = offset->toString();
        return true;
      }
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
  std::string source;  // position_source ("" for a position of the photo's own)
  bool manual = false;
  bool inProgress = false;
  std::vector<int64_t> ids;  // its rows (files.id)
};

std::map<std::string, KnownFile> ExistingPaths(sqlite3* db, int64_t* maxAssetId) {
  std::map<std::string, KnownFile> paths;
  *maxAssetId = 0;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = std::string("SELECT path, lat, long, ") +
                          (HasPlaceSource(db) ? "place_source = 'manual'" : "0") +
                          ", wherewit_status = 'In_Progress', " +
                          (HasPositionSource(db) ? "ifnull(position_source, '')" : "''") +
                          ", id FROM files WHERE path IS NOT NULL";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      KnownFile& known = paths[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))];
      known.gps = sqlite3_column_type(stmt, 1) != SQLITE_NULL &&
                  sqlite3_column_type(stmt, 2) != SQLITE_NULL;
      known.lat = sqlite3_column_double(stmt, 1);
      known.lon = sqlite3_column_double(stmt, 2);
      known.manual = known.manual || sqlite3_column_int(stmt, 3) != 0;
      known.inProgress = known.inProgress || sqlite3_column_int(stmt, 4) != 0;
      const unsigned char* source = sqlite3_column_text(stmt, 5);
      known.source = source ? reinterpret_cast<const char*>(source) : "";
      known.ids.push_back(sqlite3_column_int64(stmt, 6));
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

// One file read in this import, with the position it is to have.
struct Entry {
  fs::path file;
  PhotoInfo info;
  std::optional<Position> position;
  const char* source = nullptr;  // kPosition...; null without a position
};

// Whether the file's position now differs from the stored one (a position
// gained or lost counts). The stored value is the double import computed
// from the same EXIF or track, so an unchanged photo compares equal; the
// margin only absorbs rounding.
bool PositionChanged(const KnownFile& known, const Entry& entry) {
  if (entry.position.has_value() != known.gps) return true;
  return entry.position && (std::fabs(known.lat - entry.position->lat) > 1e-9 ||
                            std::fabs(known.lon - entry.position->lon) > 1e-9);
}

// Writes a moved file's new position and its source; keep: its place stays
// (set by hand), otherwise place, place data and status are cleared (and a
// hand-set mark with them). Its rows are found by the ids read with the
// paths (a library made before files had an index on path has none).
bool WriteMoved(sqlite3* db, const std::vector<int64_t>& ids, const Entry& entry, bool keep,
                std::string* error) {
  std::string sql = "UPDATE files SET lat = ?, long = ?";
  if (HasPositionSource(db)) sql += ", position_source = ?4";
  if (!keep) {
    sql += ", place = NULL, place_data = NULL, wherewit_status = NULL";
    if (HasPlaceSource(db)) sql += ", place_source = NULL";
  }
  sql += " WHERE id = ?3";
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    if (entry.position) {
      sqlite3_bind_double(stmt, 1, entry.position->lat);
      sqlite3_bind_double(stmt, 2, entry.position->lon);
    }
    if (entry.source && HasPositionSource(db))
      sqlite3_bind_text(stmt, 4, entry.source, -1, SQLITE_STATIC);
    for (size_t i = 0; ok && i < ids.size(); ++i) {
      sqlite3_bind_int64(stmt, 3, ids[i]);
      ok = sqlite3_step(stmt) == SQLITE_DONE;
      sqlite3_reset(stmt);
    }
  }
  if (!ok) *error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return ok;
}

// Writes the position source of the new files (after AddFiles, in one
// transaction), each found by its asset id: the index on it keeps an import
// of many photos from walking the whole table once per photo.
bool WriteSources(sqlite3* db, const std::vector<std::pair<int64_t, const char*>>& sources,
                  std::string* error) {
  if (sources.empty()) return true;
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "UPDATE files SET position_source = ? WHERE asset_id = ?", -1,
                                &stmt, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < sources.size(); ++i) {
    sqlite3_bind_text(stmt, 1, sources[i].second, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, sources[i].first);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
  }
  if (!ok) *error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

// What the command line asks for.
struct ImportOptions {
  std::string media;
  int64_t library = 1;
  bool quiet = false;
  bool resetManual = false;
  PositionOptions positions;
  std::vector<std::string> paths;
};

// Reads the options; kExitOk, or the exit code after the message.
int ReadImportOptions(int argc, char** argv, ImportOptions* options) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library"};
  spec.flags = {"--quiet", "--reset-manual"};
  AddPositionOptions(&spec);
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
  if (const std::string* v = args.Value("--library")) {
    if (!ParseInt64(*v, &options->library) || options->library < 0) {
      Error("import: --library needs a library id (a whole number, 0 or more)");
      return kExitUsage;
    }
  }
  options->media = *media;
  options->quiet = args.Has("--quiet");
  options->resetManual = args.Has("--reset-manual");
  if (int code = ParsePositionOptions(args, &options->positions); code != kExitOk) return code;
  options->paths = args.positional;
  return kExitOk;
}

// The paths named on the command line, absolute; every one is checked
// before anything is written. False after the message.
bool AbsoluteSources(const std::vector<std::string>& paths, std::vector<fs::path>* sources) {
  for (const std::string& p : paths) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec || !fs::exists(abs, ec)) {
      Error("import: %s does not exist", Printable(p).c_str());
      return false;
    }
    sources->push_back(abs.lexically_normal());
  }
  return true;
}

// Opens (or creates) the library and gives it the host's column for where
// positions came from, before it is first read through its checked queries;
// null after the message.
devhost::mediadb::Library* OpenLibrary(devhost::mediadb::MediaStore* store,
                                       const std::string& media, int64_t library) {
  HRESULT hr = store->CreateLibrary(library);
  devhost::mediadb::Library* lib = store->Find(library);
  if (QX_FAILED(hr) || !lib) {
    Error("import: library %lld in %s cannot be opened or created (0x%08X %s: %s)",
          static_cast<long long>(library), Printable(media).c_str(), static_cast<uint32_t>(hr),
          ResultName(static_cast<uint32_t>(hr)).c_str(),
          ResultMeaning(static_cast<uint32_t>(hr)).c_str());
    return nullptr;
  }
  std::string error;
  if (!EnsurePositionSourceColumn(lib->handle(), &error)) {
    Error("import: library %lld: the position_source column cannot be added: %s",
          static_cast<long long>(library), Printable(error).c_str());
    return nullptr;
  }
  // The index the media database gives a new library, for set-place's
  // look-up by path; a library made before it had one gains it here. It
  // only saves time, so a library that cannot take it is imported all the
  // same.
  sqlite3_exec(lib->handle(), "CREATE INDEX IF NOT EXISTS files_path ON files(path)", nullptr,
               nullptr, nullptr);
  return lib;
}

// The photos of the sources (directories walked recursively), sorted, each
// once; a directory that cannot be walked counts as unreadable.
std::vector<fs::path> ListPhotos(const std::vector<fs::path>& sources, bool quiet,
                                 int64_t* unreadable) {
  std::vector<fs::path> files;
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
        ++*unreadable;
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
  return files;
}

// Reads every photo first, so that positions can come from the others; a
// photo that cannot be read counts as unreadable.
std::vector<Entry> ReadEntries(const std::vector<fs::path>& files, int64_t* unreadable) {
  std::vector<Entry> entries;
  entries.reserve(files.size());
  for (const fs::path& file : files) {
    Entry entry;
    entry.file = file;
    std::string why;
    if (!ReadPhoto(file, &entry.info, &why)) {
      Warn("import: %s: %s", Printable(file.string()).c_str(), Printable(why).c_str());
      ++*unreadable;
      continue;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Positions: the photo's own, else the track's at its moment, else (kept)
// one found before from a track or nearby photos, else the nearby photos'.
void FindEntryPositions(const PositionOptions& positions,
                        const std::map<std::string, KnownFile>& known, bool quiet,
                        std::vector<Entry>* entries) {
  std::vector<PositionInput> inputs(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    const PhotoInfo& info = (*entries)[i].info;
    PositionInput& in = inputs[i];
    if (info.gps == GpsResult::kOk) in.own = Position{info.lat, info.lon};
    in.exifDate = info.exifDate;
    in.clock = info.created;
    in.clockOffset = info.clockOffset;
    in.camera = info.camera;
    auto knownIt = known.find((*entries)[i].file.string());
    if (knownIt != known.end() && knownIt->second.gps &&
        (knownIt->second.source == kPositionGpx || knownIt->second.source == kPositionNearby)) {
      in.kept = Position{knownIt->second.lat, knownIt->second.lon};
      in.keptSource = knownIt->second.source == kPositionGpx ? kPositionGpx : kPositionNearby;
    }
  }
  FindPositions(positions, &inputs, quiet);
  for (size_t i = 0; i < entries->size(); ++i) {
    (*entries)[i].position = inputs[i].position;
    (*entries)[i].source = inputs[i].source;
  }
}

// What the import did, for its lines.
struct ImportCounts {
  int64_t withGps = 0, withoutGps = 0, badGps = 0, already = 0, moved = 0, keptManual = 0;
  int64_t fromGpx = 0, fromNearby = 0;
  int64_t unreadable = 0;

  void CountSource(const char* source) {
    if (source && std::strcmp(source, kPositionGpx) == 0) ++fromGpx;
    if (source && std::strcmp(source, kPositionNearby) == 0) ++fromNearby;
  }
};

// The new files, to be added, with the position sources to write after.
struct NewFiles {
  std::vector<devhost::mediadb::FileRecord> records;
  std::vector<std::pair<int64_t, const char*>> sources;
};

// Goes through the entries: a file already in the library is passed over
// unless it moved, then its new position is written at once; every other
// one becomes a new record with the next free asset id. False after the
// message when a moved file's position cannot be written.
bool TakeEntries(const std::vector<Entry>& entries, const ImportOptions& options, sqlite3* db,
                 std::map<std::string, KnownFile>* known, int64_t nextId, NewFiles* added,
                 ImportCounts* counts) {
  for (const Entry& entry : entries) {
    const std::string path = entry.file.string();
    const PhotoInfo& info = entry.info;
    auto knownIt = known->find(path);
    if (knownIt != known->end()) {
      ++counts->already;
      if (!PositionChanged(knownIt->second, entry)) continue;
      // A running plug-in would complete its request for the old position
      // after the place is cleared, writing that place back; the file is
      // left for an import after the run (its position still differs then).
      if (knownIt->second.inProgress && RunIsActive(options.media)) {
        Warn(
            "import: %s moved, but the run working on %s is resolving it now; import it "
            "again when the run has ended",
            Printable(path).c_str(), Printable(options.media).c_str());
        continue;
      }
      const bool keep = knownIt->second.manual && !options.resetManual;
      std::string why;
      if (!WriteMoved(db, knownIt->second.ids, entry, keep, &why)) {
        Error("import: %s: the new position cannot be written: %s", Printable(path).c_str(),
              Printable(why).c_str());
        return false;
      }
      ++counts->moved;
      counts->CountSource(entry.source);
      if (keep) {
        ++counts->keptManual;
        if (!options.quiet)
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
    if (info.gps == GpsResult::kOk) ++counts->withGps;
    if (entry.position) {
      record.lat = entry.position->lat;
      record.lon = entry.position->lon;
      added->sources.emplace_back(record.assetId, entry.source);
      counts->CountSource(entry.source);
    } else {
      ++counts->withoutGps;
    }
    if (info.gps == GpsResult::kBad) {
      ++counts->badGps;
      if (!options.quiet)
        Warn(
            "import: %s: GPS position unusable (tags incomplete or out of range); "
            "imported without coordinates of its own",
            Printable(path).c_str());
    }
    (*known)[path] = KnownFile();
    added->records.push_back(std::move(record));
  }
  return true;
}

// Adds the new files to the library, then their position sources; false
// after the message.
bool AddNewFiles(devhost::mediadb::MediaStore* store, devhost::mediadb::Library* lib,
                 int64_t library, const NewFiles& added) {
  if (added.records.empty()) return true;
  HRESULT hr = store->AddFiles(library, added.records);
  if (QX_FAILED(hr)) {
    Error("import: writing %zu files into library %lld failed (0x%08X %s)", added.records.size(),
          static_cast<long long>(library), static_cast<uint32_t>(hr),
          ResultName(static_cast<uint32_t>(hr)).c_str());
    return false;
  }
  std::string error;
  if (!WriteSources(lib->handle(), added.sources, &error)) {
    Error("import: library %lld: the position sources cannot be written: %s",
          static_cast<long long>(library), Printable(error).c_str());
    return false;
  }
  return true;
}

// The information line (unless --quiet) and the counts line.
void PrintCounts(const ImportOptions& options, size_t imported, const ImportCounts& c) {
  if (!options.quiet) {
    std::printf("imported %zu files into library %lld of %s: %lld with GPS, %lld without", imported,
                static_cast<long long>(options.library), Printable(options.media).c_str(),
                static_cast<long long>(c.withGps), static_cast<long long>(c.withoutGps));
    if (c.badGps)
      std::printf(" (%lld with an unusable GPS position)", static_cast<long long>(c.badGps));
    if (c.fromGpx) std::printf(", %lld placed on the GPS track", static_cast<long long>(c.fromGpx));
    if (c.fromNearby)
      std::printf(", %lld from photos taken nearby in time", static_cast<long long>(c.fromNearby));
    std::printf("; %lld already in the library", static_cast<long long>(c.already));
    if (c.moved > c.keptManual)
      std::printf(" (%lld of them moved: to be resolved again)",
                  static_cast<long long>(c.moved - c.keptManual));
    if (c.keptManual)
      std::printf(" (%lld moved keeping a place set by hand)",
                  static_cast<long long>(c.keptManual));
    std::printf("; %lld unreadable\n", static_cast<long long>(c.unreadable));
  }
  std::printf(
      "import imported=%zu gps=%lld no_gps=%lld bad_gps=%lld already=%lld unreadable=%lld "
      "moved=%lld kept_manual=%lld gpx=%lld nearby=%lld\n",
      imported, static_cast<long long>(c.withGps), static_cast<long long>(c.withoutGps),
      static_cast<long long>(c.badGps), static_cast<long long>(c.already),
      static_cast<long long>(c.unreadable), static_cast<long long>(c.moved),
      static_cast<long long>(c.keptManual), static_cast<long long>(c.fromGpx),
      static_cast<long long>(c.fromNearby));
}

}  // namespace

int ImportCommand(int argc, char** argv) {
  ImportOptions options;
  if (int code = ReadImportOptions(argc, argv, &options); code != kExitOk) return code;
  std::vector<fs::path> sources;
  if (!AbsoluteSources(options.paths, &sources)) return kExitInputFile;
  if (!CheckMediaPath(options.media, true, true)) return kExitMedia;

  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  devhost::mediadb::MediaStore store(options.media, LogMediaDbLine);
  store.Load();
  devhost::mediadb::Library* lib = OpenLibrary(&store, options.media, options.library);
  if (!lib) return kExitMedia;
  int64_t nextId = 0;
  std::map<std::string, KnownFile> known = ExistingPaths(lib->handle(), &nextId);
  ++nextId;

  ImportCounts counts;
  const std::vector<fs::path> files = ListPhotos(sources, options.quiet, &counts.unreadable);
  std::vector<Entry> entries = ReadEntries(files, &counts.unreadable);
  FindEntryPositions(options.positions, known, options.quiet, &entries);

  NewFiles added;
  if (!TakeEntries(entries, options, lib->handle(), &known, nextId, &added, &counts))
    return kExitMedia;
  if (!AddNewFiles(&store, lib, options.library, added)) return kExitMedia;
  store.Shutdown();
  PrintCounts(options, added.records.size(), counts);
  return counts.unreadable ? kExitPartial : kExitOk;
}

}  // namespace wherewit_host
