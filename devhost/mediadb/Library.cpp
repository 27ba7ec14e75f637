#include "devhost/mediadb/Library.h"

#include <sys/stat.h>

#include <cctype>

namespace devhost {
namespace mediadb {

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualNoCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return a[i] == 0 && i == b.size();
}

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS files ("
    " id INTEGER PRIMARY KEY,"
    " asset_id INTEGER NOT NULL,"
    " path TEXT,"
    " lat REAL,"
    " long REAL,"
    " create_date INTEGER,"
    " place TEXT,"
    " place_data TEXT,"
    " wherewit_status TEXT);"
    // Status writes and reads find a file by its asset id.
    "CREATE INDEX IF NOT EXISTS files_asset_id ON files(asset_id);"
    // The scan's selection: files with coordinates and no place, by status,
    // newest first. Partial, so it holds only the files still to be looked at.
    "CREATE INDEX IF NOT EXISTS files_unplaced"
    " ON files(ifnull(wherewit_status, ''), create_date)"
    " WHERE ifnull(place, '') = '' AND lat IS NOT NULL AND long IS NOT NULL;"
    // The start-up pass compares the status with <>, which no index
    // answers: it walks the same files in date order instead.
    "CREATE INDEX IF NOT EXISTS files_unplaced_by_date ON files(create_date)"
    " WHERE ifnull(place, '') = '' AND lat IS NOT NULL AND long IS NOT NULL;"
    "CREATE VIEW IF NOT EXISTS file_info AS"
    " SELECT asset_id, lat, long, place, wherewit_status, create_date FROM files;"
    // UNIQUE gives the lookup its index and lets insert mode 2 replace.
    "CREATE TABLE IF NOT EXISTS place_cache ("
    " lat REAL NOT NULL,"
    " long REAL NOT NULL,"
    " place TEXT,"
    " place_data TEXT,"
    " expiration INTEGER,"
    " UNIQUE(lat, long));"
    "CREATE TABLE IF NOT EXISTS cloud_user ("
    " id INTEGER PRIMARY KEY,"
    " connected INTEGER,"
    " place_cache_precision INTEGER,"
    " place_cache_duration INTEGER);";

}  // namespace

HRESULT ResultFromSqlite(int rc) {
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

int RowData::Find(const char* column) const {
  if (!column || !names) return -1;
  for (size_t i = 0; i < names->size(); ++i)
    if (EqualNoCase(column, (*names)[i])) return static_cast<int>(i);
  return -1;
}

Library::Library(int64_t id, std::string path, LogFn log)
    : id_(id), path_(std::move(path)), log_(std::move(log)) {}

Library::~Library() {
  if (inTxn_) Commit();
  conn_.Close();
}

HRESULT Library::Open() {
  bool readOnly = false;
  if (!path_.empty()) {
    struct stat st;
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
  if (!path_.empty() && !conn_.readOnly()) {
    rc = conn_.Exec("PRAGMA journal_mode=WAL;", &error);
    if (rc != SQLITE_OK) {
      Log("cannot switch " + path_ + " to WAL: " + error);
      conn_.Close();
      return ResultFromSqlite(rc);
    }
    conn_.Exec("PRAGMA synchronous=NORMAL;", nullptr);
  }
  if (conn_.readOnly()) Log("opened read-only: " + path_);
  PollDataVersion();  // the baseline
  return QX_S_OK;
}

HRESULT Library::CreateSchema() {
  std::string error;
  int rc = conn_.Exec(kSchema, &error);
  tables_.clear();
  if (rc != SQLITE_OK) return Fail(rc, "cannot create the tables: " + error);
  return QX_S_OK;
}

Library::TableInfo* Library::Info(const std::string& table) {
  std::string key = Lower(table);
  TableInfo& info = tables_[key];
  if (info.loaded) return &info;
  std::string error;
  sqlite3_stmt* s = conn_.Prepare(
      "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 "
      "COLLATE NOCASE AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
      &error);
  if (!s) {
    Log("cannot read the schema: " + error);
    tables_.erase(key);
    return nullptr;
  }
  std::string realName;
  {
    StmtUse use(s);
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      realName = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    } else if (rc != SQLITE_DONE) {
      Log("cannot read the schema: " + conn_.ErrorText());
      tables_.erase(key);
      return nullptr;
    }
  }
  info.loaded = true;
  info.exists = !realName.empty();
  if (!info.exists) return &info;
  // table_info of a view lists the view's columns as well.
  sqlite3_stmt* raw = nullptr;
  std::string sql = "PRAGMA table_info(" + QuoteIdentifier(realName) + ")";
  if (sqlite3_prepare_v2(conn_.handle(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    Log("cannot read the columns of " + realName + ": " + conn_.ErrorText());
    sqlite3_finalize(raw);
    tables_.erase(key);
    return nullptr;
  }
  StmtPtr pragma(raw);
  while (sqlite3_step(raw) == SQLITE_ROW) {
    const char* name = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
    if (name) info.columns[Lower(name)] = name;
  }
  return &info;
}

bool Library::HasTable(const std::string& name) {
  TableInfo* info = Info(name);
  return info && info->exists;
}

std::string Library::ColumnOf(const std::string& table, const std::string& column) {
  TableInfo* info = Info(table);
  if (!info || !info->exists) return "";
  auto it = info->columns.find(Lower(column));
  return it == info->columns.end() ? "" : it->second;
}

HRESULT Library::CheckColumn(const std::string& table, TableInfo* info, const std::string& column,
                             std::string* quoted) {
  if (!IsPlainIdentifier(column.c_str())) {
    Log("refused malformed column name in " + table);
    return QX_E_INVALIDARG;
  }
  auto it = info->columns.find(Lower(column));
  if (it == info->columns.end()) {
    Log("refused unknown column \"" + column + "\" of " + table);
    return QX_E_INVALIDARG;
  }
  *quoted = QuoteIdentifier(it->second);
  return QX_S_OK;
}

HRESULT Library::BuildWhere(const std::string& table, TableInfo* info,
                            const std::vector<Clause>& where, std::string* sql,
                            std::vector<const Value*>* binds) {
  bool first = true;
  for (const Clause& c : where) {
    std::string col;
    HRESULT hr = CheckColumn(table, info, c.column, &col);
    if (QX_FAILED(hr)) return hr;
    *sql += first ? " WHERE " : " AND ";
    first = false;
    bool emptyValue = c.hasValue && c.value.kind == Value::Kind::Text && c.value.s.empty();
    // An empty text and no value are one state ("none"), whoever wrote the
    // column. The forms below are the ones the partial indexes are declared
    // with, so the planner matches them.
    const std::string none = "ifnull(" + col + ", '') = ''";
    const std::string some = col + " IS NOT NULL AND " + col + " <> ''";
    switch (c.code) {
      case 0:
        if (!c.hasValue || emptyValue || c.value.kind == Value::Kind::Null) {
          *sql += none;
        } else {
          *sql += col + " = ?";
          binds->push_back(&c.value);
        }
        break;
      case 8:
        *sql += some;
        break;
      case 9:
        *sql += none;
        break;
      case 19:
        if (!c.hasValue || emptyValue || c.value.kind == Value::Kind::Null) {
          *sql += some;
        } else {
          // Never true for an empty column: it matches no comparison.
          *sql += "nullif(" + col + ", '') <> ?";
          binds->push_back(&c.value);
        }
        break;
      default:
        Log("refused comparison code " + std::to_string(c.code) + " on " + table + "." + c.column);
        return QX_E_INVALIDARG;
    }
  }
  return QX_S_OK;
}

HRESULT Library::Bind(sqlite3_stmt* stmt, const std::vector<const Value*>& binds) {
  for (size_t i = 0; i < binds.size(); ++i) {
    const Value& v = *binds[i];
    int n = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    switch (v.kind) {
      case Value::Kind::Null:
        rc = sqlite3_bind_null(stmt, n);
        break;
      case Value::Kind::Int:
        rc = sqlite3_bind_int64(stmt, n, v.i);
        break;
      case Value::Kind::Real:
        rc = sqlite3_bind_double(stmt, n, v.d);
        break;
      case Value::Kind::Text:
        rc = v.s.empty() ? sqlite3_bind_null(stmt, n)
                         : sqlite3_bind_text(stmt, n, v.s.data(), static_cast<int>(v.s.size()),
                                             SQLITE_STATIC);
        break;
    }
    if (rc != SQLITE_OK) return Fail(rc, "cannot bind a value");
  }
  return QX_S_OK;
}

HRESULT Library::Fail(int rc, const std::string& what) {
  Log(what + " (" + sqlite3_errstr(rc) + ")");
  HRESULT hr = ResultFromSqlite(rc);
  return hr == QX_S_OK ? QX_E_FAIL : hr;
}

HRESULT Library::SelectSql(const std::string& table, const std::vector<Clause>& where,
                           const std::vector<SortKey>& order, int limit, std::string* sql) {
  std::vector<const Value*> binds;
  return BuildSelect(table, where, order, limit, sql, &binds);
}

Library::TableInfo* Library::Existing(const std::string& table, HRESULT* hr) {
  TableInfo* info = Info(table);
  if (!info) {
    *hr = QX_E_FAIL;
    return nullptr;
  }
  if (!info->exists) {
    Log("no table " + table);
    *hr = QX_E_INVALIDARG;
    return nullptr;
  }
  *hr = QX_S_OK;
  return info;
}

sqlite3_stmt* Library::PrepareBound(const std::string& sql, const std::vector<const Value*>& binds,
                                    const std::string& what, HRESULT* hr) {
  std::string error;
  sqlite3_stmt* s = conn_.Prepare(sql, &error);
  if (!s) {
    *hr = Fail(sqlite3_errcode(conn_.handle()), what + ": " + error);
    return nullptr;
  }
  *hr = Bind(s, binds);
  if (QX_FAILED(*hr)) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return nullptr;
  }
  return s;
}

HRESULT Library::RunWrite(const std::string& sql, const std::vector<const Value*>& binds,
                          const std::string& what, int* changed) {
  HRESULT hr = BeginWrite();
  if (QX_FAILED(hr)) return hr;
  sqlite3_stmt* s = PrepareBound(sql, binds, what, &hr);
  if (!s) return hr;
  StmtUse use(s);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return Fail(rc, what + ": " + conn_.ErrorText());
  if (changed) *changed = sqlite3_changes(conn_.handle());
  return QX_S_OK;
}

HRESULT Library::BuildSelect(const std::string& table, const std::vector<Clause>& where,
                             const std::vector<SortKey>& order, int limit, std::string* sql,
                             std::vector<const Value*>* binds) {
  HRESULT hr;
  TableInfo* info = Existing(table, &hr);
  if (!info) return hr;
  *sql = "SELECT * FROM " + QuoteIdentifier(table);
  hr = BuildWhere(table, info, where, sql, binds);
  if (QX_FAILED(hr)) return hr;
  bool first = true;
  for (const SortKey& k : order) {
    std::string col;
    hr = CheckColumn(table, info, k.column, &col);
    if (QX_FAILED(hr)) return hr;
    *sql += first ? " ORDER BY " : ", ";
    first = false;
    *sql += col + (k.descending ? " DESC" : " ASC");
  }
  if (limit > 0) *sql += " LIMIT " + std::to_string(limit);
  return QX_S_OK;
}

HRESULT Library::Select(const std::string& table, const std::vector<Clause>& where,
                        const std::vector<SortKey>& order, int limit, std::vector<RowData>* rows) {
  std::string sql;
  std::vector<const Value*> binds;
  HRESULT hr = BuildSelect(table, where, order, limit, &sql, &binds);
  if (QX_FAILED(hr)) return hr;
  const std::string what = "cannot select from " + table;
  sqlite3_stmt* s = PrepareBound(sql, binds, what, &hr);
  if (!s) return hr;
  StmtUse use(s);
  // Rows are copied out at once: the caller may write to the same tables
  // while it walks the result, which must not disturb the walk.
  int n = sqlite3_column_count(s);
  auto names = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < n; ++i) names->push_back(sqlite3_column_name(s, i));
  std::vector<RowData> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    RowData row;
    row.names = names;
    row.cells.resize(n);
    for (int i = 0; i < n; ++i) {
      Value& v = row.cells[i];
      // Read before the text conversion below, which may change it.
      const int type = sqlite3_column_type(s, i);
      switch (type) {
        case SQLITE_INTEGER:
          v = Value::Int(sqlite3_column_int64(s, i));
          break;
        case SQLITE_FLOAT:
          v = Value::Real(sqlite3_column_double(s, i));
          break;
        case SQLITE_NULL:
          break;
        default: {
          const unsigned char* t = sqlite3_column_text(s, i);
          int len = sqlite3_column_bytes(s, i);
          v = Value::Text(t ? std::string(reinterpret_cast<const char*>(t), len) : std::string());
          v.blob = type == SQLITE_BLOB;
        }
      }
    }
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return Fail(rc, what + ": " + conn_.ErrorText());
  *rows = std::move(out);
  return QX_S_OK;
}

HRESULT Library::SelectInt64(const std::string& table, const std::string& column,
                             const std::vector<Clause>& where, int64_t* value) {
  HRESULT hr;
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
  const std::string what = "cannot select from " + table;
  sqlite3_stmt* s = PrepareBound(sql, binds, what, &hr);
  if (!s) return hr;
  StmtUse use(s);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(s, 0) == SQLITE_NULL) return QX_S_FALSE;
    *value = sqlite3_column_int64(s, 0);
    return QX_S_OK;
  }
  if (rc == SQLITE_DONE) return QX_S_FALSE;
  return Fail(rc, what + ": " + conn_.ErrorText());
}

