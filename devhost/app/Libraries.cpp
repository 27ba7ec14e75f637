// The libraries a command works on: --library, the ones in the store, the
// files the store could not open.
#include <algorithm>
#include <filesystem>

#include "devhost/app/App.h"
#include "devhost/mediadb/Library.h"

namespace wherewit_host {

// Settles which libraries a command works on. ParseLibraryOption leaves *only empty when the
// option is absent, and SelectLibraries takes an empty value as every id the store knows, while a
// given id must be one the store can find. LibrariesLeftOut then compares the file names in the
// directory with the loaded ids, to tell which libraries have a file but were not loaded.
bool ParseLibraryOption(const ParsedArgs& args, const char* command, std::optional<int64_t>* only) {
  const std::string* v = args.Value("--library");
  if (!v) return true;
  int64_t id = 0;
  if (!ParseInt64(*v, &id) || id < 0) {
    Error("%s: --library needs a library id (a whole number, 0 or more)", command);
    return false;
  }
  *only = id;
  return true;
}

bool SelectLibraries(devhost::mediadb::MediaStore& store, const std::string& mediaPath,
                     const char* command, const std::optional<int64_t>& only,
                     std::vector<int64_t>* ids) {
  if (!only) {
    *ids = store.LibraryIds();
    return true;
  }
  if (!store.Find(*only)) {
    Error("%s: %s has no library %lld", command, Printable(mediaPath).c_str(),
          static_cast<long long>(*only));
    return false;
  }
  *ids = {*only};
  return true;
}

std::vector<int64_t> LibrariesLeftOut(const std::string& mediaPath,
                                      const std::vector<int64_t>& loaded) {
  std::vector<int64_t> missing;
  std::error_code ec;
  // With the error_code forms a directory that cannot be read ends the loop instead of throwing;
  // the ids found until then are still returned.
  for (std::filesystem::directory_iterator it(mediaPath, ec), end; !ec && it != end;
       it.increment(ec)) {
    int64_t id = 0;
    if (devhost::mediadb::ParseLibraryFileName(it->path().filename().string(), &id) &&
        std::find(loaded.begin(), loaded.end(), id) == loaded.end())
      missing.push_back(id);
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

}  // namespace wherewit_host
