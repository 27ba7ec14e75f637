// One library: opening (WAL, read-only files), closing, failures and their
// codes, the data version other connections change, query plans.
#include "devhost/mediadb/Library.h"

#include <sys/stat.h>

#include "devhost/mediadb/LibraryInternal.h"

namespace devhost {
namespace mediadb {

HRESULT ResultFromSqlite(int rc) {
  // The low byte is the primary code, the rest details it. A UNIQUE violation is 2067, which is 8
  // * 256 + 19, and 19 is SQLITE_CONSTRAINT, so it becomes QX_E_INVALIDARG. A busy database falls
  // to the default, QX_E_FAIL. Callers that know something failed must still replace QX_S_OK,
  // since OK, DONE and ROW all map to it.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return QX_S_OK;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kAccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return kInvalidData;
    case SQLITE_NOMEM:
      return QX_E_OUTOFMEMORY;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return QX_E_INVALIDARG;
    default:
      return QX_E_FAIL;
  }
}

Library::Library(int64_t id, std::string path, LogFn log)
    : id_(id), path_(std::move(path)), log_(std::move(log)) {}

Library::~Library() {
  if (inTxn_ || reads_) Commit();
  shapes_.clear();
  // The reader first, so that the writer is the last connection to close:
  // it folds the write-ahead log back into the file and removes it, and the
  // closed library is its main file alone. (A cursor still walking keeps
  // the reader open; the reader may write too, so it does the same then.)
  reader_.reset();
  conn_.Close();
}

HRESULT Library::Open() {
  bool readOnly = false;
  if (!path_.empty()) {
    struct stat st {};
    // Looks for any write bit of owner, group or others: 0444 & 0222 is 0 and opens read-only,
    // 0644 & 0222 is 0200 and does not. Testing the mode keeps a process with root rights from
    // writing to a file marked read-only. If stat fails, as for a file that does not exist yet,
    // readOnly stays false.
    if (::stat(path_.c_str(), &st) == 0 && (st.st_mode & 0222) == 0) readOnly = true;
  }
  std::string error;
  int rc = conn_.Open(path_.empty() ? ":memory:" : path_, readOnly, &error);
  if (rc != SQLITE_OK && !readOnly && (rc & 0xff) != SQLITE_NOMEM) {
    // A file we may read but not write (its directory, its owner).
    rc = conn_.Open(path_, true, &error);
  }
  if (rc != SQLITE_OK) {
    Log("cannot open " + path_ + ": " + error);
    return ResultFromSqlite(rc) == QX_S_OK ? QX_E_FAIL : ResultFromSqlite(rc);
  }
  // Reading the schema is the first access to the file: garbage fails here.
  rc = conn_.Exec("SELECT count(*) FROM sqlite_master;", &error);
  if (rc != SQLITE_OK) {
    Log("cannot read " + (path_.empty() ? std::string("in-memory database") : path_) + ": " +
        error);
    conn_.Close();
    return ResultFromSqlite(rc) == QX_S_OK ? QX_E_FAIL : ResultFromSqlite(rc);
  }
  // The write-ahead log lets the reader connection of SelectCursor walk a result while this
  // connection writes. Switching to it changes the file, so a read-only library keeps the mode it
  // has, and an in-memory one has no file to log for.
  if (!path_.empty() && !conn_.readOnly()) {
    rc = conn_.Exec("PRAGMA journal_mode=WAL;", &error);
    if (rc != SQLITE_OK) {
      Log("cannot switch " + path_ + " to WAL: " + error);
      conn_.Close();
      return ResultFromSqlite(rc);
    }
    // With the write-ahead log, NORMAL keeps the file consistent, though a power cut may lose the
    // latest commits. The result is ignored because the library also works with the default
    // setting.
    conn_.Exec("PRAGMA synchronous=NORMAL;", nullptr);
  }
  if (conn_.readOnly()) Log("opened read-only: " + path_);
  PollDataVersion();  // the baseline
  return QX_S_OK;
}

// The result is a failure in every case, so callers can return it directly: if the code itself
// maps to success, QX_E_FAIL takes its place.
HRESULT Library::Fail(int rc, const std::string& what) {
  Log(what + " (" + sqlite3_errstr(rc) + ")");
  HRESULT hr = ResultFromSqlite(rc);
  return hr == QX_S_OK ? QX_E_FAIL : hr;
}

// SQLite changes data_version when another connection has changed the file, not for commits of
// this one, so true means a write from outside.
bool Library::PollDataVersion() {
  if (!conn_.handle()) return false;
  std::string error;
  sqlite3_stmt* s = conn_.Prepare("PRAGMA data_version", &error);
  if (!s) return false;
  StmtUse use(s);
  if (sqlite3_step(s) != SQLITE_ROW) return false;
  int64_t v = sqlite3_column_int64(s, 0);
  // A negative dataVersion_ means no earlier reading, so the first call sets the baseline and
  // reports no change.
  bool changed = dataVersion_ >= 0 && v != dataVersion_;
  dataVersion_ = v;
  if (changed) ForgetSchema();  // another program may have changed the schema too
  return changed;
}

// Returns one line of SQLite's plan per step, for SQL such as SelectSql gives. Question marks may
// stay unbound, since the query itself is not run. SQL that does not prepare gives an empty list.
std::vector<std::string> Library::QueryPlan(const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* raw = nullptr;
  std::string q = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(conn_.handle(), q.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return out;
  }
  StmtPtr s(raw);
  while (sqlite3_step(raw) == SQLITE_ROW) {
    // Column 3 of the plan's rows holds the readable description.
    const unsigned char* d = sqlite3_column_text(raw, 3);
    out.push_back(d ? reinterpret_cast<const char*>(d) : "");
  }
  return out;
}

}  // namespace mediadb
}  // namespace devhost
