// The selects: rows copied out when the statement runs, or streamed from the
// reader connection.
#include "devhost/mediadb/Library.h"

#include "devhost/mediadb/LibraryInternal.h"

namespace devhost {
namespace mediadb {

namespace {

// ASCII letters only, whatever the locale: names are plain identifiers.
char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const char* a, const std::string& b) {
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i] && (a[i] == 0 || FoldAscii(a[i]) != FoldAscii(b[i]))) return false;
  return a[n] == 0;
}

std::shared_ptr<const std::vector<std::string>> ColumnNames(sqlite3_stmt* s) {
  auto names = std::make_shared<std::vector<std::string>>();
  int n = sqlite3_column_count(s);
  for (int i = 0; i < n; ++i) names->push_back(sqlite3_column_name(s, i));
  return names;
}

}  // namespace

// Each cell is read through the column's value: one call into the
// statement per column (the value's readers do not look the column up
// again). The value is used at once, on the thread that steps it.
void CopyCell(sqlite3_stmt* s, int i, Value* v) {
  sqlite3_value* cell = sqlite3_column_value(s, i);
  // Read before the text conversion below, which may change it.
  const int type = sqlite3_value_type(cell);
  switch (type) {
    case SQLITE_INTEGER:
      v->kind = Value::Kind::Int;
      v->i = sqlite3_value_int64(cell);
      break;
    case SQLITE_FLOAT:
      v->kind = Value::Kind::Real;
      v->d = sqlite3_value_double(cell);
      break;
    case SQLITE_NULL:
      v->kind = Value::Kind::Null;
      break;
    default: {
      const unsigned char* t = sqlite3_value_text(cell);
      int len = sqlite3_value_bytes(cell);
      v->kind = Value::Kind::Text;
      if (t)
        v->s.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
      else
        v->s.clear();
      v->blob = type == SQLITE_BLOB;
    }
  }
}

void CopyRow(sqlite3_stmt* s, const std::shared_ptr<const std::vector<std::string>>& names,
             RowData* row) {
  const int n = static_cast<int>(names->size());
  row->names = names;
  row->cells.clear();
  row->cells.resize(n);
  for (int i = 0; i < n; ++i) CopyCell(s, i, &row->cells[i]);
}

namespace {

// Rows copied out when the select ran.
class CopiedRows final : public RowCursor {
 public:
  explicit CopiedRows(std::vector<RowData> rows) : rows_(std::move(rows)) {}
  bool HasMore() override { return next_ < rows_.size(); }
  HRESULT Next(RowData* row) override {
    if (next_ >= rows_.size()) return QX_S_FALSE;
    *row = std::move(rows_[next_++]);
    return QX_S_OK;
  }

