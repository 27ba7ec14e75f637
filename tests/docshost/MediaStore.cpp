/*
 * Serves a media library database from rows held in memory. A caller goes from Database to a
 * Library, directly by id or through LibraryList and its iterator, then to a Table, whose queries
 * return ResultSet and RowObject. The caller fills Condition and SortOrder objects, and Table
 * applies them to the rows itself. These objects share one Store by shared_ptr and find their rows
 * by library id at each call, so a write through one Table is seen by the next query on another.
 * Query results are copies and do not follow later writes.
 */
#include "MediaStore.h"

#include <algorithm>

namespace docshost {
namespace {

// A column that is absent and one that holds NULL count as the same thing, here and in
// Condition::Matches.
bool HasValue(const Row& row, const std::string& column) {
  auto it = row.find(column);
  return it != row.end() && it->second.type != Value::kNull;
}

// -1, 0, 1; numbers compare as numbers, texts as bytes, NULL first.
int Compare(const Value& a, const Value& b) {
  // Two NULLs compare equal, 0 - 0. A NULL against 5 gives 0 - 1 = -1.
  if (a.type == Value::kNull || b.type == Value::kNull) {
    return (a.type == Value::kNull ? 0 : 1) - (b.type == Value::kNull ? 0 : 1);
  }
  if (a.type == Value::kText || b.type == Value::kText) {
    // With text on one side only, the text is the greater, so numbers sort before texts.
    if (a.type != b.type) return a.type == Value::kText ? 1 : -1;
    return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
  }
  const double x = a.type == Value::kInt ? static_cast<double>(a.i) : a.d;
  const double y = b.type == Value::kInt ? static_cast<double>(b.i) : b.d;
  // Two integers are compared as integers, since a double cannot tell 9007199254740992 from
  // 9007199254740993. An integer against a double uses the converted values, so 1 equals 1.0.
  if (a.type == Value::kInt && b.type == Value::kInt) {
    return a.i < b.i ? -1 : (a.i == b.i ? 0 : 1);
  }
  return x < y ? -1 : (x == y ? 0 : 1);
}

// One row's own copy of its values, so a later Update or Delete on the table leaves it as it was.
class RowObject : public Object<RowObject, IQXDBRow> {
 public:
  explicit RowObject(Row row) : Object("Row"), row_(std::move(row)) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) ? static_cast<IQXDBRow*>(this) : nullptr;
  }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  // Types must match exactly and nothing is converted: an integer column fails in GetDouble, and a
  // double column fails here. A missing or NULL column fails the same way, and *value is then left
  // alone.
  HRESULT QXCALL GetInt64(const char* column, int64_t* value) override {
    if (!column || !value) return QX_E_POINTER;
    auto it = row_.find(column);
    if (it == row_.end() || it->second.type != Value::kInt) return QX_E_FAIL;
    *value = it->second.i;
    return QX_S_OK;
  }
  HRESULT QXCALL GetDouble(const char* column, double* value) override {
    if (!column || !value) return QX_E_POINTER;
    auto it = row_.find(column);
    if (it == row_.end() || it->second.type != Value::kDouble) return QX_E_FAIL;
    *value = it->second.d;
    return QX_S_OK;
  }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  // The pointer handed out belongs to this row and must not be used after the row is released.
  HRESULT QXCALL GetText(const char* column, const char** text) override {
    if (!column || !text) return QX_E_POINTER;
    *text = nullptr;
    auto it = row_.find(column);
    // Unlike the number getters, a column without text is no error: the caller gets QX_S_FALSE and
    // a null pointer, so testing for success alone is not enough.
    if (it == row_.end() || it->second.type != Value::kText) return QX_S_FALSE;
    *text = it->second.text.c_str();
    return QX_S_OK;
  }

 private:
  Row row_;
};

