/*
 * Keeps a media database in memory as tables of rows, each row a map from column name to typed
 * cell, and serves it through the database interfaces. Calls run from the registered factory
 * entries to a database, on to a library by id or through a list and its iterator, then to a
 * table. Libraries and tables share the store's data, so a write through one object shows in the
 * next query through another, while result sets and rows are copies. Tables accept just the
 * filters and sort orders made here. Nothing here locks, so calls on one store must not overlap
 * between threads.
 */
#include "tests/win32/MemoryMediaDb.h"

#include <algorithm>
#include <cstring>

#include "devhost/ComObject.h"
#include "devhost/ObjectFactory.h"
#include "devhost/Values.h"

namespace win32host {

using devhost::ComObject;
using devhost::NewObject;

Cell Cell::Int(int64_t v) {
  Cell c;
  c.kind = Kind::kInt;
  c.i = v;
  return c;
}

Cell Cell::Real(double v) {
  Cell c;
  c.kind = Kind::kReal;
  c.d = v;
  return c;
}

// Empty text becomes a null cell, so a column written as "" passes QXDB_HAS_NO_VALUE and fails
// QXDB_HAS_VALUE.
Cell Cell::Text(const std::string& v) {
  Cell c;
  if (!v.empty()) {
    c.kind = Kind::kText;
    c.s = v;
  }
  return c;
}

// The id is not checked for duplicates: a second library with the same id is added, but Find keeps
// giving the first.
std::shared_ptr<LibraryData> MediaStore::AddLibrary(int64_t id) {
  auto library = std::make_shared<LibraryData>();
  library->id = id;
  auto files = std::make_shared<TableData>();
  files->key = {"asset_id"};
  library->tables["files"] = files;
  // Both names lead to one TableData, so a row inserted through "files" is also found, changed or
  // deleted through "file_info".
  library->tables["file_info"] = files;
  auto cache = std::make_shared<TableData>();
  // Both columns together form the key: the same "lat" with another "long" is another place.
  cache->key = {"lat", "long"};
  library->tables["place_cache"] = cache;
  // With no key, a replacing insert into this table has nothing to compare and simply appends.
  library->tables["cloud_user"] = std::make_shared<TableData>();
  libraries.push_back(library);
  return library;
}

std::shared_ptr<LibraryData> MediaStore::Find(int64_t id) const {
  for (const auto& library : libraries) {
    if (library->id == id) return library;
  }
  return nullptr;
}

// A missing column, a null cell and a number all give the empty string; a caller that must tell
// them apart has to look at the row itself.
std::string TextOf(const Row& row, const std::string& column) {
  auto it = row.find(column);
  return it != row.end() && it->second.kind == Cell::Kind::kText ? it->second.s : std::string();
}

namespace {

// A missing column and a stored null cell both give a null pointer, which makes them equal for
// filters, sorting and reads. The pointer leads into the row and is good only while that row stays
// in place.
const Cell* CellOf(const Row& row, const char* column) {
  auto it = row.find(column);
  return it == row.end() || it->second.kind == Cell::Kind::kNull ? nullptr : &it->second;
}

// Leaves *value alone when the cell is no number. Large integers lose digits as doubles, which is
// why Matches compares two integers without coming here.
bool Numeric(const Cell& c, double* value) {
  if (c.kind == Cell::Kind::kInt)
    *value = static_cast<double>(c.i);
  else if (c.kind == Cell::Kind::kReal)
    *value = c.d;
  else
    return false;
  return true;
}

struct Clause {
  std::string column;
  int32_t code = 0;
  // False for tests without an operand and for a null text; QXDB_EQUALS then matches no row.
  bool hasValue = false;
  Cell value;
};

// Tests one clause on one row. Types are not converted between text and numbers: the text "5" does
// not equal the integer 5.
bool Matches(const Clause& clause, const Row& row) {
  const Cell* cell = CellOf(row, clause.column.c_str());
  switch (clause.code) {
    case QXDB_HAS_VALUE:
      return cell != nullptr;
    case QXDB_HAS_NO_VALUE:
      return cell == nullptr;
    case QXDB_EQUALS: {
      if (!cell || !clause.hasValue) return false;
      if (clause.value.kind == Cell::Kind::kText) {
        return cell->kind == Cell::Kind::kText && cell->s == clause.value.s;
      }
      // Compared as integers to stay exact: as doubles, 9007199254740992 and 9007199254740993
      // would count as equal.
      if (cell->kind == Cell::Kind::kInt && clause.value.kind == Cell::Kind::kInt) {
        return cell->i == clause.value.i;
      }
      // At least one side is a real here, or the types do not fit: integer 3 equals real 3.0,
      // while a text cell fails Numeric and so does not match.
      double a = 0, b = 0;
      return Numeric(*cell, &a) && Numeric(clause.value, &b) && a == b;
    }
    case QXDB_TEXT_DIFFERS:
      // A row without the text does not count as different: it needs a text cell of its own to
      // match.
      return cell && cell->kind == Cell::Kind::kText && clause.value.kind == Cell::Kind::kText &&
             cell->s != clause.value.s;
  }
  return false;
}

bool KnownCode(int32_t code) {
  return code == QXDB_EQUALS || code == QXDB_HAS_VALUE || code == QXDB_HAS_NO_VALUE ||
         code == QXDB_TEXT_DIFFERS;
}

// Condition and filter: one object, every clause must hold.
class Condition final : public ComObject<IQXDBFilter> {
 public:
  Condition() : ComObject("Win32Condition") {}
  std::vector<Clause> clauses;
  bool valid = true;  // false after a refused term: matches nothing

