/*
 * Keeps the open libraries of one media path in a map ordered by id and routes the host's reads
 * and writes to them. Load and CreateLibrary both go through OpenFile, which adds a library to the
 * map only once it has opened. The host's writes go through Write, which settles who ends the
 * transaction and announces a change on success. CallbackEnded and Poll hand the group commit
 * window to the libraries; Poll also looks for outside commits and new files.
 */
#include "devhost/mediadb/MediaStore.h"

#include "devhost/mediadb/MediaObjects.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace devhost {
namespace mediadb {

namespace fs = std::filesystem;

// Cuts off prefix and suffix, parses the rest and prints it back to compare: "library-12.sqlite"
// gives 12, "library-012.sqlite" is refused. *id is written only on success.
bool ParseLibraryFileName(const std::string& name, int64_t* id) {
  const std::string prefix = "library-", suffix = ".sqlite";
  // Prefix and suffix take 8 + 7 = 15 characters, so a name must have at least 16. This also keeps
  // digits non-empty, which the read of digits[0] below relies on.
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // One leading minus is accepted, so "library--5.sqlite" is library -5; a minus alone is refused.
  size_t start = digits[0] == '-' ? 1 : 0;
  if (start == digits.size()) return false;
  for (size_t i = start; i < digits.size(); ++i)
    if (digits[i] < '0' || digits[i] > '9') return false;
  // strtoll reports overflow through errno but never clears it, so a stale ERANGE would refuse a
  // good name.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || *end) return false;
  // Only the canonical spelling names a library (no "007", no "-0").
  if (std::to_string(v) != digits) return false;
  *id = v;
  return true;
}

// inMemory_ reads the member, not the moved-from parameter, so mediaPath_ must stay declared
// before it. Nothing is opened here; that takes Load or CreateLibrary.
MediaStore::MediaStore(std::string mediaPath, LogFn log)
    : mediaPath_(std::move(mediaPath)),
      inMemory_(mediaPath_.empty() || mediaPath_ == ":memory:"),
      log_(std::move(log)) {}

// The libraries are still open here. They log through this store, so log_ must stay declared
// before libraries_ to outlive them.
MediaStore::~MediaStore() {
  CommitAll();
}

void MediaStore::Log(const std::string& line) const {
  if (log_)
    log_(line);
  else
    MediaDbLog(line);
}

std::string MediaStore::LibraryPath(int64_t id) const {
  if (inMemory_) return "";
  return (fs::path(mediaPath_) / ("library-" + std::to_string(id) + ".sqlite")).string();
}

// Does not replay libraries that are already open; AnnounceAll does that.
void MediaStore::SetAnnouncer(Announcer announcer) {
  announcer_ = std::move(announcer);
}
void MediaStore::ClearAnnouncer() {
  announcer_ = Announcer();
}

void MediaStore::AnnounceAll() {
  if (announcer_.initialized) announcer_.initialized();
  if (!announcer_.libraryAdded) return;
  for (const auto& entry : libraries_) announcer_.libraryAdded(entry.first);
}

// The commit must come before the map is cleared, since CommitAll walks the map. Afterwards Find
// gives null for each id until a library is opened again.
void MediaStore::Shutdown() {
  CommitAll();
  libraries_.clear();
  ClearAnnouncer();
}

// The map owns the library, so the returned pointer is valid until Shutdown or destruction.
// Callers first check that the id is not open, because the assignment would destroy a library
// already held under it. On failure the map is unchanged and *hr holds the code.
Library* MediaStore::OpenFile(int64_t id, bool create, HRESULT* hr) {
  auto lib = std::make_unique<Library>(id, LibraryPath(id),
                                       [this](const std::string& line) { Log(line); });
  *hr = lib->Open();
  if (QX_SUCCEEDED(*hr) && create) *hr = lib->CreateSchema();
  if (QX_FAILED(*hr)) return nullptr;
  Library* raw = lib.get();
  libraries_[id] = std::move(lib);
  return raw;
}

HRESULT MediaStore::Load() {
  if (inMemory_) return QX_S_OK;
  std::error_code ec;
  fs::create_directories(mediaPath_, ec);
  if (ec) {
    Log("cannot create the media directory " + mediaPath_ + ": " + ec.message());
    return QX_E_FAIL;
  }
  fs::directory_iterator it(mediaPath_, ec), end;
  if (ec) {
    Log("cannot list the media directory " + mediaPath_ + ": " + ec.message());
    return QX_E_FAIL;
  }
  // Ids are collected first and opened after the listing, because opening a WAL database can
  // create files in the directory being walked.
  std::vector<int64_t> found;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    int64_t id;
    std::string name = it->path().filename().string();
    if (!ParseLibraryFileName(name, &id) || libraries_.count(id)) continue;
    // Poll calls Load again and again; without this check a bad file would be retried and logged
    // each time.
    if (refused_.count(name)) continue;
    found.push_back(id);
  }
  for (int64_t id : found) {
    HRESULT hr;
    if (!OpenFile(id, false, &hr)) {
      refused_[fs::path(LibraryPath(id)).filename().string()] = true;
      Log("library " + std::to_string(id) + " left out");
      continue;
    }
    if (announcer_.libraryAdded) announcer_.libraryAdded(id);
  }
  return QX_S_OK;
}

