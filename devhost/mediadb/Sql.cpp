/*
 * Wraps one SQLite connection together with the statements prepared on it. Prepare compiles a text
 * once, keeps the statement in the cache and lends out a raw pointer that the connection goes on
 * owning; Run uses that path, while Exec bypasses the cache. Open begins with Close, so either
 * call ends the life of every pointer Prepare gave out.
 */
#include "devhost/mediadb/Sql.h"

namespace devhost {
namespace mediadb {

int Connection::Open(const std::string& path, bool readOnly, std::string* error, bool create) {
  Close();
  int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (!readOnly && create) flags |= SQLITE_OPEN_CREATE;
  flags |= SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle, which carries the error text and has to be closed
    // like any other.
    if (error) *error = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    return rc;
  }
  readOnly_ = readOnly;
  sqlite3_extended_result_codes(db_, 1);
  // Another process may hold the write lock for a moment (an import).
  sqlite3_busy_timeout(db_, 2000);
  return SQLITE_OK;
}

void Connection::Close() noexcept {
  // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one is not finalized.
  cache_.clear();
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

sqlite3_stmt* Connection::Prepare(const std::string& sql, std::string* error) {
  if (!db_) {
    if (error) *error = "no connection";
    return nullptr;
  }
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second.get();
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  // Empty or comment-only SQL gives SQLITE_OK with a null statement, which counts as a failure
  // here.
  if (rc != SQLITE_OK || !raw) {
    if (error) *error = sqlite3_errmsg(db_);
    sqlite3_finalize(raw);
    return nullptr;
  }
  sqlite3_stmt* result = raw;
  cache_.emplace(sql, StmtPtr(raw));
  return result;
}

int Connection::Exec(const std::string& sql, std::string* error) {
  if (!db_) {
    if (error) *error = "no connection";
    return SQLITE_MISUSE;
  }
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK && error) *error = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return rc;
}

int Connection::Run(const std::string& sql, std::string* error) {
  sqlite3_stmt* s = Prepare(sql, error);
  if (!s) {
    const int failed = db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE;
    // That null statement leaves the error code at SQLITE_OK, so it is turned into SQLITE_ERROR.
    return failed == SQLITE_OK ? SQLITE_ERROR : failed;
  }
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_OK;
  if (rc != SQLITE_OK && error) *error = sqlite3_errmsg(db_);
  // Without the reset the cached statement could stay active and hold its lock; the error text is
  // read before it.
  sqlite3_reset(s);
  return rc;
}

bool IsPlainIdentifier(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && p != name)) return false;
    // Index 128 still passes, so the longest accepted name has 129 characters.
    if (p - name > 128) return false;
  }
  return true;
}

std::string QuoteIdentifier(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    // For example, a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace mediadb
}  // namespace devhost
