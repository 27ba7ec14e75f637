// The library's schema: the tables this host creates, and what it knows of
// the tables and columns a library has (forgotten when the schema may have
// changed).
#include "devhost/mediadb/Library.h"

#include <cctype>

#include "devhost/mediadb/LibraryInternal.h"

namespace devhost {
namespace mediadb {

namespace {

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
    // wherewit-host set-place finds a photo by the path it was imported from.
    "CREATE INDEX IF NOT EXISTS files_path ON files(path);"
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

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

HRESULT Library::CreateSchema() {
  std::string error;
  int rc = conn_.Exec(kSchema, &error);
  ForgetSchema();
  if (rc != SQLITE_OK) return Fail(rc, "cannot create the tables: " + error);
  return QX_S_OK;
}

void Library::ForgetSchema() {
  tables_.clear();
  shapes_.clear();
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

}  // namespace mediadb
}  // namespace devhost
