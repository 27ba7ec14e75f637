#include "devhost/mediadb/Library.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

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

// Whether a term binds its value (the others are spelled out in the SQL).
bool TakesBind(const Clause& c) {
  if (c.code != 0 && c.code != 19) return false;
  if (!c.hasValue || c.value.kind == Value::Kind::Null) return false;
  return !(c.value.kind == Value::Kind::Text && c.value.s.empty());
}

int BindOne(sqlite3_stmt* stmt, int n, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return sqlite3_bind_null(stmt, n);
    case Value::Kind::Int:
      return sqlite3_bind_int64(stmt, n, v.i);
    case Value::Kind::Real:
      return sqlite3_bind_double(stmt, n, v.d);
    case Value::Kind::Text:
      return v.s.empty() ? sqlite3_bind_null(stmt, n)
                         : sqlite3_bind_text(stmt, n, v.s.data(), static_cast<int>(v.s.size()),
                                             SQLITE_STATIC);
  }
  return SQLITE_MISUSE;
}

void AppendInt(std::string* key, int64_t v) {
  key->append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::shared_ptr<const std::vector<std::string>> ColumnNames(sqlite3_stmt* s) {
  auto names = std::make_shared<std::vector<std::string>>();
  int n = sqlite3_column_count(s);
  for (int i = 0; i < n; ++i) names->push_back(sqlite3_column_name(s, i));
  return names;
}

void CopyRow(sqlite3_stmt* s, const std::shared_ptr<const std::vector<std::string>>& names,
             RowData* row) {
  const int n = static_cast<int>(names->size());
  row->names = names;
  row->cells.clear();
  row->cells.resize(n);
  for (int i = 0; i < n; ++i) {
    Value& v = row->cells[i];
    // Read before the text conversion below, which may change it.
    const int type = sqlite3_column_type(s, i);
    switch (type) {
      case SQLITE_INTEGER:
        v.kind = Value::Kind::Int;
        v.i = sqlite3_column_int64(s, i);
        break;
      case SQLITE_FLOAT:
        v.kind = Value::Kind::Real;
        v.d = sqlite3_column_double(s, i);
        break;
      case SQLITE_NULL:
        break;
      default: {
        const unsigned char* t = sqlite3_column_text(s, i);
        int len = sqlite3_column_bytes(s, i);
        v.kind = Value::Kind::Text;
        if (t) v.s.assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
        v.blob = type == SQLITE_BLOB;
      }
    }
  }
}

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

// Rows stepped out of a statement of the reader connection, one ahead (so
// HasMore knows). The statement is reset as soon as it is done, which ends
// its read transaction even while the caller still holds the cursor.
class StreamedRows final : public RowCursor {
 public:
  StreamedRows(std::shared_ptr<Connection> conn, sqlite3_stmt* stmt, bool owned)
      : conn_(std::move(conn)), stmt_(stmt), owned_(owned) {
    names_ = ColumnNames(stmt_);
    rc_ = sqlite3_step(stmt_);
    if (rc_ == SQLITE_DONE) Release();
  }
  ~StreamedRows() override { Release(); }
  bool HasMore() override { return rc_ != SQLITE_DONE; }
  HRESULT Next(RowData* row) override {
    if (rc_ == SQLITE_DONE) return QX_S_FALSE;
    if (rc_ != SQLITE_ROW) {
      const int failed = rc_;
      rc_ = SQLITE_DONE;
      Release();
      HRESULT hr = ResultFromSqlite(failed);
      return hr == QX_S_OK ? QX_E_FAIL : hr;
    }
    CopyRow(stmt_, names_, row);
    rc_ = sqlite3_step(stmt_);
    if (rc_ == SQLITE_DONE) Release();
    return QX_S_OK;
  }

 private:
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
};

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

bool IsEmptyText(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_NULL) return true;
  return sqlite3_value_bytes(v) == 0;
}

