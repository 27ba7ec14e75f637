/*
 * Implements the objects through which a plug-in reaches the media store: a database gives
 * libraries, a library gives tables, and a table runs reads and writes and gives result sets and
 * rows. Initialize must come before a database opens or lists libraries. Libraries and tables hold
 * the shared store and a library id, not a Library pointer, and look the library up when they need
 * it. Conditions and sorts merely collect terms; a table takes these out of the objects by
 * interface ids of this host and passes them to the Library, which builds the SQL. Rows of a
 * streamed result may read straight from the statement, so row and result set keep each other
 * informed.
 */
#include "devhost/mediadb/MediaObjects.h"

#include "devhost/ComObject.h"
#include "devhost/stubs/MediaDatabase.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace devhost {
namespace mediadb {

namespace {

// An empty LogFn may be passed to the condition and sort; their lines then go to MediaDbLog.
void SayTo(const LogFn& log, const std::string& line) {
  if (log)
    log(line);
  else
    MediaDbLog(line);
}

// For log lines: building a std::string from a null pointer is undefined, so null is spelled out.
std::string Name(const char* s) {
  return s ? std::string(s) : std::string("(null)");
}

// --- condition / filter -------------------------------------------------

class CCondition final : public ComObject<DBFilterStub> {
 public:
  explicit CCondition(LogFn log) : ComObject("mediadb.Condition"), log_(std::move(log)) {}

 public:
 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXDBCondition::iid || iid == IQXDBFilter::iid)
      return static_cast<IQXDBFilter*>(this);
    // The id by which Behind recognises this class. What it returns here is cast back to
    // CCondition there, so it must be answered by no other class.
    if (iid == kIID_MediaDbCondition) return static_cast<IQXDBFilter*>(this);
    return nullptr;
  }

 public:
  HRESULT QXCALL WhereDouble(const char* column, int32_t code, double value) override {
    return Add(QXDB_AND, column, code, Value::Real(value), true);
  }
  HRESULT QXCALL WhereInt64(const char* column, int32_t code, int64_t value) override {
    return Add(QXDB_AND, column, code, Value::Int(value), true);
  }
  // A test carries no value, so Add accepts it for the two has-value codes alone.
  HRESULT QXCALL WhereTest(const char* column, int32_t code) override {
    return Add(QXDB_AND, column, code, Value(), false);
  }
  HRESULT QXCALL JoinText(uint32_t conjunction, const char* column, int32_t code,
                          const char* text) override {
    // Null is refused, but an empty text is accepted: BuildWhere reads it as "no value".
    if (!text) {
      Say("refused a condition on " + Name(column) + " without a text");
      return QX_E_INVALIDARG;
    }
    return Add(conjunction, column, code, Value::Text(text), true);
  }
  HRESULT QXCALL JoinDouble(uint32_t conjunction, const char* column, int32_t code,
                            double value) override {
    return Add(conjunction, column, code, Value::Real(value), true);
  }
  HRESULT QXCALL JoinTest(uint32_t conjunction, const char* column, int32_t code) override {
    return Add(conjunction, column, code, Value(), false);
  }

  // Read directly by ClausesOf. The terms stand in the order they were added and are joined with
  // AND.
  std::vector<Clause> clauses;

