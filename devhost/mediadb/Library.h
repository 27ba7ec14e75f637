// One media library: its SQLite connection, its schema and the checked,
// prepared queries every interface object of the media database goes through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devhost/mediadb/Sql.h"
#include "host/QXTypes.h"

namespace devhost {
namespace mediadb {

// Places set by hand: the host program's set-place writes "manual" into
// files.place_source (a column it adds). An update through the interfaces
// (the plug-in's writes) never changes the place, place data or status of
// such a file: it matches no row.
constexpr char kPlaceSourceColumn[] = "place_source";
constexpr char kManualPlaceSource[] = "manual";

// Failure codes beyond the shared ones.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);  // read-only file
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8007000Du);   // corrupt file

// A value bound to a statement or read from a row. An empty text is stored
// as NULL: this host has one state for "empty" and "none".
struct Value {
  enum class Kind { Null, Int, Real, Text };
  Kind kind = Kind::Null;
  int64_t i = 0;
  double d = 0;
  std::string s;
  bool blob = false;  // a Text read from a blob: its bytes, not a number

  static Value Null() { return Value(); }
  static Value Int(int64_t v) {
    Value x;
    x.kind = Kind::Int;
    x.i = v;
    return x;
  }
  static Value Real(double v) {
    Value x;
    x.kind = Kind::Real;
    x.d = v;
    return x;
  }
  static Value Text(std::string v) {
    Value x;
    x.kind = Kind::Text;
    x.s = std::move(v);
    return x;
  }
};

// One term of a condition; all terms of a condition hold together (AND).
struct Clause {
  std::string column;
  int32_t code = 0;
  bool hasValue = false;
  Value value;
};

struct SortKey {
  std::string column;
  bool descending = false;
};

struct ColumnValue {
  std::string column;
  Value value;
};

// A row copied out of a statement: texts live as long as the row data.
struct RowData {
  std::shared_ptr<const std::vector<std::string>> names;  // shared by one result
  std::vector<Value> cells;
  // Index of column (compared without regard to ASCII case), or -1.
  int Find(const char* column) const;
};

using LogFn = std::function<void(const std::string&)>;

// The files of a library by what the plug-in made of them. Empty texts count
// as none, as everywhere in this host's database.
struct FileCounts {
  int64_t done = 0;
  int64_t failed = 0;
  int64_t inProgress = 0;
  int64_t waiting = 0;  // coordinates, no place, no status: the plug-in's next work
  int64_t noGps = 0;    // no status and no coordinates: never selected
  int64_t placed = 0;   // no status but a place (written by someone else)
  int64_t other = 0;    // any other status text
  int64_t total = 0;
  bool hasFiles = true;  // false: the library has no "files" table
};

// Counts every file with one grouped query over "files".
FileCounts CountFilesOf(sqlite3* db);

// The rows of a Select, handed out one at a time. Either streamed from a
// statement of the library's reader connection, which sees the database as
// it was when the select began (so writes made while the caller walks the
// rows do not disturb the walk), or copied out when the select ran.
class RowCursor {
 public:
  virtual ~RowCursor() = default;
  // True while Next has a row (or a failure) to give.
  virtual bool HasMore() = 0;
  // S_OK and the next row; S_FALSE at the end; a failure code once when the
  // statement fails (HasMore is false after it).
  virtual HRESULT Next(RowData* row) = 0;
  // The next row left where it is, in the statement positioned on it: for
  // a reader that is done with it (or copies it with CopyRow) before the
  // cursor moves again (HasMore, Next, Borrow, or the cursor's end). Null
  // when this cursor copies its rows or has no row to give; Next then
  // gives the row, the end or the failure.
  virtual sqlite3_stmt* Borrow(std::shared_ptr<const std::vector<std::string>>* names) {
    (void)names;
    return nullptr;
  }
};

// Copies the row the statement is on (every column) into *row.
void CopyRow(sqlite3_stmt* s, const std::shared_ptr<const std::vector<std::string>>& names,
             RowData* row);
// Copies column i of the row the statement is on into *v.
void CopyCell(sqlite3_stmt* s, int i, Value* v);

class Library {
 public:
  Library(int64_t id, std::string path, LogFn log);
  ~Library();

  int64_t id() const { return id_; }
  const std::string& path() const { return path_; }  // "" in memory
  bool readOnly() const { return conn_.readOnly(); }
  sqlite3* handle() const { return conn_.handle(); }

  // Opens the file (or a private in-memory database when path is ""). A
  // file whose permission bits allow no writing is opened read-only.
  HRESULT Open();
  // Creates the tables, view and indexes this host's libraries carry.
  HRESULT CreateSchema();