 private:
  std::vector<RowData> rows_;
  size_t next_ = 0;
};

// Ends the use of a streamed select's statement: finalized when it is the
// cursor's own, else reset and cleared for the connection's cache.
void LetGo(sqlite3_stmt* stmt, bool owned) {
  if (owned) {
    sqlite3_finalize(stmt);
  } else {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
}

// Rows stepped out of a statement of the reader connection. The statement
// moves to the next row when the caller asks for more after taking one, so
// a borrowed row can be read in place until then. It is reset as soon as
// it is done, which ends its read transaction even while the caller still
// holds the cursor.
class StreamedRows final : public RowCursor {
 public:
  StreamedRows(std::shared_ptr<Connection> conn, sqlite3_stmt* stmt, bool owned)
      : conn_(std::move(conn)), stmt_(stmt), owned_(owned) {
    names_ = ColumnNames(stmt_);
    rc_ = sqlite3_step(stmt_);
    if (rc_ == SQLITE_DONE) Release();
  }
  ~StreamedRows() override { Release(); }
  bool HasMore() override {
    Advance();
    return rc_ != SQLITE_DONE;
  }
  HRESULT Next(RowData* row) override {
    Advance();
    if (rc_ == SQLITE_DONE) return QX_S_FALSE;
    if (rc_ != SQLITE_ROW) {
      const int failed = rc_;
      rc_ = SQLITE_DONE;
      Release();
      HRESULT hr = ResultFromSqlite(failed);
      return hr == QX_S_OK ? QX_E_FAIL : hr;
    }
    CopyRow(stmt_, names_, row);
    taken_ = true;
    return QX_S_OK;
  }
  sqlite3_stmt* Borrow(std::shared_ptr<const std::vector<std::string>>* names) override {
    Advance();
    if (rc_ != SQLITE_ROW) return nullptr;
    taken_ = true;
    *names = names_;
    return stmt_;
  }

 private:
  // Steps past the row taken last.
  void Advance() {
    if (!taken_) return;
    taken_ = false;
    rc_ = sqlite3_step(stmt_);
    if (rc_ == SQLITE_DONE) Release();
  }
  void Release() {
    if (!stmt_) return;
    LetGo(stmt_, owned_);
    stmt_ = nullptr;
  }
  std::shared_ptr<Connection> conn_;  // kept open while the statement lives
  sqlite3_stmt* stmt_;
  bool owned_;
  std::shared_ptr<const std::vector<std::string>> names_;
  int rc_ = SQLITE_DONE;
  bool taken_ = false;  // the current row was handed out
};

}  // namespace

int RowData::Find(const char* column) const {
  if (!column || !names) return -1;
  for (size_t i = 0; i < names->size(); ++i)
    if (EqualNoCase(column, (*names)[i])) return static_cast<int>(i);
  return -1;
}

HRESULT Library::BoundSelect(const std::string& table, const std::vector<Clause>& where,
                             const std::vector<SortKey>& order, int limit, Shape** shape) {
  *shape = CachedShape();
  if (!*shape) {
    std::string sql;
    std::vector<const Value*> binds;
    HRESULT hr = BuildSelect(table, where, order, limit, &sql, &binds);
    if (QX_FAILED(hr)) return hr;
    hr = PrepareShape(sql, "cannot select from ", table, shape);
    if (QX_FAILED(hr)) return hr;
  }
  // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): PrepareShape set it on success
  return BindShape((*shape)->stmt, nullptr, where);
}

HRESULT Library::Select(const std::string& table, const std::vector<Clause>& where,
                        const std::vector<SortKey>& order, int limit, std::vector<RowData>* rows) {
  ShapeKey(Op::Select, table, nullptr, where, &order, nullptr);
  AppendInt(&key_, limit);
  Shape* shape = nullptr;
  HRESULT hr = BoundSelect(table, where, order, limit, &shape);
  if (QX_FAILED(hr)) return hr;
  sqlite3_stmt* s = shape->stmt;
  StmtUse use(s);
  // Rows are copied out at once: the caller may write to the same tables
  // while it walks the result, which must not disturb the walk.
  auto names = ColumnNames(s);
  std::vector<RowData> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    out.emplace_back();
    CopyRow(s, names, &out.back());
  }
  if (rc != SQLITE_DONE) return Fail(rc, "cannot select from " + table + ": " + conn_.ErrorText());
  *rows = std::move(out);
  return QX_S_OK;
}

HRESULT Library::SelectFirst(const std::string& table, const std::vector<Clause>& where,
                             RowData* row) {
  ShapeKey(Op::First, table, nullptr, where, nullptr, nullptr);
  Shape* shape = nullptr;
  HRESULT hr = BoundSelect(table, where, {}, 1, &shape);
  if (QX_FAILED(hr)) return hr;
  sqlite3_stmt* s = shape->stmt;
  StmtUse use(s);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return QX_S_FALSE;
  if (rc != SQLITE_ROW) return Fail(rc, "cannot select from " + table + ": " + conn_.ErrorText());
  if (!shape->names) shape->names = ColumnNames(s);
  CopyRow(s, shape->names, row);
  return QX_S_OK;
}

