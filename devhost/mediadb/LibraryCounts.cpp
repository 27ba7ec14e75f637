// File counts: one grouped query, and the live counts that temporary
// triggers keep up to date as this connection writes.
#include "devhost/mediadb/Library.h"

#include <cstring>

#include "devhost/mediadb/LibraryInternal.h"

namespace devhost {
namespace mediadb {

namespace {

// The three triggers turn each write into signed calls of wherewit_host_count. An update takes the
// row out of its old category and puts it into the new one: giving a place to a waiting file adds
// -1 to waiting and +1 to placed, and the total stays the same. The update trigger names just the
// columns that CategoryOf depends on.
const char kCountTriggers[] =
    "CREATE TEMP TRIGGER IF NOT EXISTS wherewit_host_count_insert AFTER INSERT ON main.files"
    " BEGIN SELECT wherewit_host_count(1, NEW.wherewit_status, NEW.lat, NEW.long, NEW.place);"
    " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS wherewit_host_count_delete AFTER DELETE ON main.files"
    " BEGIN SELECT wherewit_host_count(-1, OLD.wherewit_status, OLD.lat, OLD.long, OLD.place);"
    " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS wherewit_host_count_update"
    " AFTER UPDATE OF wherewit_status, lat, long, place ON main.files"
    " BEGIN SELECT wherewit_host_count(-1, OLD.wherewit_status, OLD.lat, OLD.long, OLD.place),"
    " wherewit_host_count(1, NEW.wherewit_status, NEW.lat, NEW.long, NEW.place); END;";

// NULL and '' count alike, as nullif and ifnull make them in the query of CountFilesOf; both ways
// of counting must agree on this.
bool IsEmptyText(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return true;
  return sqlite3_value_bytes(v) == 0;
}

// The category of one file, as CountFilesOf groups them.
int64_t* CategoryOf(FileCounts* c, sqlite3_value* status, bool coords, bool place) {
  // Place and coordinates matter only while the status is empty, and a place wins: a file with a
  // place but no coordinates is placed, not noGps.
  if (IsEmptyText(status)) {
    if (place) return &c->placed;
    return coords ? &c->waiting : &c->noGps;
  }
  const char* s = reinterpret_cast<const char*>(sqlite3_value_text(status));
  if (!s) return &c->other;
  // The match is exact, so "done" falls to other.
  if (std::strcmp(s, "Done") == 0) return &c->done;
  if (std::strcmp(s, "Failed") == 0) return &c->failed;
  if (std::strcmp(s, "In_Progress") == 0) return &c->inProgress;
  return &c->other;
}

}  // namespace

FileCounts CountFilesOf(sqlite3* db) {
  FileCounts counts;
  if (!db) {
    counts.hasFiles = false;
    return counts;
  }
  const char* sql =
      "SELECT nullif(wherewit_status, ''), lat IS NOT NULL AND long IS NOT NULL, "
      "ifnull(place, '') <> '', count(*) FROM files GROUP BY 1, 2, 3";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    counts.hasFiles = false;
    sqlite3_finalize(stmt);
    return counts;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const bool coords = sqlite3_column_int(stmt, 1) != 0;
    const bool place = sqlite3_column_int(stmt, 2) != 0;
    const int64_t n = sqlite3_column_int64(stmt, 3);
    // Several groups can share a category: Done files with and without a place arrive as two rows,
    // hence the adding.
    counts.total += n;
    *CategoryOf(&counts, sqlite3_column_value(stmt, 0), coords, place) += n;
  }
  sqlite3_finalize(stmt);
  return counts;
}

void Library::CountFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // SQLite keeps this raw pointer from the registration in LiveFileCounts, so the Counting object
  // must outlive the function's use.
  auto* counting = static_cast<Counting*>(sqlite3_user_data(ctx));
  if (argc != 5 || !counting) return;
  const int64_t sign = sqlite3_value_int64(argv[0]) < 0 ? -1 : 1;
  const bool coords =
      sqlite3_value_type(argv[2]) != SQLITE_NULL && sqlite3_value_type(argv[3]) != SQLITE_NULL;
  const bool place = !IsEmptyText(argv[4]);
  *CategoryOf(&counting->counts, argv[1], coords, place) += sign;
  counting->counts.total += sign;
  sqlite3_result_null(ctx);
}

// A rollback undoes the rows but not the in-memory additions of the triggers. The hook just sets a
// flag, because SQLite forbids using the connection inside it.
void Library::OnRollback(void* self) {
  static_cast<Library*>(self)->MarkCountsStale();
}

void Library::MarkCountsStale() {
  if (counting_) counting_->stale = true;
}

FileCounts Library::LiveFileCounts() {
  if (!conn_.handle()) {
    FileCounts none;
    none.hasFiles = false;
    return none;
  }
  if (!counting_) {
    counting_ = std::make_unique<Counting>();
    sqlite3* db = conn_.handle();
    int rc = sqlite3_create_function_v2(db, "wherewit_host_count", 5, SQLITE_UTF8, counting_.get(),
                                        &Library::CountFunction, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = conn_.Exec(kCountTriggers, nullptr);
    // Without the triggers (no "files" table, or one without those
    // columns) every call counts in full.
    counting_->live = rc == SQLITE_OK;
    sqlite3_rollback_hook(db, &Library::OnRollback, this);
  }
  Counting& c = *counting_;
  std::string error;
  // data_version changes when another connection commits, which these temporary triggers cannot
  // see. It is read before the count: a commit landing in between causes one needless recount next
  // time, while the opposite order could miss it.
  if (sqlite3_stmt* s = conn_.Prepare("PRAGMA data_version", &error)) {
    StmtUse use(s);
    if (sqlite3_step(s) == SQLITE_ROW) {
      const int64_t v = sqlite3_column_int64(s, 0);
      if (v != c.version) c.stale = true;
      c.version = v;
    }
  }
  if (c.stale || !c.live) {
    c.counts = CountFilesOf(conn_.handle());
    c.stale = false;
  }
  return c.counts;
}

}  // namespace mediadb
}  // namespace devhost
