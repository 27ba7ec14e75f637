// wherewit-host set-place: a place set by hand on one photo of the library.
//
// The file gets the place, the status "Done" and place_source "manual"; its
// place data becomes the --city/--state/--country/--country-code given (a
// JSON object, the form the places service's replies have) or none. The
// plug-in only takes files without a place, and the media store never lets
// one of its writes change a file whose place_source is "manual", so a run
// never overwrites it, however its writes and this one fall; `import` of
// the photo after its position changed keeps it too unless --reset-manual
// is given. --clear removes the place again, so the plug-in resolves it.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "devhost/app/App.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/mediadb/MediaStore.h"

namespace fs = std::filesystem;

// The media database keeps the files this command marks.
static_assert(std::string_view(wherewit_host::kManualSource) ==
                  devhost::mediadb::kManualPlaceSource,
              "set-place marks what the media database guards");

namespace wherewit_host {
namespace {

// A place text: not empty, at most 1000 bytes, valid UTF-8 without control
// or format characters (a bidirectional override would turn the text
// after it around wherever the place is shown).
bool ValidPlaceText(const std::string& text) {
  return !text.empty() && text.size() <= 1000 && Printable(text) == text && PlainText(text);
}

bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok) *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return ok;
}

struct Match {
  int64_t files = 0;
  int64_t inProgress = 0;
};

Match FindPath(sqlite3* db, const std::string& path) {
  Match m;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT count(*), ifnull(sum(wherewit_status = 'In_Progress'), 0) "
                         "FROM files WHERE path = ?",
                         -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      m.files = sqlite3_column_int64(stmt, 0);
      m.inProgress = sqlite3_column_int64(stmt, 1);
    }
  }
  sqlite3_finalize(stmt);
  return m;
}

bool Write(sqlite3* db, const char* sql, const std::vector<std::optional<std::string>>& texts,
           std::string* error) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < texts.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    ok = (texts[i] ? sqlite3_bind_text(stmt, at, texts[i]->c_str(), -1, SQLITE_TRANSIENT)
                   : sqlite3_bind_null(stmt, at)) == SQLITE_OK;
  }
  ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
  if (!ok) *error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return ok;
}

}  // namespace

int SetPlaceCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library", "--city", "--state", "--country", "--country-code"};
  spec.flags = {"--clear"};
  spec.positionalAllowed = true;
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("set-place: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  const bool clear = args.Has("--clear");
  if (!media) {
    Error("set-place: --media DIR is required");
    return kExitUsage;
  }
  if (args.positional.size() != (clear ? 1u : 2u)) {
    Error(clear ? "set-place: --clear takes one photo: set-place --media DIR --clear PATH"
                : "set-place: give one photo and its place: set-place --media DIR PATH \"Place\"");
    return kExitUsage;
  }
  const std::string place = clear ? std::string() : args.positional[1];
  if (!clear && !ValidPlaceText(place)) {
    Error(
        "set-place: the place must be a text of 1 to 1000 bytes, UTF-8 without control bytes or "
        "format characters (bidirectional overrides, zero-width spaces)");
    return kExitUsage;
  }
  // The place data, from the parts given.
  std::string placeData;
  for (const char* option : {"--city", "--state", "--country", "--country-code"}) {
    const std::string* v = args.Value(option);
    if (!v) continue;
    if (clear || !ValidPlaceText(*v)) {
      Error(clear ? "set-place: %s does not go with --clear"
                  : "set-place: %s must be a text of 1 to 1000 bytes, UTF-8 without control bytes "
                    "or format characters",
            option);
      return kExitUsage;
    }
    std::string key = option + 2;
    if (key == "country-code") key = "country_code";
    placeData += (placeData.empty() ? "{" : ",") + JsonString(key) + ":" + JsonString(*v);
  }
  if (!placeData.empty()) placeData += "}";
  std::optional<int64_t> only;
  if (!ParseLibraryOption(args, "set-place", &only)) return kExitUsage;
  std::error_code ec;
  const std::string path = fs::absolute(args.positional[0], ec).lexically_normal().string();
  if (!CheckMediaPath(*media, false, true)) return kExitMedia;

  devhost::mediadb::MediaStore store(*media, LogMediaDbLine);
  store.Load();
  std::vector<int64_t> ids = store.LibraryIds();
  if (only) ids = store.Find(*only) ? std::vector<int64_t>{*only} : std::vector<int64_t>();
  // Every library that holds the photo, checked before one is written.
  std::vector<int64_t> holding;
  bool busy = false;
  for (int64_t id : ids) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib || !HasColumn(lib->handle(), "files", "path")) continue;
    const Match m = FindPath(lib->handle(), path);
    if (m.files == 0) continue;
    holding.push_back(id);
    busy = busy || m.inProgress > 0;
  }
  if (holding.empty()) {
    Error("set-place: %s is not in %s%s (wherewit-host import adds it)", Printable(path).c_str(),
          only ? ("library " + std::to_string(*only) + " of ").c_str() : "",
          Printable(*media).c_str());
    store.Shutdown();
    return kExitInputFile;
  }
  // A running plug-in would write its own place over this one when it
  // completes the request it has for the file.
  if (busy && RunIsActive(*media)) {
    Error(
        "set-place: %s is being resolved by the run working on %s now; set its place when "
        "that file is done",
        Printable(path).c_str(), Printable(*media).c_str());
    store.Shutdown();
    return kExitMedia;
  }
  int code = kExitOk;
  for (int64_t id : holding) {
    sqlite3* db = store.Find(id)->handle();
    // The check and the write in one transaction: a run that marks the file
    // meanwhile waits for it, or is seen. (And the media store never lets a
    // plug-in write replace a place set by hand, whatever the timing.)
    if (!Exec(db, "BEGIN IMMEDIATE", &error)) {
      Error("set-place: library %lld: %s", static_cast<long long>(id), Printable(error).c_str());
      code = kExitMedia;
      continue;
    }
    if (FindPath(db, path).inProgress > 0 && RunIsActive(*media)) {
      Exec(db, "ROLLBACK", &error);
      Error(
          "set-place: %s is being resolved by the run working on %s now; set its place when "
          "that file is done",
          Printable(path).c_str(), Printable(*media).c_str());
      code = kExitMedia;
      continue;
    }
    bool ok;
    if (clear) {
      ok = HasPlaceSource(db)
               ? Write(db,
                       "UPDATE files SET place = NULL, place_data = NULL, wherewit_status = NULL, "
                       "place_source = NULL WHERE path = ?",
                       {path}, &error)
               : Write(db,
                       "UPDATE files SET place = NULL, place_data = NULL, wherewit_status = NULL "
                       "WHERE path = ?",
                       {path}, &error);
    } else {
      ok = EnsurePlaceSourceColumn(db, &error) &&
           Write(db,
                 "UPDATE files SET place = ?, place_data = ?, wherewit_status = 'Done', "
                 "place_source = ? WHERE path = ?",
                 {place, placeData.empty() ? std::nullopt : std::optional<std::string>(placeData),
                  std::string(kManualSource), path},
                 &error);
    }
    ok = ok && Exec(db, "COMMIT", &error);
    if (!ok) {
      std::string ignored;
      Exec(db, "ROLLBACK", &ignored);
      Error("set-place: library %lld: %s", static_cast<long long>(id), Printable(error).c_str());
      code = kExitMedia;
      continue;
    }
    if (clear)
      std::printf("set-place library %lld: %s: place cleared, to be resolved again\n",
                  static_cast<long long>(id), Printable(path).c_str());
    else
      std::printf("set-place library %lld: %s: \"%s\" (set by hand)\n", static_cast<long long>(id),
                  Printable(path).c_str(), Printable(place).c_str());
  }
  store.Shutdown();
  return code;
}

}  // namespace wherewit_host