// The category of one file, as CountFilesOf groups them.
int64_t* CategoryOf(FileCounts* c, sqlite3_value* status, bool coords, bool place) {
  if (IsEmptyText(status)) {
    if (place) return &c->placed;
    return coords ? &c->waiting : &c->noGps;
  }
  const char* s = reinterpret_cast<const char*>(sqlite3_value_text(status));
  if (!s) return &c->other;
  if (std::strcmp(s, "Done") == 0) return &c->done;
  if (std::strcmp(s, "Failed") == 0) return &c->failed;
  if (std::strcmp(s, "In_Progress") == 0) return &c->inProgress;
  return &c->other;
}

}  // namespace

struct Library::Counting {
  FileCounts counts;
  bool stale = true;
  bool live = false;  // triggers in place
  int64_t version = -1;
};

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
    counts.total += n;
    *CategoryOf(&counts, sqlite3_column_value(stmt, 0), coords, place) += n;
  }
  sqlite3_finalize(stmt);
  return counts;
}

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
  shapes_.clear();
  // The reader first, so that the writer is the last connection to close:
  // it folds the write-ahead log back into the file and removes it, and the
  // closed library is its main file alone. (A cursor still walking keeps
  // the reader open; the reader may write too, so it does the same then.)
  reader_.reset();
  conn_.Close();
}

void Library::ForgetSchema() {
  tables_.clear();
  shapes_.clear();
}

HRESULT Library::Open() {
  bool readOnly = false;
  if (!path_.empty()) {
    struct stat st {};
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
  ForgetSchema();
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
    int rc = BindOne(stmt, static_cast<int>(i + 1), *binds[i]);
    if (rc != SQLITE_OK) return Fail(rc, "cannot bind a value");
  }
  return QX_S_OK;
}

HRESULT Library::BindShape(sqlite3_stmt* stmt, const std::vector<ColumnValue>* values,
                           const std::vector<Clause>& where) {
  int n = 1;
  int rc = SQLITE_OK;
  if (values)
    for (const ColumnValue& v : *values)
      if ((rc = BindOne(stmt, n++, v.value)) != SQLITE_OK) break;
  if (rc == SQLITE_OK)
    for (const Clause& c : where)
      if (TakesBind(c) && (rc = BindOne(stmt, n++, c.value)) != SQLITE_OK) break;
  if (rc == SQLITE_OK) return QX_S_OK;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return Fail(rc, "cannot bind a value");
}

void Library::ShapeKey(Op op, const std::string& table, const std::vector<ColumnValue>* values,
                       const std::vector<Clause>& where, const std::vector<SortKey>* order,
                       const std::string* column) {
  key_.clear();
  key_ += static_cast<char>(op);
  key_ += table;
  key_ += '\0';
  if (column) {
    key_ += *column;
    key_ += '\1';
  }
  if (values)
    for (const ColumnValue& v : *values) {
      key_ += v.column;
      key_ += '\2';
    }
  for (const Clause& c : where) {
    key_ += c.column;
    key_ += '\3';
    AppendInt(&key_, c.code);
    key_ += TakesBind(c) ? 'b' : 'n';
  }
  if (order)
    for (const SortKey& k : *order) {
      key_ += k.column;
      key_ += k.descending ? '\4' : '\5';
    }
}

Library::Shape* Library::CachedShape() {
  auto it = shapes_.find(key_);
  return it == shapes_.end() ? nullptr : &it->second;
}

Library::Shape* Library::AddShape(sqlite3_stmt* stmt) {
  Shape& shape = shapes_[key_];
  shape.stmt = stmt;
  shape.names.reset();
  return &shape;
}

HRESULT Library::PrepareShape(const std::string& sql, const char* what, const std::string& table,
                              Shape** shape) {
  std::string error;
  sqlite3_stmt* s = conn_.Prepare(sql, &error);
  if (!s) return Fail(sqlite3_errcode(conn_.handle()), what + table + ": " + error);
  *shape = AddShape(s);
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

HRESULT Library::StepWrite(sqlite3_stmt* s, const char* what, const std::string& table,
                           int* changed) {
  StmtUse use(s);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) {
    // What the statement did is undone, but the live counts saw it.
    MarkCountsStale();
    return Fail(rc, what + table + ": " + conn_.ErrorText());
  }
  if (changed) *changed = sqlite3_changes(conn_.handle());
  return QX_S_OK;
}