  // Whether a table or view of that name exists (name already checked).
  bool HasTable(const std::string& name);
  // The real name of a table's column (as declared), or "" when absent.
  std::string ColumnOf(const std::string& table, const std::string& column);

  // The checked queries. Every column name is verified against the table;
  // an unknown or malformed one fails with QX_E_INVALIDARG and a log line.
  HRESULT Select(const std::string& table, const std::vector<Clause>& where,
                 const std::vector<SortKey>& order, int limit, std::vector<RowData>* rows);
  // The same rows, streamed when the library can (see RowCursor): a file
  // library, and the current callback has written nothing yet (its writes
  // are not committed, so only this connection sees them; then the rows are
  // copied as Select does). Writes of earlier callbacks still waiting for
  // their group commit are committed first.
  HRESULT SelectCursor(const std::string& table, const std::vector<Clause>& where,
                       const std::vector<SortKey>& order, std::unique_ptr<RowCursor>* cursor);
  // The first matching row; S_FALSE and *row untouched when none matches.
  HRESULT SelectFirst(const std::string& table, const std::vector<Clause>& where, RowData* row);
  // S_OK and *value on a match with a value; S_FALSE and *value untouched
  // otherwise.
  HRESULT SelectInt64(const std::string& table, const std::string& column,
                      const std::vector<Clause>& where, int64_t* value);
  HRESULT Update(const std::string& table, const std::vector<ColumnValue>& values,
                 const std::vector<Clause>& where, int* changed = nullptr);
  HRESULT Delete(const std::string& table, const std::vector<Clause>& where,
                 int* changed = nullptr);
  // mode 0: plain insert; mode 2: insert or replace a row with the same key.
  HRESULT Insert(const std::string& table, const std::vector<ColumnValue>& values, int32_t mode);

  // Lazy write transaction: begun at the first write of a callback, ended by
  // Commit (from the loop's after-each-callback hook).
  HRESULT BeginWrite();
  bool inTransaction() const { return inTxn_; }
  // The reads of a callback before its first write share one read
  // transaction, begun here (a file library that may be written, no
  // transaction open) and ended when the callback ends; its first write
  // takes the write lock from it (BeginWrite). When that fails because
  // another connection holds the lock or has committed since, nothing has
  // been written: the read transaction ends and the write begins as it
  // would without one, waiting for the lock. Only for reads made while a
  // callback runs: nothing else ends it.
  void BeginReads();
  bool inReads() const { return reads_; }
  // Group commit. The loop's after-callback hook calls EndCallback: with a
  // window of 0 the callback's transaction is committed at once; otherwise
  // it stays open for the writes of the following callbacks until windowMs
  // have passed since the first of them, or maxCallbacks (0: no limit)
  // callbacks have written. CommitDue commits a group whose window has
  // passed (the store's poll).
  void EndCallback(uint64_t nowMs, uint64_t windowMs, uint32_t maxCallbacks);
  void CommitDue(uint64_t nowMs, uint64_t windowMs);
  // True when the open transaction holds writes of the current callback.
  bool wroteThisCallback() const { return wroteThisCallback_; }
  // Commits the open transaction; on failure rolls it back (nothing of it
  // lands) and returns the failure.
  HRESULT Commit();
  void Rollback();

  // True when another connection committed since the last call.
  bool PollDataVersion();

  // Counts of the files kept up to date as writes happen on this connection
  // (temporary triggers), counted again in full after a rollback, a failed
  // write or a commit of another connection. The first call counts in full.
  FileCounts LiveFileCounts();

  // The query plan of a statement, one detail line per step (for tests).
  std::vector<std::string> QueryPlan(const std::string& sql);
  // Builds the statement text Select would run (for plan checks).
  HRESULT SelectSql(const std::string& table, const std::vector<Clause>& where,
                    const std::vector<SortKey>& order, int limit, std::string* sql);

  void Log(const std::string& line) const {
    if (log_) log_("library " + std::to_string(id_) + ": " + line);
  }