 private:
  void Say(const std::string& line) { SayTo(log_, line); }
  LogFn log_;
  // A term is checked for its form here and against the table's columns
  // when the condition is used; a refused term is not added.
  HRESULT Add(uint32_t conjunction, const char* column, int32_t code, Value value, bool hasValue) {
    if (conjunction != QXDB_AND) {
      Say("refused conjunction " + std::to_string(conjunction) + " on " + Name(column));
      return QX_E_INVALIDARG;
    }
    if (!IsPlainIdentifier(column)) {
      Say("refused malformed column name " + Name(column) + " in a condition");
      return QX_E_INVALIDARG;
    }
    // The two tests pass with or without a value, while the comparisons need one to compare with.
    bool known = code == QXDB_HAS_VALUE || code == QXDB_HAS_NO_VALUE ||
                 ((code == QXDB_EQUALS || code == QXDB_TEXT_DIFFERS) && hasValue);
    if (!known) {
      Say("refused comparison code " + std::to_string(code) + " on " + Name(column));
      return QX_E_INVALIDARG;
    }
    // SQLite binds a NaN as NULL, and a comparison with NULL matches no row, so the caller would
    // get an empty result instead of an error.
    if (value.kind == Value::Kind::Real && !std::isfinite(value.d)) {
      Say("refused a non-finite number in a condition on " + Name(column));
      return QX_E_INVALIDARG;
    }
    // The name is copied, so the caller's buffer may go after the call.
    Clause& c = clauses.emplace_back();
    c.column.assign(column);
    c.code = code;
    c.hasValue = hasValue;
    c.value = std::move(value);
    return QX_S_OK;
  }
};

// --- sort -----------------------------------------------------------------

class CSort final : public ComObject<DBSortOrderStub> {
 public:
  explicit CSort(LogFn log) : ComObject("mediadb.Sort"), log_(std::move(log)) {}

 public:
 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXDBSortOrder::iid || iid == kIID_MediaDbSort)
      return static_cast<IQXDBSortOrder*>(this);
    return nullptr;
  }

 public:
  // Direction 1: descending (newest first for a date); 0: ascending.
  HRESULT QXCALL AddSortColumn(const char* column, int32_t direction) override {
    if (!IsPlainIdentifier(column)) {
      Say("refused malformed sort column " + Name(column));
      return QX_E_INVALIDARG;
    }
    if (direction != 0 && direction != QXDB_SORT_DESCENDING) {
      Say("refused sort direction " + std::to_string(direction) + " on " + column);
      return QX_E_INVALIDARG;
    }
    keys.push_back({column, direction == QXDB_SORT_DESCENDING});
    return QX_S_OK;
  }
  // The first key added ranks first and later ones break its ties: adding date with direction 1
  // and then name with 0 sorts by date DESC, name ASC.
  std::vector<SortKey> keys;

 private:
  void Say(const std::string& line) { SayTo(log_, line); }
  LogFn log_;
};

// Gets from an interface pointer to the object of this host behind it, or null for a null object
// or one that does not answer iid. The cast is valid only if iid belongs to T alone, so each id
// must be used with its own class.
template <class T>
T* Behind(IUnknown* object, const QXGUID& iid) {
  if (!object) return nullptr;
  void* p = nullptr;
  if (QX_FAILED(object->QueryInterface(iid, &p)) || !p) return nullptr;
  T* self = static_cast<T*>(static_cast<IUnknown*>(p));
  self->Release();  // the caller's own reference keeps it alive
  return self;
}

// --- row and result set ---------------------------------------------------------

class CResultSet;

// Rows and result sets log through their store (held, not wrapped in a
// LogFn: a row is made for every row a caller reads).
//
// A row of a streamed result is read in place, from the statement on that
// row, while it is the result set's current row; before the set moves on
// (or goes) a row still held is copied, and so is a row asked for a text
// (a text lives as long as the row).
class CRow final : public ComObject<DBRowStub> {
 public:
  // A row that owns its values from the start: stmt_ and set_ stay null, so Keep has nothing to
  // do.
  CRow(RowData data, std::shared_ptr<MediaStore> store)
      : ComObject("mediadb.Row"), data_(std::move(data)), store_(std::move(store)) {}
  // A row read in place: data_ has the names, which Cell needs to find a column, but no cells
  // until Keep copies them.
  CRow(sqlite3_stmt* stmt, std::shared_ptr<const std::vector<std::string>> names,
       std::shared_ptr<MediaStore> store, CResultSet* set)
      : ComObject("mediadb.Row"), store_(std::move(store)), stmt_(stmt), set_(set) {
    data_.names = std::move(names);
  }
  ~CRow() override;

