// The development host's media database: the libraries of one media path,
// the C++ API the host program and tests use (import, status, settings), and
// the change tracking behind the "DBLibraries" announcements.
//
// Storage: the media path is a directory; library <id> is the SQLite file
// "library-<id>.sqlite" in it (WAL mode). An empty media path or ":memory:"
// keeps every library in a private in-memory database instead.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devhost/mediadb/Library.h"

namespace devhost {
namespace mediadb {

// One file as the host imports it.
struct FileRecord {
  int64_t assetId = 0;
  std::string path;
  std::optional<double> lat;  // none: the file carries no coordinates
  std::optional<double> lon;
  int64_t createDate = 0;
};

// What the plug-in wrote for a file (none: the column is empty).
struct FileState {
  std::optional<std::string> status;  // "wherewit_status"
  std::optional<std::string> place;
  std::optional<std::string> placeData;
};

// The "cloud_user" row of a library (0 stands for "not set").
struct CloudUser {
  int64_t connected = 1;
  int64_t placeCachePrecision = 0;
  int64_t placeCacheDuration = 0;
};

class MediaStore {
 public:
  // Told about a library that appeared and about content changes that the
  // plug-in did not make itself (another process, the host's own imports).
  struct Announcer {
    std::function<void(int64_t id)> libraryAdded;
    std::function<void(int64_t id)> libraryChanged;
    // Told first whenever AnnounceAll runs (a database object was initialised).
    std::function<void()> initialized;
  };

  explicit MediaStore(std::string mediaPath, LogFn log = nullptr);
  ~MediaStore();
  MediaStore(const MediaStore&) = delete;
  MediaStore& operator=(const MediaStore&) = delete;

  bool inMemory() const { return inMemory_; }
  const std::string& mediaPath() const { return mediaPath_; }
  // The file of library id ("" in memory).
  std::string LibraryPath(int64_t id) const;

  // Opens every library file found in the media directory (creating the
  // directory when it is missing). A file that cannot be opened is logged
  // and left out. Safe to call again: known libraries stay as they are.
  HRESULT Load();

  void SetAnnouncer(Announcer announcer);
  void ClearAnnouncer();
  // Tells the announcer about every open library (again).
  void AnnounceAll();
  // Commits, closes every library and drops the announcer; objects still
  // held by a plug-in then fail with a code.
  void Shutdown();

  // --- C++ API -----------------------------------------------------------
  // Creates library id with its tables (S_FALSE when it exists already).
  HRESULT CreateLibrary(int64_t id);
  // The open library, or null.
  Library* Find(int64_t id);
  std::vector<int64_t> LibraryIds() const;

  // Imports files (one transaction); the library's ModTime changes once.
  HRESULT AddFiles(int64_t library, const std::vector<FileRecord>& files);
  HRESULT AddFile(int64_t library, const FileRecord& file) { return AddFiles(library, {file}); }
  // The first record with the asset id; none when there is no such file.
  std::optional<FileState> ReadFile(int64_t library, int64_t assetId);
  // Replaces the library's "cloud_user" rows with this one.
  HRESULT SetCloudUser(int64_t library, const CloudUser& user);
  // Number of files per status ("" counts the files without one).
  std::map<std::string, int64_t> CountByStatus(int64_t library);
  // The library's file counts, kept up to date as this host writes (see
  // Library::LiveFileCounts); hasFiles false for an unknown library.
  FileCounts LiveFileCounts(int64_t library);

  // --- Transactions and change tracking ------------------------------------
  // Group commit: the writes of the callbacks that end within windowMs of
  // the first of them (at most maxCallbacks of them; 0: no limit) are
  // committed together. Window 0, the default, commits each callback's
  // writes when it ends. A group still open when the window has passed is
  // committed by the next callback's end or the next poll; Shutdown and
  // CommitAll commit it at once.
  void SetGroupCommit(uint64_t windowMs, uint32_t maxCallbacks);
  uint64_t groupCommitWindowMs() const { return windowMs_; }
  // The clock of the window (the loop's milliseconds); null: a steady clock.
  void SetClock(std::function<uint64_t()> nowMs);
  // Whether one of the loop's callbacks is running (the installer asks the
  // loop). The reads a callback makes through the interfaces share one read
  // transaction (Library::BeginReads), which CallbackEnded ends; outside a
  // callback nothing would end it, so every read there stands alone.
  void SetCallbackProbe(std::function<bool()> running);
  bool InCallback() const { return inCallback_ && inCallback_(); }
  // The loop's after-each-callback hook: ends the callback's read
  // transaction; commits the callback's writes, or adds them to the open
  // group and commits that when it is due.
  void CallbackEnded();
  // Commits every open write transaction now.
  void CommitAll();
  // Looks for commits of other connections and new library files; announces
  // what it finds. Run from a background loop source every 200 ms.
  void Poll();

  void Log(const std::string& line) const;

 private:
  Library* OpenFile(int64_t id, bool create, HRESULT* hr);
  // Runs writes on the library inside the callback's transaction when one
  // is open, else in a transaction of their own (committed, or rolled back
  // when a write fails); announces the change when they succeed.
  HRESULT Write(int64_t library, const std::function<HRESULT(Library&)>& writes);
  void Changed(int64_t id);

  std::string mediaPath_;
  bool inMemory_;
  LogFn log_;
  std::map<int64_t, std::unique_ptr<Library>> libraries_;
  std::map<std::string, bool> refused_;  // files that failed to open, logged once
  Announcer announcer_;
  uint64_t windowMs_ = 0;
  uint32_t maxCallbacks_ = 0;
  std::function<uint64_t()> clock_;
  std::function<bool()> inCallback_;
  uint64_t Now() const;
};

// Parses "library-<id>.sqlite" (the id in plain decimal); false otherwise.
bool ParseLibraryFileName(const std::string& name, int64_t* id);

}  // namespace mediadb
}  // namespace devhost