// A forward-only cursor over copied rows. next_ is the index of the row to hand out next, and
// there is no way back.
class ResultSet : public Object<ResultSet, IQXDBResultSet> {
 public:
  explicit ResultSet(std::vector<Row> rows) : Object("ResultSet"), rows_(std::move(rows)) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) ? static_cast<IQXDBResultSet*>(this) : nullptr;
  }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  int32_t QXCALL HasMore() override { return next_ < rows_.size() ? 1 : 0; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL NextRow(IQXDBRow** row) override {
    if (!row) return QX_E_POINTER;
    *row = nullptr;
    // Reading past the end is a failure, so callers loop on HasMore.
    if (next_ >= rows_.size()) return QX_E_FAIL;
    *row = new RowObject(rows_[next_++]);
    return QX_S_OK;
  }

 private:
  std::vector<Row> rows_;
  size_t next_ = 0;
};

// A named view on one library's rows. It keeps the library id and not a pointer to the rows, and
// looks them up afresh at each call.
class Table : public Object<Table, IQXDBTable> {
 public:
  Table(std::shared_ptr<Store> store, int64_t library, std::string name)
      : Object("Table"), store_(std::move(store)), library_(library), name_(std::move(name)) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) ? static_cast<IQXDBTable*>(this) : nullptr;
  }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }

  // Adds a row, or in replace mode overwrites the first one with the same key. Any other mode
  // appends without looking at keys, so duplicates can build up.
  HRESULT QXCALL Insert(IQXDBValues* values, void* reserved, int32_t mode) override {
    const ValueMap* map = ValueMap::Of(values);
    if (!map) return QX_E_INVALIDARG;
    if (reserved) Note("Insert: reserved argument not null");
    Note(name_ + ": Insert with mode " + std::to_string(mode));
    std::vector<Row>* rows = Rows();
    if (!rows) return QX_E_FAIL;
    Row row;
    for (const auto& entry : map->Entries()) row[entry.first] = entry.second;
    if (mode == QXDB_INSERT_REPLACE) {
      for (Row& old : *rows) {
        if (SameKey(old, row)) {
          // The old row is replaced whole: a column it had that is not among the new values is
          // gone. Update, by contrast, merges.
          old = row;
          return QX_S_OK;
        }
      }
    }
    rows->push_back(row);
    return QX_S_OK;
  }

  // Without a filter every row is found, and without a sort order the rows stay in the order they
  // are stored. *result is set only on success.
  HRESULT QXCALL Select(IQXDBResultSet** result, IQXDBFilter* filter,
                        IQXDBSortOrder* sort) override {
    if (!result) return QX_E_POINTER;
    *result = nullptr;
    std::vector<Row> found;
    HRESULT hr = Matching(filter, &found);
    if (QX_FAILED(hr)) return hr;
    if (sort) {
      const SortOrder* order = SortOrder::Of(sort);
      if (!order) return QX_E_INVALIDARG;
      order->Sort(&found);
    }
    *result = new ResultSet(std::move(found));
    return QX_S_OK;
  }

  // First means first in stored order, as no sort is taken. No match is QX_S_FALSE with a null
  // row.
  HRESULT QXCALL SelectFirst(IQXDBRow** row, IQXDBFilter* filter) override {
    if (!row) return QX_E_POINTER;
    *row = nullptr;
    std::vector<Row> found;
    HRESULT hr = Matching(filter, &found);
    if (QX_FAILED(hr)) return hr;
    if (found.empty()) return QX_S_FALSE;
    *row = new RowObject(found.front());
    return QX_S_OK;
  }

  // Sets the given columns on each matching row and keeps the others. A null filter changes every
  // row. Matching nothing still succeeds and is only noted.
  HRESULT QXCALL Update(IQXDBValues* values, IQXDBFilter* filter) override {
    const ValueMap* map = ValueMap::Of(values);
    if (!map) return QX_E_INVALIDARG;
    std::vector<Row>* rows = Rows();
    if (!rows) return QX_E_FAIL;
    const Condition* condition = Condition::Of(filter);
    if (filter && !condition) return QX_E_INVALIDARG;
    int changed = 0;
    for (Row& row : *rows) {
      bool valid = true;
      if (condition && !condition->Matches(row, &valid)) {
        // Matches checks every clause on whatever row it is given, so a bad condition shows up on
        // the first row, before any row has been changed.
        if (!valid) return QX_E_INVALIDARG;
        continue;
      }
      for (const auto& entry : map->Entries()) row[entry.first] = entry.second;
      ++changed;
    }
    if (changed == 0) Note(name_ + ": an Update matched no row");
    return QX_S_OK;
  }

  // A null filter empties the table.
  HRESULT QXCALL Delete(IQXDBFilter* filter) override {
    std::vector<Row>* rows = Rows();
    if (!rows) return QX_E_FAIL;
    const Condition* condition = Condition::Of(filter);
    if (filter && !condition) return QX_E_INVALIDARG;
    // Shared by all rows and never set back to true. A bad condition makes Matches return false
    // each time, so no row is removed and the call then reports the error.
    bool valid = true;
    rows->erase(std::remove_if(
                    rows->begin(), rows->end(),
                    [&](const Row& row) { return !condition || condition->Matches(row, &valid); }),
                rows->end());
    return valid ? QX_S_OK : QX_E_INVALIDARG;
  }

  // Returns the column from the first matching row that holds an integer there. Matching rows
  // where it is missing, NULL or of another type are passed over: with values NULL, 2.5 and 7 the
  // answer is 7. If none is left, *value is untouched and the result is QX_S_FALSE.
  HRESULT QXCALL SelectInt64(int64_t* value, const char* column,
                             IQXDBCondition* condition) override {
    if (!value || !column) return QX_E_POINTER;
    std::vector<Row> found;
    const Condition* c = Condition::Of(condition);
    if (condition && !c) return QX_E_INVALIDARG;
    std::vector<Row>* rows = Rows();
    if (!rows) return QX_E_FAIL;
    for (const Row& row : *rows) {
      bool valid = true;
      if (c && !c->Matches(row, &valid)) {
        if (!valid) return QX_E_INVALIDARG;
        continue;
      }
      auto it = row.find(column);
      if (it != row.end() && it->second.type == Value::kInt) {
        *value = it->second.i;
        return QX_S_OK;
      }
    }
    return QX_S_FALSE;
  }

 private:
  // Null when the store has no library with this id, which callers turn into QX_E_FAIL. The
  // pointer looks into the Store and is meant for use within one call.
  std::vector<Row>* Rows() {
    auto lib = store_->libraries.find(library_);
    if (lib == store_->libraries.end()) return nullptr;
    if (name_ == "place_cache") return &lib->second.placeCache;
    return &lib->second.files;  // "files" and "file_info": one set of rows
  }
  // Decides which row a replacing Insert overwrites: lat and long together for place_cache,
  // asset_id for the others. A row that lacks a key column matches nothing and is appended.
  // Coordinates must be exactly equal, with no tolerance, though an integer 52 does match a double
  // 52.0.
  bool SameKey(const Row& a, const Row& b) const {
    static const char* const cacheKey[] = {"lat", "long"};
    static const char* const fileKey[] = {"asset_id"};
    const bool cache = name_ == "place_cache";
    const char* const* key = cache ? cacheKey : fileKey;
    const int n = cache ? 2 : 1;
    for (int i = 0; i < n; ++i) {
      auto x = a.find(key[i]);
      auto y = b.find(key[i]);
      if (x == a.end() || y == b.end() || Compare(x->second, y->second) != 0) return false;
    }
    return true;
  }
  // Copies the matching rows in stored order. On an error found may be partly filled, and callers
  // drop it.
  HRESULT Matching(IQXDBFilter* filter, std::vector<Row>* found) {
    std::vector<Row>* rows = Rows();
    if (!rows) return QX_E_FAIL;
    const Condition* condition = Condition::Of(filter);
    if (filter && !condition) return QX_E_INVALIDARG;
    for (const Row& row : *rows) {
      bool valid = true;
      if (!condition || condition->Matches(row, &valid)) found->push_back(row);
      // Checked after each row, because a false from Matches can mean either no match or a bad
      // condition.
      if (!valid) return QX_E_INVALIDARG;
    }
    return QX_S_OK;
  }

  std::shared_ptr<Store> store_;
  int64_t library_;
  std::string name_;
};