  // Copies the row out of the statement, which is about to move.
  void Keep();

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXDBRow*>(this);
    return nullptr;
  }

 public:
  // A column without a value leaves *value untouched and answers S_FALSE.
  HRESULT QXCALL GetInt64(const char* column, int64_t* value) override {
    // Converts what the cell holds: a real loses its fraction (3.9 gives 3, -3.9 gives -3) and a
    // text must be a whole decimal number. *value is written on success alone.
    const Value* v;
    HRESULT hr = Cell(column, value, &v);
    if (hr != QX_S_OK) return hr;
    switch (v->kind) {
      case Value::Kind::Int:
        *value = v->i;
        return QX_S_OK;
      case Value::Kind::Real:
        // The bound lies just under 2^63, about 9.223e18, beyond which the cast is undefined.
        // Written as a negated "less than", the test refuses a NaN too.
        if (!(std::fabs(v->d) < 9.2e18)) return QX_E_INVALIDARG;
        *value = static_cast<int64_t>(v->d);
        return QX_S_OK;
      case Value::Kind::Text: {
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise be
        // taken for this one's. "12" gives 12; "12a" and a text without digits are refused.
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(v->s.c_str(), &end, 10);
        if (errno || end == v->s.c_str() || *end) return QX_E_INVALIDARG;
        *value = n;
        return QX_S_OK;
      }
      default:
        return QX_S_FALSE;
    }
  }
  HRESULT QXCALL GetDouble(const char* column, double* value) override {
    const Value* v;
    HRESULT hr = Cell(column, value, &v);
    if (hr != QX_S_OK) return hr;
    switch (v->kind) {
      case Value::Kind::Int:
        *value = static_cast<double>(v->i);
        return QX_S_OK;
      case Value::Kind::Real:
        *value = v->d;
        return QX_S_OK;
      case Value::Kind::Text: {
        // A blob is not a number, whatever its bytes spell.
        if (v->blob) return QX_E_INVALIDARG;
        char* end = nullptr;
        double d = std::strtod(v->s.c_str(), &end);
        // The number must take up the whole text: "1.5" passes, "1.5 s" does not.
        if (end == v->s.c_str() || *end) return QX_E_INVALIDARG;
        *value = d;
        return QX_S_OK;
      }
      default:
        return QX_S_FALSE;
    }
  }
  // Null (and S_FALSE) for an empty column; the text lives as long as the row.
  HRESULT QXCALL GetText(const char* column, const char** text) override {
    if (!text) return QX_E_POINTER;
    *text = nullptr;
    // Copies the whole row first, even for a number. Cell then points into data_.cells, which no
    // longer change, and not at cell_, which the next read overwrites. Both the text returned and
    // the key of texts_ depend on that.
    Keep();
    const Value* v;
    HRESULT hr = Cell(column, text, &v);
    if (hr != QX_S_OK) return hr;
    switch (v->kind) {
      case Value::Kind::Text:
        if (v->s.empty()) return QX_S_FALSE;
        *text = v->s.c_str();
        return QX_S_OK;
      case Value::Kind::Int:
      case Value::Kind::Real: {
        // The text of a number is made at the first request and kept. Entries of a std::map do not
        // move, so pointers handed out earlier stay valid as more are added.
        std::string& t = texts_[v];
        if (t.empty()) {
          if (v->kind == Value::Kind::Int) {
            t = std::to_string(v->i);
          } else {
            char buf[64];
            // 17 significant digits are enough to read the same double back; 0.1 becomes
            // "0.10000000000000001".
            std::snprintf(buf, sizeof buf, "%.17g", v->d);
            t = buf;
          }
        }
        *text = t.c_str();
        return QX_S_OK;
      }
      default:
        return QX_S_FALSE;
    }
  }

 private:
  template <class P>
  HRESULT Cell(const char* column, P* out, const Value** v) {
    // out is just tested for null, never written, which is why its type is open. QX_S_OK means *v
    // holds a value; an empty cell gives QX_S_FALSE, and the getters return either that or a
    // failure as it is.
    if (!out) return QX_E_POINTER;
    int i = data_.Find(column);
    if (i < 0) {
      Say("refused unknown column " + Name(column) + " of a row");
      return QX_E_INVALIDARG;
    }
    // In place, each read overwrites cell_, so *v is good until the next Cell call on this row.
    if (stmt_) {
      CopyCell(stmt_, i, &cell_);
      *v = &cell_;
    } else {
      *v = &data_.cells[i];
    }
    if ((*v)->kind == Value::Kind::Null) return QX_S_FALSE;
    return QX_S_OK;
  }
  void Say(const std::string& line) {
    if (store_)
      store_->Log(line);
    else
      MediaDbLog(line);
  }
  RowData data_;
  std::shared_ptr<MediaStore> store_;
  std::map<const Value*, std::string> texts_;
  // While the row is read in place: the statement on it, the set it came
  // from, and the cell last read.
  sqlite3_stmt* stmt_ = nullptr;
  // Not a reference. It cannot dangle: a result set that goes calls Keep through Settle, and Keep
  // clears it.
  CResultSet* set_ = nullptr;
  Value cell_;
};

