// wherewit-host cache-precision: shows or sets the cache precision of a
// library, the setting the plug-in reads at every scan.
#include "devhost/app/CachePrecision.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "devhost/app/App.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {

// Starts from 0 and replaces it only when the query yields a row, so a library whose table is
// missing or has no connected row ends at kDefaultPrecision with *stored 0, not at an error.
// CachePrecisionCommand prints this result, and calls it ahead of WritePrecision to learn the
// former value.
int32_t LibraryPrecision(::sqlite3* db, int64_t* stored) {
  int64_t precision = 0;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT place_cache_precision FROM cloud_user WHERE connected = 1 "
                         "AND place_cache_precision IS NOT NULL LIMIT 1",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    precision = sqlite3_column_int64(stmt, 0);
  // Runs after a failed prepare too: stmt is then null, which sqlite3_finalize accepts.
  sqlite3_finalize(stmt);
  if (stored) *stored = precision;
  // Only the low half counts: a stored 4294967301 (2^32 + 5) gives 5 and is accepted, while
  // 4294967295 gives -1 and falls back to 4.
  const auto p = static_cast<int32_t>(static_cast<uint32_t>(precision & 0xFFFFFFFF));
  return p >= kMinPrecision && p <= kPluginMaxPrecision ? p : kDefaultPrecision;
}

double CacheCoordinate(double value, int32_t digits) {
  const double f = std::pow(10.0, digits);
  const double scaled = value * f;
  // Casting a NaN, an infinity or a number beyond the int64_t range (about 9.22e18) is undefined,
  // so such a value goes back untruncated.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18) return value;
  // The cast drops the fraction: 48.85837 at 4 digits is 488583.7, then 488583, then 48.8583. A
  // negative coordinate moves up, -48.85837 to -48.8583, so the cell around zero is twice as wide
  // as the others.
  return static_cast<double>(static_cast<int64_t>(scaled)) / f;
}

namespace {

// The size of a cell of digits at the equator, in words.
std::string CellSize(int32_t digits) {
  // One degree is taken as 111320 m: 4 digits give 11.132, "about 11 m", and 2 digits give 1113.2,
  // "about 1 km".
  const double metres = 111320.0 / std::pow(10.0, digits);
  char text[64];
  if (metres >= 1000)
    std::snprintf(text, sizeof text, "about %.0f km", metres / 1000);
  else if (metres >= 1)
    std::snprintf(text, sizeof text, "about %.0f m", metres);
  else
    std::snprintf(text, sizeof text, "about %.0f cm", metres * 100);
  return text;
}

bool WritePrecision(sqlite3* db, int32_t digits, std::string* error) {
  // Checked before the transaction opens, so a library without these columns gets a plain message
  // instead of an SQL error.
  if (!HasColumn(db, "cloud_user", "place_cache_precision") ||
      !HasColumn(db, "cloud_user", "connected")) {
    *error = "the library has no cloud_user table with a place_cache_precision column";
    return false;
  }
  // Takes the write lock at once, so the UPDATE and the INSERT that may follow it are one step to
  // other connections.
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  auto run = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    bool done = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_bind_int64(stmt, 1, digits) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return done;
  };
  ok = ok && run("UPDATE cloud_user SET place_cache_precision = ? WHERE connected = 1");
  // sqlite3_changes counts the rows the UPDATE matched, even when they already held this number.
  // Zero therefore means that no connected row exists, and setting the same value twice adds no
  // second row.
  if (ok && sqlite3_changes(db) == 0)
    ok = run("INSERT INTO cloud_user (connected, place_cache_precision) VALUES (1, ?)");
  if (ok) ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  // The message is read before the ROLLBACK, which would overwrite it.
  if (!ok) {
    *error = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return ok;
}

}  // namespace

int CachePrecisionCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library"};
  spec.positionalAllowed = true;
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("cache-precision: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("cache-precision: --media DIR is required");
    return kExitUsage;
  }
  if (args.positional.size() > 1) {
    Error("cache-precision: give at most one number of digits");
    return kExitUsage;
  }
  std::optional<int32_t> digits;
  if (!args.positional.empty()) {
    int64_t v = 0;
    // The range is checked on the 64-bit number, so the narrowing below cannot wrap. The limit
    // here is 7, though LibraryPrecision accepts up to 16 from a stored setting.
    if (!ParseInt64(args.positional[0], &v) || v < kMinPrecision || v > kMaxPrecision) {
      Error(
          "cache-precision: DIGITS must be a whole number from %d to %d (default %d), not "
          "\"%s\"",
          kMinPrecision, kMaxPrecision, kDefaultPrecision, Printable(args.positional[0]).c_str());
      return kExitUsage;
    }
    digits = static_cast<int32_t>(v);
  }
  std::optional<int64_t> only;
  if (!ParseLibraryOption(args, "cache-precision", &only)) return kExitUsage;
  if (!CheckMediaPath(*media, false, digits.has_value())) return kExitMedia;

  devhost::mediadb::MediaStore store(*media, LogMediaDbLine);
  store.Load();
  std::vector<int64_t> ids;
  if (!SelectLibraries(store, *media, "cache-precision", only, &ids)) return kExitMedia;
  if (ids.empty()) std::printf("no libraries in %s\n", Printable(*media).c_str());
  int code = kExitOk;
  for (int64_t id : ids) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib) continue;
    if (digits) {
      // Must be read before the write, or "was" would show the new number. It is the effective
      // precision: a library with no setting reports 4.
      const int32_t before = LibraryPrecision(lib->handle());
      if (!WritePrecision(lib->handle(), *digits, &error)) {
        Error("cache-precision: library %lld: %s", static_cast<long long>(id),
              Printable(error).c_str());
        // One library's failure decides the exit code but does not keep the remaining ones from
        // being set.
        code = kExitMedia;
        continue;
      }
      std::printf("cache-precision library %lld: %d digits (cells of %s), was %d%s\n",
                  static_cast<long long>(id), *digits, CellSize(*digits).c_str(), before,
                  before == *digits ? ""
                                    : "; places already found stay, new requests use the new "
                                      "cells (the cached places of the old ones no longer "
                                      "answer)");
    } else {
      int64_t stored = 0;
      const int32_t p = LibraryPrecision(lib->handle(), &stored);
      std::string unused;
      // Repeats LibraryPrecision's narrowing to see whether it fell back: a stored 40 gives p = 4,
      // which differs, so the note appears. A stored 0 means no setting and gets no note.
      if (stored != 0 && static_cast<int32_t>(static_cast<uint32_t>(stored & 0xFFFFFFFF)) != p)
        unused = "; the stored " + std::to_string(stored) + " is out of range and not used";
      std::printf("cache-precision library %lld: %d digits (cells of %s%s)\n",
                  static_cast<long long>(id), p, p <= 12 ? CellSize(p).c_str() : "an unusual size",
                  unused.c_str());
    }
  }
  store.Shutdown();
  return code;
}

}  // namespace wherewit_host