// A light handle of store and id. It holds no rows, so several handles to the same library see the
// same data.
class Library : public Object<Library, IQXMediaLibrary> {
 public:
  Library(std::shared_ptr<Store> store, int64_t id)
      : Object("Library"), store_(std::move(store)), id_(id) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) ? static_cast<IQXMediaLibrary*>(this) : nullptr;
  }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetId(int64_t* id) override {
    if (!id) return QX_E_POINTER;
    *id = id_;
    return QX_S_OK;
  }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetTable(const char* name, IQXDBTable** table) override {
    if (!name || !table) return QX_E_POINTER;
    *table = nullptr;
    const std::string n = name;
    Note("library table asked for: " + n);
    // An unknown table name is QX_S_FALSE with a null table, so callers must test the pointer as
    // well as the result.
    if (n != "files" && n != "file_info" && n != "place_cache") return QX_S_FALSE;
    *table = new Table(store_, id_, n);
    return QX_S_OK;
  }

 private:
  std::shared_ptr<Store> store_;
  int64_t id_;
};

// Walks a list of ids fixed when it was made, so libraries added later do not show up. It starts
// on the first id, and the loop is IsValid, GetCurrent, Next.
class LibraryIterator : public Object<LibraryIterator, IQXMediaLibraryIterator> {
 public:
  LibraryIterator(std::shared_ptr<Store> store, std::vector<int64_t> ids)
      : Object("LibraryIterator"), store_(std::move(store)), ids_(std::move(ids)) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) ? static_cast<IQXMediaLibraryIterator*>(this) : nullptr;
  }
  int32_t QXCALL IsValid() override { return at_ < ids_.size() ? 1 : 0; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  // Stepping off the last id succeeds and makes the iterator invalid; only a further call fails.
  // With two ids, two calls succeed and the third does not.
  HRESULT QXCALL Next() override {
    if (at_ >= ids_.size()) return QX_E_FAIL;
    ++at_;
    return QX_S_OK;
  }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetCurrent(IQXMediaLibrary** library) override {
    if (!library) return QX_E_POINTER;
    *library = nullptr;
    if (at_ >= ids_.size()) return QX_E_FAIL;
    *library = new Library(store_, ids_[at_]);
    return QX_S_OK;
  }

 private:
  std::shared_ptr<Store> store_;
  std::vector<int64_t> ids_;
  size_t at_ = 0;
};