  // A condition without clauses matches every row, whereas a refused one matches none. That
  // difference matters most in Delete, where the first empties the table and the second removes
  // nothing.
  bool MatchesRow(const Row& row) const {
    if (!valid) return false;
    for (const auto& clause : clauses) {
      if (!Matches(clause, row)) return false;
    }
    return true;
  }

  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  // The Where calls do not start the condition over: their clauses pile up with the joined ones,
  // so a second Where narrows the result just as a Join does.
  HRESULT QXCALL WhereDouble(const char* column, int32_t code, double value) override {
    return Add(column, code, Cell::Real(value), true);
  }
  HRESULT QXCALL WhereInt64(const char* column, int32_t code, int64_t value) override {
    return Add(column, code, Cell::Int(value), true);
  }
  HRESULT QXCALL WhereTest(const char* column, int32_t code) override {
    return Add(column, code, Cell(), false);
  }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved12() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved13() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved14() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved15() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved16() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved17() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL JoinText(uint32_t conjunction, const char* column, int32_t code,
                          const char* text) override {
    // The clauses form a flat list that must hold as a whole, so no other conjunction can be
    // expressed.
    if (conjunction != QXDB_AND) return Refuse();
    Cell value;
    value.kind = Cell::Kind::kText;
    // Built by hand because Cell::Text would turn "" into a null cell, and the clause would lose
    // its text type. A null text is stored as "" but marked as having no value.
    value.s = text ? text : "";
    return Add(column, code, value, text != nullptr);
  }
  HRESULT QXCALL Reserved19() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL JoinDouble(uint32_t conjunction, const char* column, int32_t code,
                            double value) override {
    if (conjunction != QXDB_AND) return Refuse();
    return Add(column, code, Cell::Real(value), true);
  }
  HRESULT QXCALL Reserved21() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL JoinTest(uint32_t conjunction, const char* column, int32_t code) override {
    if (conjunction != QXDB_AND) return Refuse();
    return Add(column, code, Cell(), false);
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    // The same pointer answers all three ids, so the object has one identity whichever interface
    // is asked for.
    if (iid == IUnknown::iid || iid == IQXDBCondition::iid || iid == IQXDBFilter::iid) {
      return static_cast<IQXDBFilter*>(this);
    }
    return nullptr;
  }

