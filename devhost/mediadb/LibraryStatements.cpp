// Prepared statements by query shape, and the binding of their values.
#include "devhost/mediadb/Library.h"

#include "devhost/mediadb/LibraryInternal.h"

namespace devhost {
namespace mediadb {

namespace {

// Whether a term binds its value (the others are spelled out in the SQL).
bool TakesBind(const Clause& c) {
  // Must agree with BuildWhere on which terms write a question mark. If the two differed,
  // BindShape would give each later value to the wrong mark.
  if (c.code != 0 && c.code != 19) return false;
  if (!c.hasValue || c.value.kind == Value::Kind::Null) return false;
  return !(c.value.kind == Value::Kind::Text && c.value.s.empty());
}

}  // namespace

// n counts from 1, as SQLite numbers its parameters.
int BindOne(sqlite3_stmt* stmt, int n, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return sqlite3_bind_null(stmt, n);
    case Value::Kind::Int:
      return sqlite3_bind_int64(stmt, n, v.i);
    case Value::Kind::Real:
      return sqlite3_bind_double(stmt, n, v.d);
    case Value::Kind::Text:
      // Empty text is stored as NULL, in line with the one "none" state of the conditions.
      // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so v must stay alive and
      // unchanged until the statement has run.
      return v.s.empty() ? sqlite3_bind_null(stmt, n)
                         : sqlite3_bind_text(stmt, n, v.s.data(), static_cast<int>(v.s.size()),
                                             SQLITE_STATIC);
  }
  return SQLITE_MISUSE;
}

// Fixed width, so a code needs no separator after it.
void AppendInt(std::string* key, int64_t v) {
  key->append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Leaves a half-bound statement behind on failure; PrepareBound cleans it up.
HRESULT Library::Bind(sqlite3_stmt* stmt, const std::vector<const Value*>& binds) {
  for (size_t i = 0; i < binds.size(); ++i) {
    int rc = BindOne(stmt, static_cast<int>(i + 1), *binds[i]);
    if (rc != SQLITE_OK) return Fail(rc, "cannot bind a value");
  }
  return QX_S_OK;
}

// Numbers the values first and the conditions after them, because SET stands before WHERE. Two
// values and one bound term take the marks 1, 2 and 3; a term spelled out in the SQL takes no
// number.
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
  // The statement stays cached, so it must not keep pointers to the values of this call.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return Fail(rc, "cannot bind a value");
}

// The key holds what decides the SQL text and no values: "id = 5" and "id = 7" share one
// statement. An empty value gets 'n' instead of 'b', since BuildWhere writes other SQL for it. The
// control characters keep the lists of names apart.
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

// Looks up the key left by the last ShapeKey call; AddShape files the new statement under that
// same key, so key_ must not change in between.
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

// Returns a bound statement that has not been stepped, or null with the reason in *hr.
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

}  // namespace mediadb
}  // namespace devhost
