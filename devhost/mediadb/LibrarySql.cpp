// Checked query building: every name is checked against the table and
// quoted, every value is bound.
#include "devhost/mediadb/Library.h"

#include "devhost/mediadb/LibraryInternal.h"

namespace devhost {
namespace mediadb {

// The lookup goes by lower case and the name put into the SQL is the table's own spelling from
// info, so the caller's text never reaches a statement: "PLACE" and "place" yield the same quoted
// column. *quoted is set on success alone.
HRESULT Library::CheckColumn(const std::string& table, TableInfo* info, const std::string& column,
                             std::string* quoted) {
  if (!IsPlainIdentifier(column.c_str())) {
    // The malformed name itself is left out of the log line.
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

// Appends to *sql and joins the terms with AND; an empty list adds nothing, which selects every
// row. The binds point into where, so it must outlive their use, and they stand in the order of
// the question marks. After a failure *sql and *binds may hold half a condition and must be
// dropped.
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
      // With the value 'a', a row holding 'b' matches, while 'a', '' and NULL do not. Differing
      // from an empty value means having one, so that case needs no bind.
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

// On a missing table Existing hands back the reason through hr. The binds point into where, as in
// BuildWhere.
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
  // Zero or a negative limit means no limit.
  if (limit > 0) *sql += " LIMIT " + std::to_string(limit);
  return QX_S_OK;
}

// Gives the text with its question marks; the collected values are dropped.
HRESULT Library::SelectSql(const std::string& table, const std::vector<Clause>& where,
                           const std::vector<SortKey>& order, int limit, std::string* sql) {
  std::vector<const Value*> binds;
  return BuildSelect(table, where, order, limit, sql, &binds);
}

}  // namespace mediadb
}  // namespace devhost