// Hands out the rows of a cursor in order. At most one row, inPlace_, reads from the live
// statement, and each step that may move the cursor settles it first.
class CResultSet final : public ComObject<DBResultSetStub> {
 public:
  CResultSet(std::unique_ptr<RowCursor> rows, std::shared_ptr<MediaStore> store)
      : ComObject("mediadb.ResultSet"), rows_(std::move(rows)), store_(std::move(store)) {}
  // Runs before rows_ is destroyed, while the statement can still be read, so a row that outlives
  // the set keeps its values.
  ~CResultSet() override { Settle(); }

  // The row read in place is gone.
  void Forget(const CRow* row) {
    if (inPlace_ == row) inPlace_ = nullptr;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXDBResultSet*>(this);
    return nullptr;
  }

 public:
  // Asking may move the cursor too, so the current row is copied first.
  int32_t QXCALL HasMore() override {
    Settle();
    return rows_->HasMore() ? 1 : 0;
  }
  // Invalidates no row given out before. At the end of the rows the cursor's non-failing code is
  // passed on and *row stays null; a real failure is logged.
  HRESULT QXCALL NextRow(IQXDBRow** row) override {
    if (!row) return QX_E_POINTER;
    *row = nullptr;
    Settle();
    std::shared_ptr<const std::vector<std::string>> names;
    // When the cursor lends its statement, the row is read in place and nothing is copied unless
    // it is still held at the next step. Otherwise Next fills a RowData that the row owns.
    if (sqlite3_stmt* stmt = rows_->Borrow(&names)) {
      CRow* r = NewObject<CRow>(stmt, std::move(names), store_, this);
      if (!r) return QX_E_OUTOFMEMORY;
      inPlace_ = r;
      *row = r;
      return QX_S_OK;
    }
    RowData data;
    HRESULT hr = rows_->Next(&data);
    if (hr != QX_S_OK) {
      if (QX_FAILED(hr)) store_->Log("cannot read the next row of a result set");
      return hr;
    }
    CRow* r = NewObject<CRow>(std::move(data), store_);
    if (!r) return QX_E_OUTOFMEMORY;
    *row = r;
    return QX_S_OK;
  }

 private:
  // A row still read in place is copied before the cursor moves.
  void Settle() {
    // Keep already clears inPlace_ through Forget; a row copied earlier by GetText has done the
    // same, so it is not copied twice.
    if (!inPlace_) return;
    inPlace_->Keep();
    inPlace_ = nullptr;
  }
  std::unique_ptr<RowCursor> rows_;
  std::shared_ptr<MediaStore> store_;
  CRow* inPlace_ = nullptr;  // not a reference: the row tells when it goes
};

