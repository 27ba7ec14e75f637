// The writes: update, delete and insert, inside the callback's transaction;
// an update never changes a place set by hand.
#include "devhost/mediadb/Library.h"

#include "devhost/mediadb/LibraryInternal.h"

namespace devhost {
namespace mediadb {

// Runs one bound write. *again with a success code means that nothing was written and a new
// transaction is open: the caller must look up or prepare the statement anew and bind it again,
// since beginning may have dropped the old one.
HRESULT Library::StepWrite(sqlite3_stmt* s, const char* what, const std::string& table,
                           int* changed, bool* again) {
  *again = false;
  StmtUse use(s);
  int rc = sqlite3_step(s);
  // Set just for the first statement after BeginWrite took over a read transaction. It is cleared
  // whatever the result, so later statements report a busy database as an ordinary failure.
  if (upgrade_) {
    upgrade_ = false;
    // The mask strips the extended part of the code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff
    // is 5, SQLITE_BUSY.
    if ((rc & 0xff) == SQLITE_BUSY) {
      // The write lock was not to be had from the read transaction (it is
      // taken before any row changes): begin again as without one.
      sqlite3_reset(s);
      // This takes the write lock with BEGIN IMMEDIATE and leaves upgrade_ off, so a caller's loop
      // goes round at most twice.
      HRESULT hr = BeginWriteAgain();
      if (QX_FAILED(hr)) return hr;
      *again = true;
      return QX_S_OK;
    }
  }
  if (rc != SQLITE_DONE) {
    // What the statement did is undone, but the live counts saw it.
    MarkCountsStale();
    return Fail(rc, what + table + ": " + conn_.ErrorText());
  }
  // Counts the rows of the latest write on the connection, so it must be read before another one
  // runs.
  if (changed) *changed = sqlite3_changes(conn_.handle());
  return QX_S_OK;
}

// For writes whose statement is not kept by shape. Each round prepares and binds afresh, after
// BeginWrite has settled which schema holds.
HRESULT Library::RunWrite(const std::string& sql, const std::vector<const Value*>& binds,
                          const std::string& what, int* changed) {
  for (;;) {
    HRESULT hr = BeginWrite();
    if (QX_FAILED(hr)) return hr;
    sqlite3_stmt* s = PrepareBound(sql, binds, what, &hr);
    if (!s) return hr;
    bool again = false;
    // what already names the table, so it goes in as the table and the prefix stays empty.
    hr = StepWrite(s, "", what, changed, &again);
    if (!again) return hr;
  }
}

HRESULT Library::Update(const std::string& table, const std::vector<ColumnValue>& values,
                        const std::vector<Clause>& where, int* changed) {
  bool again = true;
  HRESULT hr = QX_S_OK;
  while (again) hr = UpdateOnce(table, values, where, changed, &again);
  return hr;
}

// Names are checked when a shape is first built; a cached one goes straight to binding. That holds
// because a schema change found by BeginWrite forgets the old statements.
HRESULT Library::UpdateOnce(const std::string& table, const std::vector<ColumnValue>& values,
                            const std::vector<Clause>& where, int* changed, bool* again) {
  *again = false;
  // Begun first: a write that begins may find the schema changed and forget
  // the statements made before.
  HRESULT hr = BeginWrite();
  if (QX_FAILED(hr)) return hr;
  ShapeKey(Op::Update, table, &values, where, nullptr, nullptr);
  Shape* shape = CachedShape();
  if (!shape) {
    TableInfo* info = Existing(table, &hr);
    if (!info) return hr;
    if (values.empty()) {
      Log("refused an update of " + table + " without values");
      return QX_E_INVALIDARG;
    }
    std::string sql = "UPDATE " + QuoteIdentifier(table) + " SET ";
    // Needed here for BuildWhere's sake; the values are bound by BindShape, which works for new
    // and cached statements alike.
    std::vector<const Value*> binds;
    for (size_t i = 0; i < values.size(); ++i) {
      std::string col;
      hr = CheckColumn(table, info, values[i].column, &col);
      if (QX_FAILED(hr)) return hr;
      if (i) sql += ", ";
      sql += col + " = ?";
      binds.push_back(&values[i].value);
    }
    hr = BuildWhere(table, info, where, &sql, &binds);
    if (QX_FAILED(hr)) return hr;
    // The guard becomes one more AND term, or the sole condition when where is empty. It is a
    // literal without a question mark, so BindShape's numbering stands. The key need not mention
    // it, as it follows from the table, the column names and the schema.
    if (KeepsHandSetPlaces(table, info, values))
      sql += std::string(where.empty() ? " WHERE " : " AND ") + "ifnull(" +
             QuoteIdentifier(info->columns.at(kPlaceSourceColumn)) + ", '') <> '" +
             kManualPlaceSource + "'";
    hr = PrepareShape(sql, "cannot update ", table, &shape);
    if (QX_FAILED(hr)) return hr;
  }
  // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): PrepareShape set it on success
  sqlite3_stmt* s = shape->stmt;
  hr = BindShape(s, &values, where);
  if (QX_FAILED(hr)) return hr;
  return StepWrite(s, "cannot update ", table, changed, again);
}

HRESULT Library::Delete(const std::string& table, const std::vector<Clause>& where, int* changed) {
  bool again = true;
  HRESULT hr = QX_S_OK;
  while (again) hr = DeleteOnce(table, where, changed, &again);
  return hr;
}

// Same order of steps as UpdateOnce. An empty where deletes every row, and rows whose place was
// set by hand are not spared.
HRESULT Library::DeleteOnce(const std::string& table, const std::vector<Clause>& where,
                            int* changed, bool* again) {
  *again = false;
  HRESULT hr = BeginWrite();
  if (QX_FAILED(hr)) return hr;
  ShapeKey(Op::Delete, table, nullptr, where, nullptr, nullptr);
  Shape* shape = CachedShape();
  if (!shape) {
    TableInfo* info = Existing(table, &hr);
    if (!info) return hr;
    std::string sql = "DELETE FROM " + QuoteIdentifier(table);
    std::vector<const Value*> binds;
    hr = BuildWhere(table, info, where, &sql, &binds);
    if (QX_FAILED(hr)) return hr;
    hr = PrepareShape(sql, "cannot delete from ", table, &shape);
    if (QX_FAILED(hr)) return hr;
  }
  sqlite3_stmt* s = shape->stmt;
  hr = BindShape(s, nullptr, where);
  if (QX_FAILED(hr)) return hr;
  return StepWrite(s, "cannot delete from ", table, changed, again);
}

// Mode 0 fails on a row that breaks a unique key; mode 2 replaces the rows in the way. The names
// are checked before the write begins, so a refused insert opens no transaction.
HRESULT Library::Insert(const std::string& table, const std::vector<ColumnValue>& values,
                        int32_t mode) {
  if (mode != 0 && mode != 2) {
    Log("refused insert mode " + std::to_string(mode) + " on " + table);
    return QX_E_INVALIDARG;
  }
  HRESULT hr;
  TableInfo* info = Existing(table, &hr);
  if (!info) return hr;
  if (values.empty()) {
    Log("refused an insert into " + table + " without values");
    return QX_E_INVALIDARG;
  }
  std::string sql = mode == 2 ? "INSERT OR REPLACE INTO " : "INSERT INTO ";
  sql += QuoteIdentifier(table) + " (";
  std::string marks;
  std::vector<const Value*> binds;
  // Columns and marks grow in step: for a and b the text ends in (a, b) VALUES (?, ?), with the
  // binds in the same order.
  for (size_t i = 0; i < values.size(); ++i) {
    std::string col;
    hr = CheckColumn(table, info, values[i].column, &col);
    if (QX_FAILED(hr)) return hr;
    if (i) {
      sql += ", ";
      marks += ", ";
    }
    sql += col;
    marks += "?";
    binds.push_back(&values[i].value);
  }
  sql += ") VALUES (" + marks + ")";
  return RunWrite(sql, binds, "cannot insert into " + table, nullptr);
}

// True when an update of the files table sets one of three columns and the table has a source
// column. The guard then skips a hand-set row whole, including other values in the same call.
// Updates that touch none of the three still reach such rows.
bool Library::KeepsHandSetPlaces(const std::string& table, const TableInfo* info,
                                 const std::vector<ColumnValue>& values) {
  if (Lower(table) != "files" || !info->columns.count(kPlaceSourceColumn)) return false;
  for (const ColumnValue& v : values) {
    const std::string column = Lower(v.column);
    if (column == "place" || column == "place_data" || column == "wherewit_status") return true;
  }
  return false;
}

}  // namespace mediadb
}  // namespace devhost