 private:
  // The refusal sticks: later good terms are still added, but valid never returns to true. A
  // caller that ignores the error code gets no rows instead of too many.
  HRESULT Refuse() {
    valid = false;
    return QX_E_INVALIDARG;
  }
  HRESULT Add(const char* column, int32_t code, Cell value, bool hasValue) {
    if (!column || !*column || !KnownCode(code)) return Refuse();
    Clause clause;
    clause.column = column;
    clause.code = code;
    clause.hasValue = hasValue;
    clause.value = value;
    clauses.push_back(clause);
    return QX_S_OK;
  }
};

// Gives a borrowed pointer: the reference from QueryInterface is released before returning, so the
// result lives only as long as the caller's own reference. Null means a null argument or a filter
// of another class; table methods check for a null filter first, so to them a null result means
// refusal.
const Condition* ConditionOf(IUnknown* object) {
  // Only conditions made here are understood.
  if (!object) return nullptr;
  void* face = nullptr;
  if (QX_FAILED(object->QueryInterface(IQXDBFilter::iid, &face)) || !face) return nullptr;
  IQXDBFilter* filter = static_cast<IQXDBFilter*>(face);
  const Condition* condition = dynamic_cast<const Condition*>(filter);
  filter->Release();
  return condition;
}

class Sort final : public ComObject<IQXDBSortOrder> {
 public:
  Sort() : ComObject("Win32Sort") {}
  // The order of adding is the order of weight: a later key decides only between rows that are
  // equal in the earlier ones.
  std::vector<std::pair<std::string, bool>> keys;  // column, largest first

  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL AddSortColumn(const char* column, int32_t direction) override {
    if (!column || !*column) return QX_E_INVALIDARG;
    // Any direction other than QXDB_SORT_DESCENDING sorts smallest first.
    keys.emplace_back(column, direction == QXDB_SORT_DESCENDING);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXDBSortOrder::iid)
      return static_cast<IQXDBSortOrder*>(this);
    return nullptr;
  }
};

// Owns a copy of its row, so later updates and deletes in the table, or the end of the result set,
// do not touch it.
class RowObject final : public ComObject<IQXDBRow> {
 public:
  explicit RowObject(Row row) : ComObject("Win32Row"), row_(std::move(row)) {}
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetInt64(const char* column, int64_t* value) override {
    const Cell* cell = column ? CellOf(row_, column) : nullptr;
    if (!value || !cell) return QX_E_FAIL;
    // A real is cut toward zero: 2.9 gives 2 and -2.9 gives -2. Text is not parsed but fails.
    if (cell->kind == Cell::Kind::kInt)
      *value = cell->i;
    else if (cell->kind == Cell::Kind::kReal)
      *value = static_cast<int64_t>(cell->d);
    else
      return QX_E_FAIL;
    return QX_S_OK;
  }
  HRESULT QXCALL GetDouble(const char* column, double* value) override {
    const Cell* cell = column ? CellOf(row_, column) : nullptr;
    if (!value || !cell || !Numeric(*cell, value)) return QX_E_FAIL;
    return QX_S_OK;
  }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  // Unlike the number reads, a missing or non-text column is a success with a null *text. The text
  // belongs to this row object, whose cells never change, and must not be used after the object is
  // gone.
  HRESULT QXCALL GetText(const char* column, const char** text) override {
    if (!text) return QX_E_POINTER;
    const Cell* cell = column ? CellOf(row_, column) : nullptr;
    *text = cell && cell->kind == Cell::Kind::kText ? cell->s.c_str() : nullptr;
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXDBRow*>(this) : nullptr;
  }

 private:
  Row row_;
};

// A forward-only cursor over copied rows: next_ is the index of the row to hand out next and
// equals the size at the end.
class ResultSet final : public ComObject<IQXDBResultSet> {
 public:
  explicit ResultSet(std::vector<Row> rows) : ComObject("Win32ResultSet"), rows_(std::move(rows)) {}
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
    // Reading past the end fails with *row already null and leaves next_ where it is, so repeated
    // calls fail alike.
    if (next_ >= rows_.size()) return QX_E_FAIL;
    *row = NewObject<RowObject>(rows_[next_++]);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXDBResultSet*>(this) : nullptr;
  }

 private:
  std::vector<Row> rows_;
  size_t next_ = 0;
};

