// wherewit-host refresh: places named by an older data version of the
// places service go back to "no place", so that the next run names them
// again with the service's current data.
//
// - The service puts its data version into every reply's place data
//   ("data_version"); `node places-service/src/cli.js --version` prints the
//   running code's. A place whose stored place data carries another version,
//   or none, was named by an older one.
// - Only places the plug-in found are given back (status "Done", not set by
//   hand): a place set by hand, or one another program wrote (no status),
//   stays as it is, and no photo or sidecar is touched.
// - The place-cache rows of an older version go too, so that the next run
//   asks the service once per cell, not once per photo, and every photo of
//   a cell then gets the cell's new answer.
// - A second refresh right after finds nothing to do. --dry-run only counts.
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "devhost/app/App.h"
#include "devhost/app/CachePrecision.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {
namespace {

// A data version as the service prints it: 1 to 64 letters, digits, '.',
// '-' or '_'.
bool ValidDataVersion(const std::string& v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
          c == '-' || c == '_'))
      return false;
  return true;
}

// The data version of a place_data column, "" when it has none (not JSON,
// no such member, not a text).
const char kStoredVersion[] =
    "(CASE WHEN json_valid(place_data) AND json_type(place_data, '$.data_version') = 'text' "
    "THEN json_extract(place_data, '$.data_version') ELSE '' END)";

struct Counts {
  int64_t photos = 0;     // places given back
  int64_t cells = 0;      // their cache cells
  int64_t cacheRows = 0;  // cache rows of an older version removed
  int64_t handSet = 0;    // places set by hand of an older version, kept
};

bool BindVersion(sqlite3_stmt* stmt, const std::string& version) {
  return sqlite3_bind_text(stmt, 1, version.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

bool RefreshLibrary(sqlite3* db, const std::string& version, bool dryRun, Counts* counts,
                    std::string* error) {
  if (!HasColumn(db, "files", "place_data") || !HasColumn(db, "files", "wherewit_status")) {
    *error = "no files table with place data";
    return false;
  }
  const bool manualColumn = HasPlaceSource(db);
  const std::string older = std::string(kStoredVersion) + " <> ?1";
  const std::string notManual =
      manualColumn ? " AND ifnull(place_source, '') <> 'manual'" : std::string();
  const std::string selected =
      "ifnull(place, '') <> '' AND wherewit_status = 'Done' AND " + older + notManual;
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  const int32_t precision = LibraryPrecision(db);
  std::set<std::pair<double, double>> cells;
  sqlite3_stmt* stmt = nullptr;
  // The photos, and their cells at the library's precision.
  const std::string select = "SELECT lat, long FROM files WHERE " + selected;
  ok = ok && sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
       BindVersion(stmt, version);
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++counts->photos;
    if (sqlite3_column_type(stmt, 0) != SQLITE_NULL && sqlite3_column_type(stmt, 1) != SQLITE_NULL)
      cells.emplace(CacheCoordinate(sqlite3_column_double(stmt, 0), precision),
                    CacheCoordinate(sqlite3_column_double(stmt, 1), precision));
  }
  ok = ok && rc == SQLITE_DONE;
  sqlite3_finalize(stmt);
  stmt = nullptr;
  counts->cells += static_cast<int64_t>(cells.size());
  if (ok && manualColumn) {
    const std::string hand = "SELECT count(*) FROM files WHERE ifnull(place, '') <> '' AND " +
                             older + " AND place_source = 'manual'";
    ok = sqlite3_prepare_v2(db, hand.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
         BindVersion(stmt, version) && sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) counts->handSet += sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  const bool cache = HasColumn(db, "place_cache", "place_data");
  if (ok && cache) {
    const std::string rows = "SELECT count(*) FROM place_cache WHERE " + older;
    ok = sqlite3_prepare_v2(db, rows.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
         BindVersion(stmt, version) && sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) counts->cacheRows += sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  auto exec = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    const bool done = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
                      BindVersion(s, version) && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return done;
  };
  if (ok && !dryRun) {
    ok = exec("UPDATE files SET place = NULL, place_data = NULL, wherewit_status = NULL WHERE " +
              selected);
    if (ok && cache) ok = exec("DELETE FROM place_cache WHERE " + older);
  }
  if (!ok) *error = sqlite3_errmsg(db);
  if (ok && !dryRun) ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok || dryRun) {
    if (!ok && error->empty()) *error = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return ok;
}

}  // namespace

int RefreshCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library", "--data-version"};
  spec.flags = {"--dry-run", "--quiet"};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("refresh: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("refresh: --media DIR is required");
    return kExitUsage;
  }
  const std::string* version = args.Value("--data-version");
  if (!version) {
    Error(
        "refresh: --data-version V is required: the places service's current data version, "
        "the second line of \"node places-service/src/cli.js --version\" "
        "(data_version V)");
    return kExitUsage;
  }
  if (!ValidDataVersion(*version)) {
    Error(
        "refresh: --data-version must be the service's data version (letters, digits, '.', "
        "'-', '_'; at most 64), not \"%s\"",
        Printable(*version).c_str());
    return kExitUsage;
  }
  std::optional<int64_t> only;
  if (!ParseLibraryOption(args, "refresh", &only)) return kExitUsage;
  const bool dryRun = args.Has("--dry-run");
  const bool quiet = args.Has("--quiet");
  if (!CheckMediaPath(*media, false, !dryRun)) return kExitMedia;

  devhost::mediadb::MediaStore store(*media, LogMediaDbLine);
  store.Load();
  std::vector<int64_t> ids;
  if (!SelectLibraries(store, *media, "refresh", only, &ids)) return kExitMedia;
  Counts total;
  int code = kExitOk;
  for (int64_t id : ids) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib) continue;
    Counts counts;
    if (!RefreshLibrary(lib->handle(), *version, dryRun, &counts, &error)) {
      Error("refresh: library %lld: %s; nothing changed in it", static_cast<long long>(id),
            Printable(error).c_str());
      code = kExitMedia;
      continue;
    }
    if (!quiet)
      std::printf(
          "refresh library %lld: %lld places named by another data version than %s %s in "
          "%lld cells; %lld cached places %s; %lld places set by hand kept\n",
          static_cast<long long>(id), static_cast<long long>(counts.photos), version->c_str(),
          dryRun ? "would be given back" : "given back", static_cast<long long>(counts.cells),
          static_cast<long long>(counts.cacheRows), dryRun ? "would be removed" : "removed",
          static_cast<long long>(counts.handSet));
    total.photos += counts.photos;
    total.cells += counts.cells;
    total.cacheRows += counts.cacheRows;
    total.handSet += counts.handSet;
  }
  store.Shutdown();
  if (!quiet && !dryRun && total.photos > 0)
    std::printf("the next run asks the service again for those %lld cells\n",
                static_cast<long long>(total.cells));
  std::printf("refresh photos=%lld cells=%lld cache_rows=%lld kept_manual=%lld dry_run=%d\n",
              static_cast<long long>(total.photos), static_cast<long long>(total.cells),
              static_cast<long long>(total.cacheRows), static_cast<long long>(total.handSet),
              dryRun ? 1 : 0);
  return code;
}

}  // namespace wherewit_host