// Defined down here because it needs the complete CResultSet. A row let go before the set moves on
// costs no copy.
CRow::~CRow() {
  if (set_) set_->Forget(this);
}

// After this the row stands alone: it uses neither the statement nor the set. Calling it again
// does nothing.
void CRow::Keep() {
  if (!stmt_) return;
  CopyRow(stmt_, data_.names, &data_);
  stmt_ = nullptr;
  if (set_) set_->Forget(this);
  set_ = nullptr;
}

// --- table ----------------------------------------------------------------

class CTable final : public ComObject<DBTableStub> {
 public:
  // log_ is built from the member store_, since the parameter has been moved from by then. It
  // captures a plain pointer, which is good as long as the table holds store_.
  CTable(std::shared_ptr<MediaStore> store, int64_t library, std::string name)
      : ComObject("mediadb.Table"),
        store_(std::move(store)),
        log_([s = store_.get()](const std::string& line) { s->Log(line); }),
        library_(library),
        name_(std::move(name)) {}

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXDBTable*>(this);
    return nullptr;
  }

 public:
  // The mode goes through unchanged; Library::Insert refuses all but 0 and 2.
  HRESULT QXCALL Insert(IQXDBValues* values, void* /*reserved*/, int32_t mode) override {
    Library* lib;
    std::vector<ColumnValue> cols;
    HRESULT hr = Prepare(&lib, values, &cols);
    if (QX_FAILED(hr)) return hr;
    return lib->Insert(name_, cols, mode);
  }
  HRESULT QXCALL Select(IQXDBResultSet** result, IQXDBFilter* filter,
                        IQXDBSortOrder* sort) override {
    if (!result) return QX_E_POINTER;
    *result = nullptr;
    Library* lib;
    const std::vector<Clause>* where;
    HRESULT hr = Prepare(&lib, filter, &where);
    if (QX_FAILED(hr)) return hr;
    // A null sort leaves the order to SQLite. The keys and clauses are borrowed from the caller's
    // objects, which must live through the call.
    const std::vector<SortKey>* keys = &noKeys_;
    if (sort) {
      keys = SortKeysOf(sort);
      // Another implementation of the interface does not answer this host's id, so its keys cannot
      // be read.
      if (!keys) {
        Say("refused a sort order this host did not make");
        return QX_E_INVALIDARG;
      }
    }
    std::unique_ptr<RowCursor> rows;
    hr = lib->SelectCursor(name_, *where, *keys, &rows);
    if (QX_FAILED(hr)) return hr;
    CResultSet* set = NewObject<CResultSet>(std::move(rows), store_);
    if (!set) return QX_E_OUTOFMEMORY;
    *result = set;
    return QX_S_OK;
  }
  HRESULT QXCALL SelectFirst(IQXDBRow** row, IQXDBFilter* filter) override {
    if (!row) return QX_E_POINTER;
    *row = nullptr;
    Library* lib;
    const std::vector<Clause>* where;
    HRESULT hr = Prepare(&lib, filter, &where);
    if (QX_FAILED(hr)) return hr;
    // Within a callback the reads share one read transaction, which EndCallback ends, so they see
    // one state of the library. BeginReads does nothing when a transaction is already open.
    if (store_->InCallback()) lib->BeginReads();
    RowData data;
    hr = lib->SelectFirst(name_, *where, &data);
    // A code that is no failure also ends here, with *row still null.
    if (hr != QX_S_OK) return hr;
    CRow* r = NewObject<CRow>(std::move(data), store_);
    if (!r) return QX_E_OUTOFMEMORY;
    *row = r;
    return QX_S_OK;
  }
  HRESULT QXCALL Update(IQXDBValues* values, IQXDBFilter* filter) override {
    Library* lib;
    // The values are read into a buffer kept with the table: a caller that
    // writes many rows through one table object reuses its storage.
    HRESULT hr = Prepare(&lib, values, &cols_);
    if (QX_FAILED(hr)) return hr;
    const std::vector<Clause>* where;
    // A null filter updates every row, apart from those the hand-set guard holds back.
    hr = WhereOf(filter, &where);
    if (QX_FAILED(hr)) return hr;
    return lib->Update(name_, cols_, *where);
  }
  HRESULT QXCALL Delete(IQXDBFilter* filter) override {
    Library* lib;
    const std::vector<Clause>* where;
    // A null filter deletes every row of the table.
    HRESULT hr = Prepare(&lib, filter, &where);
    if (QX_FAILED(hr)) return hr;
    return lib->Delete(name_, *where);
  }
  HRESULT QXCALL SelectInt64(int64_t* value, const char* column,
                             IQXDBCondition* condition) override {
    if (!value) return QX_E_POINTER;
    if (!IsPlainIdentifier(column)) {
      Say("refused malformed column name " + Name(column) + " of " + name_);
      return QX_E_INVALIDARG;
    }
    Library* lib;
    const std::vector<Clause>* where;
    HRESULT hr = Prepare(&lib, condition, &where);
    if (QX_FAILED(hr)) return hr;
    if (store_->InCallback()) lib->BeginReads();
    return lib->SelectInt64(name_, column, *where, value);
  }

 private:
  // Looked up anew on each call, so a table that outlives its library answers with a failure
  // instead of using a stale pointer. *lib is meant for the current call and is not kept.
  HRESULT Lib(Library** lib) {
    *lib = store_->Find(library_);
    if (!*lib) {
      Say("library " + std::to_string(library_) + " is gone");
      return QX_E_FAIL;
    }
    return QX_S_OK;
  }
  // A null filter selects every row.
  HRESULT Prepare(Library** lib, IUnknown* filter, const std::vector<Clause>** where) {
    HRESULT hr = Lib(lib);
    if (QX_FAILED(hr)) return hr;
    return WhereOf(filter, where);
  }
  // *where points at noClauses_ or into the filter object, so it is valid while the table and the
  // filter both live. It is null after a refusal.
  HRESULT WhereOf(IUnknown* filter, const std::vector<Clause>** where) {
    *where = &noClauses_;
    if (filter) {
      *where = ClausesOf(filter);
      if (!*where) {
        Say("refused a condition this host did not make");
        return QX_E_INVALIDARG;
      }
    }
    return QX_S_OK;
  }
  // Unlike a null filter, null values are refused: a write needs at least one.
  HRESULT Prepare(Library** lib, IQXDBValues* values, std::vector<ColumnValue>* cols) {
    HRESULT hr = Lib(lib);
    if (QX_FAILED(hr)) return hr;
    if (!values) {
      Say("refused a write to " + name_ + " without values");
      return QX_E_INVALIDARG;
    }
    return ReadColumnValues(values, cols, log_);
  }

  void Say(const std::string& line) { store_->Log(line); }
  // Must stay declared before log_. Members are initialised in this order and destroyed in
  // reverse, so the pointer in log_ is taken from a set store_ and goes before it.
  std::shared_ptr<MediaStore> store_;
  // Made once: a LogFn holding the store is a heap block each time it is
  // made, and every write reads its values with it.
  LogFn log_;
  int64_t library_;
  std::string name_;
  const std::vector<Clause> noClauses_;
  const std::vector<SortKey> noKeys_;
  std::vector<ColumnValue> cols_;
};