// Turns a value list into a row. Later entries of the same name overwrite earlier ones, and
// booleans are stored as integers, so integer filters find them.
bool ReadValues(IQXDBValues* values, Row* out) {
  auto map = devhost::ValueMap::From(values);
  if (!map) return false;
  for (const auto& entry : map->Entries()) {
    switch (entry.type) {
      case devhost::ValueMap::Type::kInt64:
      case devhost::ValueMap::Type::kBool:
        (*out)[entry.name] = Cell::Int(entry.i);
        break;
      case devhost::ValueMap::Type::kDouble:
        (*out)[entry.name] = Cell::Real(entry.d);
        break;
      case devhost::ValueMap::Type::kText:
        (*out)[entry.name] = Cell::Text(entry.text);
        break;
      // The null is stored instead of skipped, so that Update can clear a column that had a value.
      case devhost::ValueMap::Type::kNull:
        (*out)[entry.name] = Cell();
        break;
    }
  }
  return true;
}

// Callers may rely on the sign alone, since the text comparison can return any size of number.
int Compare(const Cell* a, const Cell* b) {
  // With only a set this is 1 - 0 = 1, with only b set 0 - 1 = -1, with neither 0. In a descending
  // sort the rows without a value therefore come last.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);  // no value sorts lowest
  double x = 0, y = 0;
  if (Numeric(*a, &x) && Numeric(*b, &y)) return x < y ? -1 : (x > y ? 1 : 0);
  // A number made by Cell::Int or Cell::Real has an empty s, so beside a text it compares as ""
  // and sorts before it.
  return a->s.compare(b->s);
}