HRESULT MediaStore::CreateLibrary(int64_t id) {
  if (libraries_.count(id)) return QX_S_FALSE;
  if (!inMemory_) {
    std::error_code ec;
    fs::create_directories(mediaPath_, ec);
  }
  HRESULT hr;
  if (!OpenFile(id, true, &hr)) return hr;
  // The file opened after all, so a later Load, for example after Shutdown, may pick it up again.
  refused_.erase(fs::path(LibraryPath(id)).filename().string());
  if (announcer_.libraryAdded) announcer_.libraryAdded(id);
  return QX_S_OK;
}

Library* MediaStore::Find(int64_t id) {
  auto it = libraries_.find(id);
  return it == libraries_.end() ? nullptr : it->second.get();
}

std::vector<int64_t> MediaStore::LibraryIds() const {
  std::vector<int64_t> ids;
  for (const auto& entry : libraries_) ids.push_back(entry.first);
  return ids;
}

void MediaStore::Changed(int64_t id) {
  if (announcer_.libraryChanged) announcer_.libraryChanged(id);
}

HRESULT MediaStore::Write(int64_t library, const std::function<HRESULT(Library&)>& writes) {
  Library* lib = Find(library);
  if (!lib) {
    Log("no library " + std::to_string(library));
    return QX_E_INVALIDARG;
  }
  // Joins the callback's transaction when one is open; commits itself
  // otherwise, so the writes land completely or not at all. A group of
  // earlier callbacks' writes waiting for its commit is committed first.
  if (lib->inTransaction() && !lib->wroteThisCallback()) lib->Commit();
  // Must be read after the commit above and before BeginWrite, or it would not tell an own
  // transaction from a joined one.
  bool own = !lib->inTransaction();
  HRESULT hr = lib->BeginWrite();
  if (QX_SUCCEEDED(hr)) hr = writes(*lib);
  // A joined transaction also holds the callback's earlier writes, which a rollback here would
  // discard, so it is left to the callback's end.
  if (own) {
    if (QX_SUCCEEDED(hr))
      hr = lib->Commit();
    else
      lib->Rollback();
  }
  // hr includes the result of an own commit, so a failed commit announces nothing.
  if (QX_SUCCEEDED(hr)) Changed(library);
  return hr;
}

HRESULT MediaStore::AddFiles(int64_t library, const std::vector<FileRecord>& files) {
  return Write(library, [&files](Library& lib) {
    for (const FileRecord& f : files) {
      // A missing coordinate is stored as NULL, which keeps it distinct from a real 0.0.
      std::vector<ColumnValue> values = {
          {"asset_id", Value::Int(f.assetId)},
          {"path", Value::Text(f.path)},
          {"lat", f.lat ? Value::Real(*f.lat) : Value::Null()},
          {"long", f.lon ? Value::Real(*f.lon) : Value::Null()},
          {"create_date", Value::Int(f.createDate)},
      };
      HRESULT hr = lib.Insert("files", values, 0);
      if (QX_FAILED(hr)) return hr;
    }
    return QX_S_OK;
  });
}

