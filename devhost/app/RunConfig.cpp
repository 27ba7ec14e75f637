// wherewit-host run: the --config file's properties, applied at the start
// and again whenever the file changes while the plug-in runs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "devhost/app/Run.h"

namespace wherewit_host {
namespace run {

// Brings the entries of a properties file into the registry, once at the start and again after
// each change noticed by polling. A check compares file stamps first, and reads and parses only
// when they differ. Parsed entries then go through the same apply step as at the start, which
// writes just the differences. An entry deleted from the file keeps its last value in the
// registry, since only listed entries are visited.
FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

void ApplyConfig(devhost::PropertyRegistry& registry, const std::vector<ConfigEntry>& entries,
                 const std::vector<std::string>& skip, bool verbose) {
  for (const ConfigEntry& e : entries) {
    if (std::find(skip.begin(), skip.end(), e.name) != skip.end()) continue;
    devhost::PropertyInfo info;
    const bool known = registry.Lookup(e.name, &info);
    if (e.isInteger) {
      if (known && info.type == devhost::PropertyType::kInteger && info.integer == e.integer)
        continue;
      // A value of the other type is deleted before the new one is set under that name.
      if (known && info.type != devhost::PropertyType::kInteger) registry.Delete(e.name);
      registry.SetInteger(e.name, e.integer);
      if (verbose)
        std::fprintf(stderr, "wherewit-host: config: %s = %u\n", e.name.c_str(), e.integer);
    } else {
      if (known && info.type == devhost::PropertyType::kString && info.text == e.text) continue;
      if (known && info.type != devhost::PropertyType::kString) registry.Delete(e.name);
      registry.SetString(e.name, e.text);
      if (verbose)
        std::fprintf(stderr, "wherewit-host: config: %s = \"%s\"\n", e.name.c_str(),
                     Printable(e.text).c_str());
      // RunCommand checks the starting URL itself, so this covers a change to one already set.
      if (e.name == kServerUrlProperty && known) CheckServerUrl(e.text);
    }
  }
}

// The skip list is held by reference, as is the registry, so both must outlive the watch.
ConfigWatch::ConfigWatch(const std::string& path, FileStamp stamp,
                         devhost::PropertyRegistry& registry, const std::vector<std::string>& skip,
                         bool verbose)
    : path_(path), stamp_(stamp), registry_(registry), skip_(skip), verbose_(verbose) {}

void ConfigWatch::Check(uint64_t now) {
  if (now - lastCheck_ < 300) return;
  lastCheck_ = now;
  FileStamp stamp = StampOf(path_);
  if (stamp == stamp_) return;
  // Stored before the read, so a malformed file is warned about once rather than at every check,
  // and a write during the read shows up as another change.
  stamp_ = stamp;
  // Replaced by rename, or removed: keep the last values.
  if (!stamp.exists) return;
  std::string text;
  std::string error;
  std::vector<ConfigEntry> fresh;
  if (!ReadWholeFile(path_, &text, &error) || !ParseConfigText(text, &fresh, &error)) {
    Warn("--config %s: %s; keeping the previous values", Printable(path_).c_str(), error.c_str());
    return;
  }
  ApplyConfig(registry_, fresh, skip_, verbose_);
}

}  // namespace run
}  // namespace wherewit_host