// --- library, list, iterator ---------------------------------------------------

class CMediaLibrary final : public ComObject<MediaLibraryStub> {
 public:
  CMediaLibrary(std::shared_ptr<MediaStore> store, int64_t id)
      : ComObject("mediadb.Library"), store_(std::move(store)), id_(id) {}

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaLibrary*>(this);
    return nullptr;
  }

 public:
  HRESULT QXCALL GetId(int64_t* id) override {
    if (!id) return QX_E_POINTER;
    *id = id_;
    return QX_S_OK;
  }
  // An absent table gives null and S_FALSE; a malformed name a failure.
  HRESULT QXCALL GetTable(const char* name, IQXDBTable** table) override {
    if (!table) return QX_E_POINTER;
    *table = nullptr;
    if (!IsPlainIdentifier(name)) {
      Say("refused malformed table name " + Name(name));
      return QX_E_INVALIDARG;
    }
    Library* lib = store_->Find(id_);
    if (!lib) {
      Say("library " + std::to_string(id_) + " is gone");
      return QX_E_FAIL;
    }
    // Answers for this moment; the table object keeps the id and the name, and its own calls check
    // again.
    if (!lib->HasTable(name)) return QX_S_FALSE;
    CTable* t = NewObject<CTable>(store_, id_, name);
    if (!t) return QX_E_OUTOFMEMORY;
    *table = t;
    return QX_S_OK;
  }

 private:
  void Say(const std::string& line) { store_->Log(line); }
  std::shared_ptr<MediaStore> store_;
  int64_t id_;
};

