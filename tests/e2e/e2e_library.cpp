// Builds and reads the sample libraries of the end-to-end tests, through the
// development host's media store (so the schema is the host's own).
//
//   e2e_library create --media DIR --library ID [--precision N] ASSET:LAT:LON...
//   e2e_library dump --media DIR --library ID
//
// dump prints one JSON object: {"files": {"<asset>": {"status", "place",
// "place_data"}}, "cache": <rows in place_cache>}; absent columns are null.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devhost/mediadb/MediaStore.h"

namespace {

using devhost::mediadb::MediaStore;

// A missing value becomes a bare null, while an empty string becomes "", so the reader of the dump
// can tell the two apart. Bytes from 0x20 up, UTF-8 sequences included, pass through unchanged
// except for the quote and the backslash.
std::string Json(const std::optional<std::string>& text) {
  if (!text) return "null";
  std::string out = "\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Returns 2 for main to pass on as the exit code, distinct from the 1 used when a store call
// fails.
int Usage() {
  std::fprintf(stderr,
               "usage: e2e_library create --media DIR --library ID [--precision N] "
               "ASSET:LAT:LON...\n"
               "       e2e_library dump --media DIR --library ID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::string media;
  int64_t library = 1;
  int64_t precision = 0;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Options and file specs may come in any order. An option with no value after it is taken as a
    // file spec, which create then rejects when it scans the specs.
    if ((arg == "--media" || arg == "--library" || arg == "--precision") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--media") media = value;
      if (arg == "--library") library = std::atoll(value.c_str());
      if (arg == "--precision") precision = std::atoll(value.c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (media.empty()) return Usage();
  MediaStore store(media);
  if (QX_FAILED(store.Load())) return 1;

  if (command == "create") {
    if (QX_FAILED(store.CreateLibrary(library))) return 1;
    // Without --precision, or with 0, no cloud user is stored for the library.
    if (precision != 0) {
      devhost::mediadb::CloudUser user;
      user.placeCachePrecision = precision;
      if (QX_FAILED(store.SetCloudUser(library, user))) return 1;
    }
    std::vector<devhost::mediadb::FileRecord> records;
    for (const std::string& spec : files) {
      devhost::mediadb::FileRecord r;
      double lat = 0, lon = 0;
      long long asset = 0;
      // "12:47.5:-122.25" gives asset 12, latitude 47.5 and longitude -122.25. A malformed spec
      // ends the run before any file is added, though the library has already been created.
      if (std::sscanf(spec.c_str(), "%lld:%lf:%lf", &asset, &lat, &lon) != 3) return Usage();
      r.assetId = asset;
      r.path = "/photos/" + std::to_string(asset) + ".jpg";
      r.lat = lat;
      r.lon = lon;
      // The date follows the asset number, so it is the same on every run: asset 5 gets
      // 1700000005.
      r.createDate = 1700000000 + asset;
      records.push_back(r);
    }
    if (!records.empty() && QX_FAILED(store.AddFiles(library, records))) return 1;
    store.CommitAll();
    store.Shutdown();
    return 0;
  }
  if (command == "dump") {
    devhost::mediadb::Library* lib = store.Find(library);
    if (!lib) return 1;
    sqlite3* db = lib->handle();
    std::string out = "{\"files\":{";
    sqlite3_stmt* st = nullptr;
    // Sorting by asset keeps the output order stable. If the prepare fails, st is null, the loop
    // is skipped and finalizing it does nothing.
    sqlite3_prepare_v2(db, "SELECT asset_id FROM files ORDER BY asset_id", -1, &st, nullptr);
    bool first = true;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      int64_t asset = sqlite3_column_int64(st, 0);
      auto state = store.ReadFile(library, asset);
      if (!first) out += ",";
      first = false;
      out += "\"" + std::to_string(asset) +
             "\":{\"status\":" + Json(state ? state->status : std::nullopt) +
             ",\"place\":" + Json(state ? state->place : std::nullopt) +
             ",\"place_data\":" + Json(state ? state->placeData : std::nullopt) + "}";
    }
    sqlite3_finalize(st);
    int64_t cache = 0;
    // The finalized statement must not be used again; if this query fails, the count stays 0.
    st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM place_cache", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW) cache = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    out += "},\"cache\":" + std::to_string(cache) + "}\n";
    std::fputs(out.c_str(), stdout);
    store.Shutdown();
    return 0;
  }
  return Usage();
}
