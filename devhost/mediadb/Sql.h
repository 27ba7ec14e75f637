// Thin owners of SQLite handles used by the media database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace devhost {
namespace mediadb {

// Finalizes the statement when it goes.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Resets and clears the bindings of a cached statement at scope end, so a
// statement never stays active (and never holds a read lock) between uses.
class StmtUse {
 public:
  explicit StmtUse(sqlite3_stmt* s) noexcept : stmt_(s) {}
  ~StmtUse() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  StmtUse(const StmtUse&) = delete;
  StmtUse& operator=(const StmtUse&) = delete;
  sqlite3_stmt* get() const noexcept { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

// One connection with a cache of prepared statements keyed by their text.
// Statement texts are built only from checked, quoted identifiers and
// placeholders, so the cache stays small (one entry per query shape).
class Connection {
 public:
  Connection() = default;
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens path (":memory:" for a private in-memory database). readOnly opens
  // it without write access; create makes a missing file (when writing).
  // Returns the SQLite code; *error gets the text.
  int Open(const std::string& path, bool readOnly, std::string* error, bool create = true);
  void Close() noexcept;

  sqlite3* handle() const noexcept { return db_; }
  bool readOnly() const noexcept { return readOnly_; }

  // A cached prepared statement for sql, or null with *error set.
  sqlite3_stmt* Prepare(const std::string& sql, std::string* error);
  // Runs statements without results; returns the SQLite code.
  int Exec(const std::string& sql, std::string* error);
  // Runs one statement without results from the cache, so that it is
  // parsed once (BEGIN and COMMIT, run for every callback that writes);
  // returns the SQLite code, and on failure its text in *error.
  int Run(const std::string& sql, std::string* error);
  // The connection's current error text.
  std::string ErrorText() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

 private:
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  std::unordered_map<std::string, StmtPtr> cache_;
};

// True for a name made only of ASCII letters, digits and '_', not starting
// with a digit: the only names this host accepts for tables and columns.
bool IsPlainIdentifier(const char* name);
// "name" with embedded quotes doubled; used only after the name was checked.
std::string QuoteIdentifier(const std::string& name);

}  // namespace mediadb
}  // namespace devhost