class LibraryList : public Object<LibraryList, IQXMediaLibraryList> {
 public:
  explicit LibraryList(std::shared_ptr<Store> store)
      : Object("LibraryList"), store_(std::move(store)) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) ? static_cast<IQXMediaLibraryList*>(this) : nullptr;
  }
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved13() override { return QX_E_NOTIMPL; }
  // The ids are read from the store here and not when the list was made.
  HRESULT QXCALL CreateIterator(IQXMediaLibraryIterator** iterator) override {
    if (!iterator) return QX_E_POINTER;
    std::vector<int64_t> ids;
    for (const auto& lib : store_->libraries) ids.push_back(lib.first);
    *iterator = new LibraryIterator(store_, std::move(ids));
    return QX_S_OK;
  }

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace

// One pointer serves all three interface ids, since IQXDBFilter also stands for IQXDBCondition.
void* Condition::Face(const QXGUID& iid) {
  if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXDBCondition>()) ||
      Is(iid, QXIidOf<IQXDBFilter>())) {
    if (!Is(iid, QXIID_IUnknown)) Note("a condition was asked for " + IidName(iid));
    return static_cast<IQXDBFilter*>(this);
  }
  Note("a condition was asked for " + IidName(iid));
  return nullptr;
}

// Shared by the Where and Join methods, and clauses keep the order of the calls. The codes are
// only noted here; an unknown one comes to light when Matches runs.
HRESULT Condition::Add(bool first, uint32_t conjunction, const char* column, int32_t code,
                       Value value) {
  if (!column) return QX_E_POINTER;
  // A Where belongs on an empty condition and a Join on one that has clauses, so the two flags are
  // equal when the call is in place. A misplaced call is noted and its clause is still added.
  if (first != clauses_.empty()) {
    Note(std::string("condition: a ") + (first ? "Where" : "Join") + " out of place on " + column);
  }
  const char* kind = value.type == Value::kNull     ? "test"
                     : value.type == Value::kText   ? "text"
                     : value.type == Value::kDouble ? "double"
                                                    : "integer";
  Note(std::string("condition on ") + column + ": code " + std::to_string(code) + " (" + kind +
       ")" + (first ? "" : ", conjunction " + std::to_string(conjunction)));
  clauses_.push_back({conjunction, column, code, std::move(value)});
  return QX_S_OK;
}

