// wherewit-host status: counts by status and the files with their places,
// as a table or as JSON. Reads only; safe while `run` works on the library.
#include <sqlite3.h>

#include <cstdio>
#include <optional>

#include "devhost/app/App.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/mediadb/Library.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {
namespace {

// Prints one block per chosen library, either as a table or as one JSON document. StatusCommand
// settles the options and the media path before it opens the store, then takes the counts of each
// library and, without --counts, its rows from ReadRows. All of this gathers in one string that is
// written after the last library is read. The helpers keep a missing value apart from a real one,
// so JSON shows null and the table "-". Libraries that could not be opened change the exit code,
// not the output of the others.
struct FileRow {
  int64_t assetId = 0;
  // Unset stands for both NULL and the empty string, see Text.
  std::optional<std::string> path, status, place, placeData;
  std::optional<std::string> placeSource, positionSource;
  std::optional<double> lat, lon;
  // SQLite reads a NULL date as 0, so the JSON shows 0 for a file without one; the table leaves
  // the date out.
  int64_t created = 0;
};

// Copies the text, because SQLite's pointer holds only until the next step or the finalize.
std::optional<std::string> Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* t = sqlite3_column_text(stmt, column);
  if (!t || !*t) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(t));
}

std::optional<double> Real(sqlite3_stmt* stmt, int column) {
  // The type is asked first: sqlite3_column_double gives 0.0 for NULL, which would pass for a
  // position on the equator or the prime meridian.
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt, column);
}

// Gives no rows when the statement cannot be prepared, for example when a named column is missing;
// the caller sees the same as for an empty table.
std::vector<FileRow> ReadRows(sqlite3* db) {
  std::vector<FileRow> rows;
  sqlite3_stmt* stmt = nullptr;
  // The host's own columns, when the library has them.
  const std::string sql =
      std::string(
          "SELECT asset_id, path, lat, long, create_date, wherewit_status, place, place_data, ") +
      (HasPlaceSource(db) ? "place_source" : "NULL") + ", " +
      (HasPositionSource(db) ? "position_source" : "NULL") + " FROM files ORDER BY asset_id, id";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return rows;
  }
  // Anything but a row ends the loop, an error too; the rows read until then are returned.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    FileRow r;
    // The column numbers follow the SELECT list above. A missing host column is selected as NULL,
    // so 8 and 9 keep their meaning in every library.
    r.assetId = sqlite3_column_int64(stmt, 0);
    r.path = Text(stmt, 1);
    r.lat = Real(stmt, 2);
    r.lon = Real(stmt, 3);
    r.created = sqlite3_column_int64(stmt, 4);
    r.status = Text(stmt, 5);
    r.place = Text(stmt, 6);
    r.placeData = Text(stmt, 7);
    r.placeSource = Text(stmt, 8);
    r.positionSource = Text(stmt, 9);
    // A position without a recorded source is the photo's own.
    if (r.lat && r.lon && !r.positionSource) r.positionSource = kPositionPhoto;
    rows.push_back(std::move(r));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Files whose place was set by hand (set-place).
int64_t HandSetCount(sqlite3* db) {
  // StatusCommand passes a null handle when the store does not find the library. Without the
  // column the query below could not be prepared.
  if (!db || !HasPlaceSource(db)) return 0;
  int64_t n = 0;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM files WHERE place_source = ?", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, kManualSource, -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return n;
}

std::string JsonOpt(const std::optional<std::string>& s) {
  return s ? JsonString(*s) : "null";
}

// Nine significant digits: 122.4194158 becomes 122.419416, and 12.0 becomes 12.
std::string JsonNumber(const std::optional<double>& d) {
  if (!d) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", *d);
  return buf;
}