std::optional<FileState> MediaStore::ReadFile(int64_t library, int64_t assetId) {
  Library* lib = Find(library);
  if (!lib) return std::nullopt;
  std::vector<RowData> rows;
  Clause c;
  c.column = "asset_id";
  c.hasValue = true;
  c.value = Value::Int(assetId);
  // The sort on id with a limit of 1 fixes which row is chosen when several share the asset id.
  if (QX_FAILED(lib->Select("files", {c}, {{"id", false}}, 1, &rows)) || rows.empty())
    return std::nullopt;
  FileState state;
  // A missing column, a value that is not text and an empty text all read as none.
  auto text = [&](const char* col) -> std::optional<std::string> {
    int i = rows[0].Find(col);
    if (i < 0 || rows[0].cells[i].kind != Value::Kind::Text || rows[0].cells[i].s.empty())
      return std::nullopt;
    return rows[0].cells[i].s;
  };
  state.status = text("wherewit_status");
  state.place = text("place");
  state.placeData = text("place_data");
  return state;
}

HRESULT MediaStore::SetCloudUser(int64_t library, const CloudUser& user) {
  // Delete and insert share one transaction, so if the insert fails in an own transaction, the
  // rollback brings the old rows back.
  return Write(library, [&user](Library& lib) {
    HRESULT hr = lib.Delete("cloud_user", {});
    if (QX_FAILED(hr)) return hr;
    return lib.Insert("cloud_user",
                      {{"connected", Value::Int(user.connected)},
                       {"place_cache_precision", Value::Int(user.placeCachePrecision)},
                       {"place_cache_duration", Value::Int(user.placeCacheDuration)}},
                      0);
  });
}

std::map<std::string, int64_t> MediaStore::CountByStatus(int64_t library) {
  std::map<std::string, int64_t> counts;
  Library* lib = Find(library);
  if (!lib || !lib->handle()) return counts;
  sqlite3_stmt* raw = nullptr;
  const char* sql = "SELECT wherewit_status, count(*) FROM files GROUP BY 1";
  if (sqlite3_prepare_v2(lib->handle(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    Log("cannot count files of library " + std::to_string(library) + ": " +
        sqlite3_errmsg(lib->handle()));
    sqlite3_finalize(raw);
    return counts;
  }
  StmtPtr s(raw);
  while (sqlite3_step(raw) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(raw, 0);
    // NULL and empty statuses are separate SQL groups but share the key "", hence the addition: 3
    // NULL rows and 2 empty ones give 5.
    counts[t ? reinterpret_cast<const char*>(t) : ""] += sqlite3_column_int64(raw, 1);
  }
  return counts;
}

FileCounts MediaStore::LiveFileCounts(int64_t library) {
  Library* lib = Find(library);
  if (!lib) {
    FileCounts none;
    none.hasFiles = false;
    return none;
  }
  return lib->LiveFileCounts();
}

// Commits nothing itself; the new limits apply from the next CallbackEnded or Poll.
void MediaStore::SetGroupCommit(uint64_t windowMs, uint32_t maxCallbacks) {
  windowMs_ = windowMs;
  maxCallbacks_ = maxCallbacks;
}

void MediaStore::SetClock(std::function<uint64_t()> nowMs) {
  clock_ = std::move(nowMs);
}

uint64_t MediaStore::Now() const {
  if (clock_) return clock_();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void MediaStore::SetCallbackProbe(std::function<bool()> running) {
  inCallback_ = std::move(running);
}

void MediaStore::CallbackEnded() {
  // With window 0 the clock is not read. One reading serves all libraries, so they are judged
  // against the same time.
  const uint64_t now = windowMs_ ? Now() : 0;
  for (auto& entry : libraries_) entry.second->EndCallback(now, windowMs_, maxCallbacks_);
}

void MediaStore::CommitAll() {
  for (auto& entry : libraries_)
    if (entry.second->inTransaction()) entry.second->Commit();
}

void MediaStore::Poll() {
  const uint64_t now = windowMs_ ? Now() : 0;
  for (auto& entry : libraries_) entry.second->CommitDue(now, windowMs_);
  for (auto& entry : libraries_)
    if (entry.second->PollDataVersion()) Changed(entry.first);
  // Runs last, so a library found now is announced as added without also being checked for changes
  // in the same poll.
  if (!inMemory_) Load();
}

}  // namespace mediadb
}  // namespace devhost