HRESULT Library::Update(const std::string& table, const std::vector<ColumnValue>& values,
                        const std::vector<Clause>& where, int* changed) {
  HRESULT hr;
  TableInfo* info = Existing(table, &hr);
  if (!info) return hr;
  if (values.empty()) {
    Log("refused an update of " + table + " without values");
    return QX_E_INVALIDARG;
  }
  std::string sql = "UPDATE " + QuoteIdentifier(table) + " SET ";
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
  return RunWrite(sql, binds, "cannot update " + table, changed);
}

HRESULT Library::Delete(const std::string& table, const std::vector<Clause>& where, int* changed) {
  HRESULT hr;
  TableInfo* info = Existing(table, &hr);
  if (!info) return hr;
  std::string sql = "DELETE FROM " + QuoteIdentifier(table);
  std::vector<const Value*> binds;
  hr = BuildWhere(table, info, where, &sql, &binds);
  if (QX_FAILED(hr)) return hr;
  return RunWrite(sql, binds, "cannot delete from " + table, changed);
}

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

HRESULT Library::BeginWrite() {
  if (inTxn_) return QX_S_OK;
  if (!conn_.handle()) return QX_E_FAIL;
  if (conn_.readOnly()) {
    Log("refused a write: the library is read-only");
    return kAccessDenied;
  }
  std::string error;
  int rc = conn_.Exec("BEGIN IMMEDIATE;", &error);
  if (rc != SQLITE_OK) return Fail(rc, "cannot begin a write: " + error);
  inTxn_ = true;
  return QX_S_OK;
}