// Walks a copy of the ids, so libraries that come or go later do not shift the position. An id
// that has gone still yields a library object, whose GetTable then fails.
class CLibraryIterator final : public ComObject<MediaLibraryIteratorStub> {
 public:
  CLibraryIterator(std::shared_ptr<MediaStore> store, std::vector<int64_t> ids)
      : ComObject("mediadb.LibraryIterator"), store_(std::move(store)), ids_(std::move(ids)) {}

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaLibraryIterator*>(this);
    return nullptr;
  }

 public:
  int32_t QXCALL IsValid() override { return pos_ < ids_.size() ? 1 : 0; }
  // Stepping past the last library still answers QX_S_OK, so the end must be asked of IsValid.
  // With two ids the first two calls succeed, leaving pos_ at 2, and the third gives QX_S_FALSE.
  HRESULT QXCALL Next() override {
    if (pos_ >= ids_.size()) return QX_S_FALSE;
    ++pos_;
    return QX_S_OK;
  }
  HRESULT QXCALL GetCurrent(IQXMediaLibrary** library) override {
    if (!library) return QX_E_POINTER;
    *library = nullptr;
    if (pos_ >= ids_.size()) return QX_E_FAIL;
    CMediaLibrary* l = NewObject<CMediaLibrary>(store_, ids_[pos_]);
    if (!l) return QX_E_OUTOFMEMORY;
    *library = l;
    return QX_S_OK;
  }

 private:
  std::shared_ptr<MediaStore> store_;
  std::vector<int64_t> ids_;
  size_t pos_ = 0;
};

// A snapshot of the ids taken by GetLibraries. Each iterator gets its own copy and position and
// may outlive the list.
class CLibraryList final : public ComObject<MediaLibraryListStub> {
 public:
  CLibraryList(std::shared_ptr<MediaStore> store, std::vector<int64_t> ids)
      : ComObject("mediadb.LibraryList"), store_(std::move(store)), ids_(std::move(ids)) {}

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid) return static_cast<IQXMediaLibraryList*>(this);
    return nullptr;
  }

 public:
  HRESULT QXCALL CreateIterator(IQXMediaLibraryIterator** iterator) override {
    if (!iterator) return QX_E_POINTER;
    CLibraryIterator* it = NewObject<CLibraryIterator>(store_, ids_);
    *iterator = it;
    return it ? QX_S_OK : QX_E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<MediaStore> store_;
  std::vector<int64_t> ids_;
};

// --- database -------------------------------------------------------------