HRESULT Library::RunWrite(const std::string& sql, const std::vector<const Value*>& binds,
                          const std::string& what, int* changed) {
  HRESULT hr = BeginWrite();
  if (QX_FAILED(hr)) return hr;
  sqlite3_stmt* s = PrepareBound(sql, binds, what, &hr);
  if (!s) return hr;
  return StepWrite(s, "", what, changed);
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

HRESULT Library::Update(const std::string& table, const std::vector<ColumnValue>& values,
                        const std::vector<Clause>& where, int* changed) {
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
  return StepWrite(s, "cannot update ", table, changed);
}

HRESULT Library::Delete(const std::string& table, const std::vector<Clause>& where, int* changed) {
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
  return StepWrite(s, "cannot delete from ", table, changed);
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
  if (inTxn_) {
    wroteThisCallback_ = true;
    return QX_S_OK;
  }
  if (!conn_.handle()) return QX_E_FAIL;
  if (conn_.readOnly()) {
    Log("refused a write: the library is read-only");
    return kAccessDenied;
  }
  std::string error;
  int rc = conn_.Exec("BEGIN IMMEDIATE;", &error);
  if (rc != SQLITE_OK) return Fail(rc, "cannot begin a write: " + error);
  inTxn_ = true;
  wroteThisCallback_ = true;
  pendingCallbacks_ = 0;
  // Holding the write lock, no one else changes the schema until the
  // commit. A change made before (another program added place_source)
  // drops the statements built without it, so that the guard of hand-set
  // places holds from this write on, whenever the poll notices the commit.
  if (sqlite3_stmt* v = conn_.Prepare("PRAGMA schema_version", &error)) {
    StmtUse use(v);
    if (sqlite3_step(v) == SQLITE_ROW) {
      const int64_t version = sqlite3_column_int64(v, 0);
      if (version != schemaVersion_) ForgetSchema();
      schemaVersion_ = version;
    }
  }
  return QX_S_OK;
}

bool Library::KeepsHandSetPlaces(const std::string& table, const TableInfo* info,
                                 const std::vector<ColumnValue>& values) {
  if (Lower(table) != "files" || !info->columns.count(kPlaceSourceColumn)) return false;
  for (const ColumnValue& v : values) {
    const std::string column = Lower(v.column);
    if (column == "place" || column == "place_data" || column == "wherewit_status") return true;
  }
  return false;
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
  wroteThisCallback_ = false;
  pendingCallbacks_ = 0;
  return QX_S_OK;
}

void Library::Rollback() {
  if (!inTxn_) return;
  if (conn_.handle() && !sqlite3_get_autocommit(conn_.handle())) conn_.Exec("ROLLBACK;", nullptr);
  inTxn_ = false;
  wroteThisCallback_ = false;
  pendingCallbacks_ = 0;
  MarkCountsStale();
}

void Library::EndCallback(uint64_t nowMs, uint64_t windowMs, uint32_t maxCallbacks) {
  if (!inTxn_) {
    wroteThisCallback_ = false;
    return;
  }
  if (wroteThisCallback_) {
    if (pendingCallbacks_ == 0) pendingSinceMs_ = nowMs;
    ++pendingCallbacks_;
    wroteThisCallback_ = false;
  }
  if (windowMs == 0 || nowMs - pendingSinceMs_ >= windowMs ||
      (maxCallbacks && pendingCallbacks_ >= maxCallbacks))
    Commit();
}

void Library::CommitDue(uint64_t nowMs, uint64_t windowMs) {
  if (!inTxn_) return;
  if (windowMs == 0) {
    Commit();
    return;
  }
  // Writes of a callback that has not ended yet wait for it.
  if (pendingCallbacks_ > 0 && !wroteThisCallback_ && nowMs - pendingSinceMs_ >= windowMs) Commit();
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
  if (changed) ForgetSchema();  // another program may have changed the schema too
  return changed;
}

// --- Live counts -------------------------------------------------------------

void Library::CountFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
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