HRESULT Library::Commit() {
  if (!inTxn_) return QX_S_OK;
  std::string error;
  int rc = conn_.Exec("COMMIT;", &error);
  if (rc != SQLITE_OK) {
    HRESULT hr = Fail(rc, "cannot commit, writes of this callback rolled back: " + error);
    Rollback();
    return hr;
  }
  inTxn_ = false;
  return QX_S_OK;
}

void Library::Rollback() {
  if (!inTxn_) return;
  if (conn_.handle() && !sqlite3_get_autocommit(conn_.handle())) conn_.Exec("ROLLBACK;", nullptr);
  inTxn_ = false;
}

bool Library::PollDataVersion() {
  if (!conn_.handle()) return false;
  std::string error;
  sqlite3_stmt* s = conn_.Prepare("PRAGMA data_version", &error);
  if (!s) return false;
  StmtUse use(s);
  if (sqlite3_step(s) != SQLITE_ROW) return false;
  int64_t v = sqlite3_column_int64(s, 0);
  bool changed = dataVersion_ >= 0 && v != dataVersion_;
  dataVersion_ = v;
  if (changed) tables_.clear();  // another program may have changed the schema too
  return changed;
}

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
    const unsigned char* d = sqlite3_column_text(raw, 3);
    out.push_back(d ? reinterpret_cast<const char*>(d) : "");
  }
  return out;
}

}  // namespace mediadb
}  // namespace devhost
