// What the files of Library share among themselves: not part of its
// interface.
#pragma once

#include <cstdint>
#include <string>

#include "devhost/mediadb/Library.h"

namespace devhost {
namespace mediadb {

// The text in lower case (ASCII): table and column names are compared so.
std::string Lower(const std::string& s);

// Binds one value at position n (an empty text as NULL, as everywhere here).
int BindOne(sqlite3_stmt* stmt, int n, const Value& v);

// Appends the bytes of v to a shape key.
void AppendInt(std::string* key, int64_t v);

// The live counts (LibraryCounts.cpp); complete here for the library's
// constructor and destructor.
struct Library::Counting {
  FileCounts counts;
  bool stale = true;
  bool live = false;  // triggers in place
  int64_t version = -1;
};

}  // namespace mediadb
}  // namespace devhost
