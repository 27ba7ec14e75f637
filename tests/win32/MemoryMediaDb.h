// A small media database in memory for the Win32 test host: libraries of
// tables of rows, behind the host's media-database interfaces, with the
// development host's conventions (docs/host-interfaces.md): an empty text is no value;
// code 19 holds for a text that differs from the given one (a column
// without value matches no comparison); sort direction 1 delivers the
// largest value first; insert mode 2 replaces the row with the same key.
// "files" and "file_info" are two names of one row set per library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"

namespace devhost {
class ObjectFactory;
}

namespace win32host {

struct Cell {
  enum class Kind { kNull, kInt, kReal, kText };
  Kind kind = Kind::kNull;
  int64_t i = 0;
  double d = 0;
  std::string s;

  static Cell Int(int64_t v);
  static Cell Real(double v);
  static Cell Text(const std::string& v);  // "" becomes no value
};

using Row = std::map<std::string, Cell>;

struct TableData {
  std::vector<std::string> key;  // columns an insert in mode 2 matches on
  std::vector<Row> rows;
};

struct LibraryData {
  int64_t id = 0;
  std::map<std::string, std::shared_ptr<TableData>> tables;
};

struct MediaStore {
  std::vector<std::shared_ptr<LibraryData>> libraries;
  int initializeCalls = 0;
  int closeCalls = 0;

  // A library with the four tables (files and file_info share their rows).
  std::shared_ptr<LibraryData> AddLibrary(int64_t id);
  std::shared_ptr<LibraryData> Find(int64_t id) const;
};

// Text of a row's column ("" for none or another kind).
std::string TextOf(const Row& row, const std::string& column);

// Registers the database, condition and sort classes with the factory; every
// database object made there works on store.
void RegisterMediaDatabase(devhost::ObjectFactory& factory, std::shared_ptr<MediaStore> store);

}  // namespace win32host