 private:
  struct TableInfo {
    bool loaded = false;
    bool exists = false;
    std::map<std::string, std::string> columns;  // lower-case -> declared
  };
  TableInfo* Info(const std::string& table);
  // The table's entry when it exists; null with *hr set otherwise (an absent
  // table is logged and refused with QX_E_INVALIDARG).
  TableInfo* Existing(const std::string& table, HRESULT* hr);
  // The cached statement for sql with binds bound; null with *hr set (and
  // the failure logged under what) otherwise.
  sqlite3_stmt* PrepareBound(const std::string& sql, const std::vector<const Value*>& binds,
                             const std::string& what, HRESULT* hr);
  // One attempt of Update and Delete (*again: see StepWrite).
  HRESULT UpdateOnce(const std::string& table, const std::vector<ColumnValue>& values,
                     const std::vector<Clause>& where, int* changed, bool* again);
  HRESULT DeleteOnce(const std::string& table, const std::vector<Clause>& where, int* changed,
                     bool* again);
  // Runs a write statement inside the callback's transaction.
  HRESULT RunWrite(const std::string& sql, const std::vector<const Value*>& binds,
                   const std::string& what, int* changed);
  HRESULT CheckColumn(const std::string& table, TableInfo* info, const std::string& column,
                      std::string* quoted);
  // Whether an update of table that sets values must leave the files whose
  // place was set by hand (the table is "files", it has place_source, and
  // the update writes the place, place data or status).
  static bool KeepsHandSetPlaces(const std::string& table, const TableInfo* info,
                                 const std::vector<ColumnValue>& values);
  HRESULT BuildWhere(const std::string& table, TableInfo* info, const std::vector<Clause>& where,
                     std::string* sql, std::vector<const Value*>* binds);
  HRESULT BuildSelect(const std::string& table, const std::vector<Clause>& where,
                      const std::vector<SortKey>& order, int limit, std::string* sql,
                      std::vector<const Value*>* binds);
  HRESULT Fail(int rc, const std::string& what);
  HRESULT Bind(sqlite3_stmt* stmt, const std::vector<const Value*>& binds);
  void ForgetSchema();

  // Prepared statements by query shape: the operation, the table, the
  // columns and, per term, its code and whether it binds a value. A shape
  // seen before finds its statement without building or checking the SQL
  // text again; the key is built in a buffer kept between calls.
  enum class Op : char { Select = 'S', First = 'F', Int = 'I', Update = 'U', Delete = 'D' };
  void ShapeKey(Op op, const std::string& table, const std::vector<ColumnValue>* values,
                const std::vector<Clause>& where, const std::vector<SortKey>* order,
                const std::string* column);
  struct Shape {
    sqlite3_stmt* stmt = nullptr;
    // The result's column names (selects), made at the first use.
    std::shared_ptr<const std::vector<std::string>> names;
  };
  Shape* CachedShape();
  Shape* AddShape(sqlite3_stmt* stmt);
  // Prepares the statement of the current shape key and caches it; on
  // failure logs `what` + table and SQLite's message.
  HRESULT PrepareShape(const std::string& sql, const char* what, const std::string& table,
                       Shape** shape);
  // Binds the values, then the terms' values, in statement order.
  HRESULT BindShape(sqlite3_stmt* stmt, const std::vector<ColumnValue>* values,
                    const std::vector<Clause>& where);
  // The statement of a select whose shape key was just built, found or
  // built, prepared and cached, with the terms' values bound.
  HRESULT BoundSelect(const std::string& table, const std::vector<Clause>& where,
                      const std::vector<SortKey>& order, int limit, Shape** shape);
  // Steps a write statement. *again is set when it was the first write of a
  // read transaction and could not take the write lock: the write
  // transaction has been begun anew (BeginWrite), and the caller builds,
  // binds and steps the statement once more.
  HRESULT StepWrite(sqlite3_stmt* stmt, const char* what, const std::string& table, int* changed,
                    bool* again);
  // Ends the read transaction (nothing of it was written), then begins the
  // write transaction with the lock, as BeginWrite does without one.
  HRESULT BeginWriteAgain();
  // Ends the read transaction of BeginReads.
  void EndReads();
  // Reads PRAGMA schema_version; forgets the statements built before a
  // change of the schema.
  void CheckSchemaVersion();

  // Live counts.
  struct Counting;
  static void CountFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv);
  static void OnRollback(void* self);
  void MarkCountsStale();

  int64_t id_;
  std::string path_;
  LogFn log_;
  Connection conn_;
  bool inTxn_ = false;
  bool reads_ = false;  // a read transaction (BEGIN) holds the callback's reads
  // A write began in the read transaction: its first statement takes the
  // write lock.
  bool upgrade_ = false;
  int64_t dataVersion_ = -1;
  int64_t schemaVersion_ = -1;               // PRAGMA schema_version when the last write began
  std::map<std::string, TableInfo> tables_;  // key: lower-case name
  bool wroteThisCallback_ = false;
  uint32_t pendingCallbacks_ = 0;  // callbacks whose writes wait in the open group
  uint64_t pendingSinceMs_ = 0;
  std::string key_;  // shape key buffer
  std::unordered_map<std::string, Shape> shapes_;
  // The reader connection of streamed selects (opened at the first one);
  // shared with the cursors, which may outlive the library. Closed before
  // the writer.
  std::shared_ptr<Connection> reader_;
  std::unique_ptr<Counting> counting_;
};

// Maps an SQLite result code to the code handed to callers.
HRESULT ResultFromSqlite(int rc);

}  // namespace mediadb
}  // namespace devhost