class Table final : public ComObject<IQXDBTable> {
 public:
  explicit Table(std::shared_ptr<TableData> data)
      : ComObject("Win32Table"), data_(std::move(data)) {}

  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  // A replacing insert drops the old row whole: columns that the new values do not name are lost,
  // and the new row stands at the end of the table. Update is the call that merges.
  HRESULT QXCALL Insert(IQXDBValues* values, void*, int32_t mode) override {
    Row row;
    if (!ReadValues(values, &row)) return QX_E_INVALIDARG;
    if (mode == QXDB_INSERT_REPLACE && !data_->key.empty()) {
      auto sameKey = [&](const Row& other) {
        for (const auto& column : data_->key) {
          const Cell* a = CellOf(row, column.c_str());
          const Cell* b = CellOf(other, column.c_str());
          // A key column without a value matches nothing, not even another missing value, so such
          // a row is added beside the existing ones.
          if (!a || !b || Compare(a, b) != 0) return false;
        }
        return true;
      };
      auto& rows = data_->rows;
      // Must come before the push_back: the new row has its own key and would be erased with the
      // old ones.
      rows.erase(std::remove_if(rows.begin(), rows.end(), sameKey), rows.end());
    }
    data_->rows.push_back(row);
    return QX_S_OK;
  }
  // A null filter selects every row. Without a sort order, the rows keep the order in which the
  // table holds them.
  HRESULT QXCALL Select(IQXDBResultSet** result, IQXDBFilter* filter,
                        IQXDBSortOrder* sortOrder) override {
    if (!result) return QX_E_POINTER;
    *result = nullptr;
    const Condition* condition = filter ? ConditionOf(filter) : nullptr;
    // A filter that can't be read is an error, because going on with a null condition would select
    // everything.
    if (filter && !condition) return QX_E_INVALIDARG;
    std::vector<Row> rows;
    for (const auto& row : data_->rows) {
      if (!condition || condition->MatchesRow(row)) rows.push_back(row);
    }
    if (sortOrder) {
      const Sort* sort = dynamic_cast<const Sort*>(sortOrder);
      if (!sort) return QX_E_INVALIDARG;
      // Works on the copies, so the table's own order stays. The first key that differs decides:
      // with a number descending, then a name ascending, (5, b), (7, c), (5, a) becomes (7, c),
      // (5, a), (5, b). Rows equal in every key keep their table order.
      std::stable_sort(rows.begin(), rows.end(), [sort](const Row& a, const Row& b) {
        for (const auto& [column, largestFirst] : sort->keys) {
          int c = Compare(CellOf(a, column.c_str()), CellOf(b, column.c_str()));
          if (c != 0) return largestFirst ? c > 0 : c < 0;
        }
        // Equal rows must give false both ways, or the comparison would not be the strict ordering
        // std::stable_sort needs.
        return false;
      });
    }
    *result = NewObject<ResultSet>(std::move(rows));
    return QX_S_OK;
  }
  // Gives the first match in table order. No match is also a success, so the caller has to test
  // *row, not just the result code.
  HRESULT QXCALL SelectFirst(IQXDBRow** row, IQXDBFilter* filter) override {
    if (!row) return QX_E_POINTER;
    *row = nullptr;
    const Condition* condition = filter ? ConditionOf(filter) : nullptr;
    if (filter && !condition) return QX_E_INVALIDARG;
    for (const auto& candidate : data_->rows) {
      if (!condition || condition->MatchesRow(candidate)) {
        *row = NewObject<RowObject>(candidate);
        return QX_S_OK;
      }
    }
    return QX_S_OK;
  }
  HRESULT QXCALL Update(IQXDBValues* values, IQXDBFilter* filter) override {
    Row changes;
    if (!ReadValues(values, &changes)) return QX_E_INVALIDARG;
    const Condition* condition = filter ? ConditionOf(filter) : nullptr;
    if (filter && !condition) return QX_E_INVALIDARG;
    // Changes rows in place and leaves unnamed columns alone. Each row is tested before its own
    // changes, so an update may alter the very column it filters on. Keys are not checked: two
    // rows can end up with the same one.
    for (auto& row : data_->rows) {
      if (condition && !condition->MatchesRow(row)) continue;
      for (const auto& [column, cell] : changes) row[column] = cell;
    }
    return QX_S_OK;
  }
  // A null filter removes every row.
  HRESULT QXCALL Delete(IQXDBFilter* filter) override {
    const Condition* condition = filter ? ConditionOf(filter) : nullptr;
    if (filter && !condition) return QX_E_INVALIDARG;
    auto& rows = data_->rows;
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [condition](const Row& row) {
                                return !condition || condition->MatchesRow(row);
                              }),
               rows.end());
    return QX_S_OK;
  }
  // Takes the first matching row whose column holds an integer; matching rows with a null, real or
  // text cell there are passed over. As success does not tell whether a row was found, the caller
  // should set *value to a default first.
  HRESULT QXCALL SelectInt64(int64_t* value, const char* column, IQXDBCondition* filter) override {
    if (!value || !column) return QX_E_POINTER;
    const Condition* condition = filter ? ConditionOf(filter) : nullptr;
    if (filter && !condition) return QX_E_INVALIDARG;
    for (const auto& row : data_->rows) {
      if (condition && !condition->MatchesRow(row)) continue;
      const Cell* cell = CellOf(row, column);
      if (cell && cell->kind == Cell::Kind::kInt) {
        *value = cell->i;
        return QX_S_OK;
      }
    }
    return QX_S_OK;  // no match: the value stays as it is
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXDBTable*>(this) : nullptr;
  }

 private:
  std::shared_ptr<TableData> data_;
};

class Library final : public ComObject<IQXMediaLibrary> {
 public:
  explicit Library(std::shared_ptr<LibraryData> data)
      : ComObject("Win32Library"), data_(std::move(data)) {}
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetId(int64_t* id) override {
    if (!id) return QX_E_POINTER;
    *id = data_->id;
    return QX_S_OK;
  }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  // Each call makes a new table object on the same shared data, which stays alive as long as any
  // such object does. A null name is treated like an unknown one.
  HRESULT QXCALL GetTable(const char* name, IQXDBTable** table) override {
    if (!table) return QX_E_POINTER;
    *table = nullptr;
    auto it = name ? data_->tables.find(name) : data_->tables.end();
    if (it == data_->tables.end()) return QX_E_FAIL;
    *table = NewObject<Table>(it->second);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaLibrary*>(this) : nullptr;
  }

 private:
  std::shared_ptr<LibraryData> data_;
};