std::string CountsJson(const LibraryCounts& c) {
  char buf[512];
  // Eight numbers of at most 20 characters make 160, so with the keys the text stays well within
  // the buffer.
  std::snprintf(buf, sizeof buf,
                "{\"Done\": %lld, \"Failed\": %lld, \"In_Progress\": %lld, \"waiting\": %lld, "
                "\"no_gps\": %lld, \"placed\": %lld, \"other\": %lld, \"total\": %lld}",
                static_cast<long long>(c.done), static_cast<long long>(c.failed),
                static_cast<long long>(c.inProgress), static_cast<long long>(c.waiting),
                static_cast<long long>(c.noGps), static_cast<long long>(c.placed),
                static_cast<long long>(c.other), static_cast<long long>(c.total));
  return buf;
}

// Cuts to at most width code points (UTF-8), marking a cut with "~".
std::string Fit(const std::string& text, size_t width) {
  size_t points = 0;
  // Continuation bytes (10xxxxxx) are not counted: "Zürich" is 7 bytes but 6 code points.
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) ++points;
  if (points <= width) return text + std::string(width - points, ' ');
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      // Room is left for the "~": Fit("abcdef", 4) keeps 3 and gives "abc~". The test is made at
      // lead bytes only, so a kept character keeps all its bytes. The width must be at least 1,
      // since width - 1 is unsigned; the callers pass 6 to 36.
      if (kept == width - 1) break;
      ++kept;
    }
    out += text[i];
  }
  return out + "~";
}

}  // namespace

int StatusCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library"};
  spec.flags = {"--json", "--counts"};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("status: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("status: --media PATH is required");
    return kExitUsage;
  }
  std::optional<int64_t> only;
  if (!ParseLibraryOption(args, "status", &only)) return kExitUsage;
  if (!CheckMediaPath(*media, false, false)) return kExitMedia;
  const bool json = args.Has("--json");
  const bool countsOnly = args.Has("--counts");

  devhost::mediadb::MediaStore store(*media, LogMediaDbLine);
  store.Load();
  std::vector<int64_t> ids;
  if (!SelectLibraries(store, *media, "status", only, &ids)) return kExitMedia;
  // With --library the user asked for one library, so the others are not looked for.
  const std::vector<int64_t> leftOut =
      only ? std::vector<int64_t>() : LibrariesLeftOut(*media, store.LibraryIds());
  if (ids.empty() && leftOut.empty() && !json)
    std::printf("no libraries in %s\n", Printable(*media).c_str());

  std::string out;
  if (json) out += "{\"media\": " + JsonString(*media) + ", \"libraries\": [";
  bool firstLibrary = true;
  for (int64_t id : ids) {
    devhost::mediadb::Library* lib = store.Find(id);
    sqlite3* db = lib ? lib->handle() : nullptr;
    LibraryCounts c = devhost::mediadb::CountFilesOf(db);
    // ReadRows hands the handle to SQLite unchecked, so it is called only with an open library
    // that has a files table.
    std::vector<FileRow> rows =
        (db && c.hasFiles && !countsOnly) ? ReadRows(db) : std::vector<FileRow>();
    if (json) {
      if (!firstLibrary) out += ", ";
      firstLibrary = false;
      out +=
          "{\"id\": " + std::to_string(id) + ", \"has_files\": " + (c.hasFiles ? "true" : "false") +
          ", \"counts\": " + CountsJson(c) + ", \"hand_set\": " + std::to_string(HandSetCount(db));
      // With --counts the "files" key is absent; a library without a files table gets an empty
      // array instead.
      if (!countsOnly) {
        out += ", \"files\": [";
        for (size_t i = 0; i < rows.size(); ++i) {
          const FileRow& r = rows[i];
          if (i) out += ", ";
          // Texts are escaped by JsonString and not passed through Printable, so control
          // characters survive here that the table shows as '?'. The place data is itself JSON
          // held as text: {"city":"Bern"} comes out as the string "{\"city\":\"Bern\"}", which a
          // reader has to parse a second time.
          out += "\n  {\"asset_id\": " + std::to_string(r.assetId) +
                 ", \"path\": " + JsonOpt(r.path) + ", \"lat\": " + JsonNumber(r.lat) +
                 ", \"long\": " + JsonNumber(r.lon) +
                 ", \"create_date\": " + std::to_string(r.created) +
                 ", \"status\": " + JsonOpt(r.status) + ", \"place\": " + JsonOpt(r.place) +
                 ", \"place_data\": " + JsonOpt(r.placeData) +
                 ", \"place_source\": " + JsonOpt(r.placeSource) +
                 ", \"position_source\": " + JsonOpt(r.positionSource) + "}";
        }
        out += "]";
      }
      out += "}";
      continue;
    }
    char line[1024];
    if (!c.hasFiles) {
      std::snprintf(line, sizeof line, "library %lld: no files table\n",
                    static_cast<long long>(id));
      out += line;
      continue;
    }
    const int64_t hand = HandSetCount(db);
    // "Of them" holds because set-place writes the status "Done" and the source in one statement;
    // the count itself looks at the source alone.
    const std::string handText =
        hand ? " (" + std::to_string(hand) + " of them set by hand)" : std::string();
    std::snprintf(line, sizeof line,
                  "library %lld: %lld files: %lld Done%s, %lld Failed, %lld In_Progress, "
                  "%lld waiting, %lld without GPS",
                  static_cast<long long>(id), static_cast<long long>(c.total),
                  static_cast<long long>(c.done), handText.c_str(),
                  static_cast<long long>(c.failed), static_cast<long long>(c.inProgress),
                  static_cast<long long>(c.waiting), static_cast<long long>(c.noGps));
    out += line;
    if (c.placed) out += ", " + std::to_string(c.placed) + " placed by another program";
    if (c.other) out += ", " + std::to_string(c.other) + " with another status";
    out += "\n";
    if (countsOnly || rows.empty()) continue;
    // These widths must equal those of the rows below, or the headings drift from their columns.
    // "In_Progress" fills its 11 exactly.
    out += "  " + Fit("asset", 7) + " " + Fit("status", 11) + " " + Fit("lat", 11) + " " +
           Fit("long", 12) + " " + Fit("from", 6) + " " + Fit("place", 36) + " file\n";
    for (const FileRow& r : rows) {
      // A place set by hand is "Done" for the plug-in; the table says what it is.
      const bool hand = r.placeSource && *r.placeSource == kManualSource;
      const std::string status = hand ? "hand-set" : r.status.value_or("-");
      char lat[32] = "-", lon[32] = "-";
      if (r.lat) std::snprintf(lat, sizeof lat, "%.5f", *r.lat);
      if (r.lon) std::snprintf(lon, sizeof lon, "%.5f", *r.lon);
      // Printable comes before Fit: it leaves valid UTF-8, so that each stray byte, now a '?',
      // counts as one column. The path stands last, neither padded nor cut.
      out += "  " + Fit(std::to_string(r.assetId), 7) + " " + Fit(Printable(status), 11) + " " +
             Fit(lat, 11) + " " + Fit(lon, 12) + " " +
             Fit(Printable(r.positionSource.value_or("-")), 6) + " " +
             Fit(Printable(r.place.value_or("-")), 36) + " " + Printable(r.path.value_or("-")) +
             "\n";
    }
  }
  if (json) out += "]}\n";
  std::fputs(out.c_str(), stdout);
  // The rows are copies and the library handles are not used after this point.
  store.Shutdown();
  // A library file that could not be opened is not "no library".
  if (!leftOut.empty()) {
    // The output above is already written, so the readable libraries are shown even though the
    // command fails.
    Error("status: library %lld in %s cannot be opened (the mediadb line above says why)%s",
          static_cast<long long>(leftOut.front()), Printable(*media).c_str(),
          leftOut.size() > 1 ? ", nor can others" : "");
    return kExitMedia;
  }
  return kExitOk;
}

}  // namespace wherewit_host