HRESULT Library::SelectCursor(const std::string& table, const std::vector<Clause>& where,
                              const std::vector<SortKey>& order,
                              std::unique_ptr<RowCursor>* cursor) {
  cursor->reset();
  if (!path_.empty() && !wroteThisCallback_ && conn_.handle()) {
    // The reader sees committed data only: writes of earlier callbacks that
    // wait for their group commit are committed now.
    if (inTxn_) Commit();
    if (!reader_) {
      // Opened with the writer's access, but never writing (query_only):
      // only a connection that may write checkpoints the log when it is the
      // last to close, and a cursor may keep the reader open longest.
      auto reader = std::make_shared<Connection>();
      std::string error;
      if (reader->Open(path_, conn_.readOnly(), &error, false) == SQLITE_OK &&
          (conn_.readOnly() || reader->Exec("PRAGMA query_only=ON;", &error) == SQLITE_OK))
        reader_ = std::move(reader);
    }
  }
  const bool stream = reader_ && !path_.empty() && !inTxn_ && conn_.handle();
  if (!stream) {
    std::vector<RowData> rows;
    HRESULT hr = Select(table, where, order, 0, &rows);
    if (QX_FAILED(hr)) return hr;
    cursor->reset(new CopiedRows(std::move(rows)));
    return QX_S_OK;
  }
  // The checks run against this connection's view of the schema; the text
  // is built again for each cursor (a full select is rare: once per scan).
  std::string sql;
  std::vector<const Value*> binds;
  HRESULT hr = BuildSelect(table, where, order, 0, &sql, &binds);
  if (QX_FAILED(hr)) return hr;
  std::string error;
  sqlite3_stmt* s = reader_->Prepare(sql, &error);
  bool owned = false;
  if (s && sqlite3_stmt_busy(s)) {
    // Another cursor of the same shape is still walking: this one gets a
    // statement of its own.
    s = nullptr;
    if (sqlite3_prepare_v2(reader_->handle(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s);
      s = nullptr;
    }
    owned = s != nullptr;
    error = reader_->ErrorText();
  }
  if (!s)
    return Fail(sqlite3_errcode(reader_->handle()), "cannot select from " + table + ": " + error);
  int rc = SQLITE_OK;
  for (size_t i = 0; i < binds.size() && rc == SQLITE_OK; ++i)
    rc = BindOne(s, static_cast<int>(i + 1), *binds[i]);
  if (rc != SQLITE_OK) {
    LetGo(s, owned);
    return Fail(rc, "cannot bind a value");
  }
  cursor->reset(new StreamedRows(reader_, s, owned));
  return QX_S_OK;
}

HRESULT Library::SelectInt64(const std::string& table, const std::string& column,
                             const std::vector<Clause>& where, int64_t* value) {
  ShapeKey(Op::Int, table, nullptr, where, nullptr, &column);
  Shape* shape = CachedShape();
  HRESULT hr;
  if (!shape) {
    TableInfo* info = Existing(table, &hr);
    if (!info) return hr;
    std::string col;
    hr = CheckColumn(table, info, column, &col);
    if (QX_FAILED(hr)) return hr;
    std::string sql = "SELECT " + col + " FROM " + QuoteIdentifier(table);
    std::vector<const Value*> binds;
    hr = BuildWhere(table, info, where, &sql, &binds);
    if (QX_FAILED(hr)) return hr;
    sql += " LIMIT 1";
    hr = PrepareShape(sql, "cannot select from ", table, &shape);
    if (QX_FAILED(hr)) return hr;
  }
  sqlite3_stmt* s = shape->stmt;
  hr = BindShape(s, nullptr, where);
  if (QX_FAILED(hr)) return hr;
  StmtUse use(s);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) return QX_S_FALSE;
    *value = sqlite3_column_int64(s, 0);
    return QX_S_OK;
  }
  if (rc == SQLITE_DONE) return QX_S_FALSE;
  return Fail(rc, "cannot select from " + table + ": " + conn_.ErrorText());
}

}  // namespace mediadb
}  // namespace devhost