// Starts on the first library, so the loop is IsValid, GetCurrent, Next.
class Iterator final : public ComObject<IQXMediaLibraryIterator> {
 public:
  explicit Iterator(std::vector<std::shared_ptr<LibraryData>> libraries)
      : ComObject("Win32LibraryIterator"), libraries_(std::move(libraries)) {}
  int32_t QXCALL IsValid() override { return next_ < libraries_.size() ? 1 : 0; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Next() override {
    // Stops at the end, yet still reports success; IsValid is what ends a loop.
    if (next_ < libraries_.size()) ++next_;
    return QX_S_OK;
  }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL GetCurrent(IQXMediaLibrary** library) override {
    if (!library) return QX_E_POINTER;
    *library = next_ < libraries_.size() ? NewObject<Library>(libraries_[next_]) : nullptr;
    return *library ? QX_S_OK : QX_E_FAIL;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaLibraryIterator*>(this) : nullptr;
  }

 private:
  std::vector<std::shared_ptr<LibraryData>> libraries_;
  size_t next_ = 0;
};

class LibraryList final : public ComObject<IQXMediaLibraryList> {
 public:
  explicit LibraryList(std::vector<std::shared_ptr<LibraryData>> libraries)
      : ComObject("Win32LibraryList"), libraries_(std::move(libraries)) {}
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
  // The iterator copies the list of pointers, not the libraries: it has its own position, and
  // changes to table rows show through it.
  HRESULT QXCALL CreateIterator(IQXMediaLibraryIterator** iterator) override {
    if (!iterator) return QX_E_POINTER;
    *iterator = NewObject<Iterator>(libraries_);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaLibraryList*>(this) : nullptr;
  }

 private:
  std::vector<std::shared_ptr<LibraryData>> libraries_;
};

// Counts Initialize and Close in the store, where they can be read after this object is gone.
// Neither call gates the others: libraries open before the first and after the second.
class Database final : public ComObject<IQXMediaDatabase> {
 public:
  explicit Database(std::shared_ptr<MediaStore> store)
      : ComObject("Win32MediaDatabase"), store_(std::move(store)) {}
  HRESULT QXCALL Initialize(IUnknown* context) override {
    // A refused call is not counted.
    if (!context) return QX_E_INVALIDARG;
    ++store_->initializeCalls;
    return QX_S_OK;
  }
  HRESULT QXCALL Close() override {
    ++store_->closeCalls;
    return QX_S_OK;
  }
  HRESULT QXCALL OpenLibrary(int64_t id, IQXMediaLibrary** library) override {
    if (!library) return QX_E_POINTER;
    auto data = store_->Find(id);
    *library = data ? NewObject<Library>(data) : nullptr;
    return data ? QX_S_OK : QX_E_FAIL;
  }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  // The list is fixed at this moment: a library added to the store later appears only in a list
  // requested after that.
  HRESULT QXCALL GetLibraries(IQXMediaLibraryList** list) override {
    if (!list) return QX_E_POINTER;
    *list = NewObject<LibraryList>(store_->libraries);
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    return iid == IUnknown::iid ? static_cast<IQXMediaDatabase*>(this) : nullptr;
  }

 private:
  std::shared_ptr<MediaStore> store_;
};

}  // namespace

// The first entry captures the store by shared pointer, so it lives at least as long as that
// entry, and every database created through it works on the same data.
void RegisterMediaDatabase(devhost::ObjectFactory& factory, std::shared_ptr<MediaStore> store) {
  factory.Register(CLSID_QXMediaDatabase, [store](void** out) {
    *out = static_cast<IQXMediaDatabase*>(NewObject<Database>(store));
    return QX_S_OK;
  });
  // Conditions and sort orders are independent of the store; they meet its data when they are
  // passed to a table.
  factory.Register(CLSID_QXDBCondition, [](void** out) {
    *out = static_cast<IQXDBCondition*>(NewObject<Condition>());
    return QX_S_OK;
  });
  factory.Register(CLSID_QXDBSort, [](void** out) {
    *out = static_cast<IUnknown*>(static_cast<IQXDBSortOrder*>(NewObject<Sort>()));
    return QX_S_OK;
  });
}

}  // namespace win32host
