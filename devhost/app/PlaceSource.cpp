// The host's own columns (place_source, position_source) and the check for a running `run`.
#include "devhost/app/PlaceSource.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace wherewit_host {

// Looks up and adds the host's own columns in the library database, and probes the lock of a
// running command. HasColumn is the base: AddTextColumn asks it before altering the table and
// again when the change fails. RunIsActive needs no database, only the lock file below the media
// directory.
bool HasColumn(::sqlite3* db, const std::string& table, const std::string& column) {
  sqlite3_stmt* stmt = nullptr;
  bool found = false;
  // pragma_table_info takes the table name as a bound value.
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE", -1,
                         &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, column.c_str(), -1, SQLITE_TRANSIENT);
    found = sqlite3_step(stmt) == SQLITE_ROW;
  }
  // After a failed prepare stmt is null, which finalize accepts.
  sqlite3_finalize(stmt);
  return found;
}

namespace {

bool AddTextColumn(::sqlite3* db, const char* column, std::string* error) {
  if (HasColumn(db, "files", column)) return true;
  char* message = nullptr;
  // SQL cannot bind a column name, so it is joined into the text; the callers here pass fixed
  // names.
  const std::string sql = std::string("ALTER TABLE files ADD COLUMN ") + column + " TEXT";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  // Another process may have added it meanwhile.
  return HasColumn(db, "files", column);
}

}  // namespace

bool EnsurePlaceSourceColumn(::sqlite3* db, std::string* error) {
  return AddTextColumn(db, "place_source", error);
}

bool EnsurePositionSourceColumn(::sqlite3* db, std::string* error) {
  return AddTextColumn(db, "position_source", error);
}

bool RunIsActive(const std::string& mediaPath) {
  const std::string path =
      (std::filesystem::path(mediaPath) / ".wherewit-host" / "run.lock").string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The shared lock is refused while another process holds an exclusive one. If it is granted,
  // closing fd gives it up again.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace wherewit_host