HRESULT Condition::WhereDouble(const char* column, int32_t code, double value) {
  return Add(true, 0, column, code, Value::Double(value));
}
HRESULT Condition::WhereInt64(const char* column, int32_t code, int64_t value) {
  return Add(true, 0, column, code, Value::Int(value));
}
// A test carries no operand, because the has-value and has-no-value cases in Matches look only at
// the row.
HRESULT Condition::WhereTest(const char* column, int32_t code) {
  return Add(true, 0, column, code, Value());
}
HRESULT Condition::JoinText(uint32_t conjunction, const char* column, int32_t code,
                            const char* text) {
  return Add(false, conjunction, column, code, Value::Text(text ? text : ""));
}
HRESULT Condition::JoinDouble(uint32_t conjunction, const char* column, int32_t code,
                              double value) {
  return Add(false, conjunction, column, code, Value::Double(value));
}
HRESULT Condition::JoinTest(uint32_t conjunction, const char* column, int32_t code) {
  return Add(false, conjunction, column, code, Value());
}

// Joins the clauses from left to right with AND. It does not stop at the first false one, so an
// unknown code or conjunction later on is still caught. On a row with a = 1, the clauses a equals
// 1 and b has a value give true, then false. With no clauses every row matches. *valid is written
// only on an error, so the caller must set it to true first.
bool Condition::Matches(const Row& row, bool* valid) const {
  bool result = true;
  for (size_t i = 0; i < clauses_.size(); ++i) {
    const Clause& c = clauses_[i];
    bool holds = false;
    auto it = row.find(c.column);
    // A column missing from the row is read as this empty value, the same as a stored NULL.
    const Value none;
    const Value& v = it == row.end() ? none : it->second;
    switch (c.code) {
      case QXDB_EQUALS:
        // The NULL test is needed because Compare calls two NULLs equal, while here a NULL column
        // equals nothing.
        holds = v.type != Value::kNull && Compare(v, c.value) == 0;
        break;
      case QXDB_HAS_VALUE:
        holds = HasValue(row, c.column);
        break;
      case QXDB_HAS_NO_VALUE:
        holds = !HasValue(row, c.column);
        break;
      case QXDB_TEXT_DIFFERS:  // an empty column matches no comparison
        holds = v.type == Value::kText && v.text != c.value.text;
        break;
      default:
        Fail("condition: comparison code " + std::to_string(c.code) + " is not in the docs");
        *valid = false;
        return false;
    }
    // The first clause has nothing before it to be joined to, so its conjunction is ignored.
    if (i == 0) {
      result = holds;
    } else if (c.conjunction == QXDB_AND) {
      result = result && holds;
    } else {
      Fail("condition: conjunction " + std::to_string(c.conjunction) + " is not in the docs");
      *valid = false;
      return false;
    }
  }
  return result;
}

