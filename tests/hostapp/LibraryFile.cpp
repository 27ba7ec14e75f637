/*
 * Builds test libraries through the host and reads or changes them directly with SQLite.
 * ReadLibrary reports a failed open as an empty list, while Exec and ImportPhotos record a test
 * failure; their ASSERTs return only from the helper, so the calling test goes on.
 */
#include "LibraryFile.h"

#include <sqlite3.h>

#include "HostProcess.h"
#include "gtest/gtest.h"

namespace hostapp_test {

std::vector<Row> ReadLibrary(const std::string& file) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // ifnull keeps null pointers out of the std::string fields; the separate IS NOT NULL column
  // tells a missing position from 0,0.
  sqlite3_prepare_v2(db,
                     "SELECT asset_id, path, lat IS NOT NULL, ifnull(lat,0), ifnull(long,0), "
                     "create_date, ifnull(wherewit_status,''), ifnull(place,'') FROM files "
                     "ORDER BY asset_id",
                     -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    rows.push_back(
        {sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
         sqlite3_column_int(st, 2) != 0, sqlite3_column_double(st, 3), sqlite3_column_double(st, 4),
         sqlite3_column_int64(st, 5), reinterpret_cast<const char*>(sqlite3_column_text(st, 6)),
         reinterpret_cast<const char*>(sqlite3_column_text(st, 7))});
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

void Exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  // The message is allocated by SQLite; freeing null after success does nothing.
  sqlite3_free(error);
  sqlite3_close(db);
}

void ImportPhotos(const testkit::TempDir& dir, const std::string& media,
                  const std::vector<std::pair<std::string, std::vector<Tag>>>& photos) {
  for (const auto& [name, tags] : photos) WritePhoto(dir / ("photos/" + name), tags);
  Result r = RunHost({"import", "--media", media, dir / "photos"});
  ASSERT_EQ(r.code, 0) << r.err;
}

}  // namespace hostapp_test