class CMediaDatabase final : public ComObject<MediaDatabaseStub> {
 public:
  explicit CMediaDatabase(std::shared_ptr<MediaStore> store)
      : ComObject("mediadb.Database"), store_(std::move(store)) {}

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == kIID_MediaDbDatabase)
      return static_cast<IQXMediaDatabase*>(this);
    return nullptr;
  }

 public:
  // Finds the context's store, opens its libraries and announces them.
  HRESULT QXCALL Initialize(IUnknown* context) override {
    // A store given at construction wins, and so does one found by an earlier Initialize; the
    // context is then not looked at.
    if (!store_) {
      if (!context) {
        Say("Initialize without a context");
        return QX_E_INVALIDARG;
      }
      store_ = StoreForContext(context);
      if (!store_) {
        Say("Initialize: the context has no media database");
        return QX_E_HOST_OBJECT_MISSING;
      }
    }
    // Set before loading, so the database counts as initialized and the libraries are announced
    // whatever Load returns; the caller learns of a failure from hr.
    closed_ = false;
    HRESULT hr = store_->Load();
    store_->AnnounceAll();
    return hr;
  }
  // Commits what the current callback wrote; the store stays with the host.
  HRESULT QXCALL Close() override {
    // Bars OpenLibrary and GetLibraries until the next Initialize. Libraries and tables given out
    // before do not look at closed_ and hold the store themselves, so they go on working.
    if (store_) store_->CommitAll();
    closed_ = true;
    return QX_S_OK;
  }
  HRESULT QXCALL OpenLibrary(int64_t id, IQXMediaLibrary** library) override {
    if (!library) return QX_E_POINTER;
    *library = nullptr;
    HRESULT hr = Usable("OpenLibrary");
    if (QX_FAILED(hr)) return hr;
    // Checked here to refuse an unknown id at once; the library object keeps the id and looks it
    // up again for each table.
    if (!store_->Find(id)) {
      Say("no library " + std::to_string(id));
      return QX_E_INVALIDARG;
    }
    CMediaLibrary* l = NewObject<CMediaLibrary>(store_, id);
    if (!l) return QX_E_OUTOFMEMORY;
    *library = l;
    return QX_S_OK;
  }
  HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) override {
    if (!list) return QX_E_POINTER;
    *list = nullptr;
    HRESULT hr = Usable("GetLibraries");
    if (QX_FAILED(hr)) return hr;
    CLibraryList* l = NewObject<CLibraryList>(store_, store_->LibraryIds());
    if (!l) return QX_E_OUTOFMEMORY;
    *list = l;
    return QX_S_OK;
  }

 private:
  HRESULT Usable(const char* what) {
    // Without a store there is nothing to ask, and after Close the store is still held, so both
    // are tested.
    if (!store_ || closed_) {
      Say(std::string(what) + " on a media database that is not initialized");
      return QX_E_FAIL;
    }
    return QX_S_OK;
  }
  void Say(const std::string& line) {
    if (store_)
      store_->Log(line);
    else
      MediaDbLog(line);
  }
  std::shared_ptr<MediaStore> store_;
  bool closed_ = true;
};

}  // namespace

IQXDBFilter* NewCondition(LogFn log) {
  return NewObject<CCondition>(std::move(log));
}
IUnknown* NewSort(LogFn log) {
  return NewObject<CSort>(std::move(log));
}
IQXMediaDatabase* NewMediaDatabase(std::shared_ptr<MediaStore> store) {
  return NewObject<CMediaDatabase>(std::move(store));
}

// Gives a pointer into the condition itself, not a copy: it is valid while the caller holds the
// condition, and adding terms changes what it shows. Null means that the object is null or not one
// of this host's.
const std::vector<Clause>* ClausesOf(IUnknown* condition) {
  CCondition* c = Behind<CCondition>(condition, kIID_MediaDbCondition);
  return c ? &c->clauses : nullptr;
}

// Borrowed in the same way as the clauses, from the sort object.
const std::vector<SortKey>* SortKeysOf(IUnknown* sort) {
  CSort* s = Behind<CSort>(sort, kIID_MediaDbSort);
  return s ? &s->keys : nullptr;
}

}  // namespace mediadb
}  // namespace devhost