// Takes the interface pointer back to the host's own class. Null gives null, which Table tells
// apart from a failed magic_ check by testing the pointer it was given.
const Condition* Condition::Of(IQXDBCondition* condition) {
  if (!condition) return nullptr;
  auto* mine = static_cast<Condition*>(static_cast<IQXDBFilter*>(condition));
  return mine->magic_ == 0x434f4e44u ? mine : nullptr;
}

void* SortOrder::Face(const QXGUID& iid) {
  if (Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXDBSortOrder>())) {
    return static_cast<IQXDBSortOrder*>(this);
  }
  Note("a sort order was asked for " + IidName(iid));
  return nullptr;
}

// The order of the calls sets the precedence: the second column only decides between rows that tie
// on the first.
HRESULT SortOrder::AddSortColumn(const char* column, int32_t direction) {
  if (!column) return QX_E_POINTER;
  Note(std::string("sort by ") + column + ", direction " + std::to_string(direction));
  columns_.emplace_back(column, direction);
  return QX_S_OK;
}

// The first column that differs decides, and rows equal on all columns keep their stored order.
// Sorting by x descending and then y ascending turns (5,2), (7,1), (5,1) into (7,1), (5,1), (5,2).
void SortOrder::Sort(std::vector<Row>* rows) const {
  std::stable_sort(rows->begin(), rows->end(), [this](const Row& a, const Row& b) {
    for (const auto& column : columns_) {
      auto x = a.find(column.first);
      auto y = b.find(column.first);
      const Value none;
      int c = Compare(x == a.end() ? none : x->second, y == b.end() ? none : y->second);
      // Turning the sign also moves NULLs, which come first when ascending, to the end. Any
      // direction other than QXDB_SORT_DESCENDING sorts upwards.
      if (column.second == QXDB_SORT_DESCENDING) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });
}

// Here sort must not be null; Select asks only when it was given one.
const SortOrder* SortOrder::Of(IQXDBSortOrder* sort) {
  auto* mine = static_cast<SortOrder*>(sort);
  return mine->magic_ == 0x534f5254u ? mine : nullptr;
}

Database::Database(std::shared_ptr<Store> store) : Object("Database"), store_(std::move(store)) {
  ++store_->databasesMade;
}

void* Database::Face(const QXGUID& iid) {
  return Is(iid, QXIID_IUnknown) ? static_cast<IQXMediaDatabase*>(this) : nullptr;
}

// Counts the call even when a null context makes it fail.
HRESULT Database::Initialize(IUnknown* context) {
  ++store_->initializes;
  return context ? QX_S_OK : QX_E_INVALIDARG;
}

// Only marks this object as closed. Libraries and tables already handed out hold the store
// themselves and go on working. A second Close is reported through Fail, but it is counted and
// still succeeds.
HRESULT Database::Close() {
  if (closed_) Fail("the media database was closed twice");
  closed_ = true;
  ++store_->closes;
  return QX_S_OK;
}

// Use after Close is reported through Fail, and the call is then answered as usual. An unknown id
// gives QX_S_FALSE and a null library.
HRESULT Database::OpenLibrary(int64_t id, IQXMediaLibrary** library) {
  if (!library) return QX_E_POINTER;
  *library = nullptr;
  if (closed_) Fail("OpenLibrary after Close");
  if (!store_->libraries.count(id)) return QX_S_FALSE;
  *library = new Library(store_, id);
  return QX_S_OK;
}

HRESULT Database::GetLibraries(IQXMediaLibraryList** list) {
  if (!list) return QX_E_POINTER;
  if (closed_) Fail("GetLibraries after Close");
  *list = new LibraryList(store_);
  return QX_S_OK;
}

}  // namespace docshost
