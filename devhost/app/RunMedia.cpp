// wherewit-host run: the media directory it works on, held by one run at a
// time, and the files it writes there.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "devhost/app/Run.h"
#include "devhost/mediadb/Library.h"

namespace wherewit_host {
namespace run {
namespace {

// The host application version the generated registry file names.
const char kHostVersion[] = "12.0";

// Gives the files marked "Failed" that have coordinates and no place their
// "no status" back, so that the plug-in selects them again. The number of
// files, or -1 with a message.
int64_t ClearFailed(const std::string& media) {
  devhost::mediadb::MediaStore store(media);
  store.Load();
  int64_t cleared = 0;
  bool ok = true;
  for (int64_t id : store.LibraryIds()) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib || !lib->handle()) continue;
    char* message = nullptr;
    if (sqlite3_exec(lib->handle(),
                     "UPDATE files SET wherewit_status = NULL WHERE wherewit_status = 'Failed' "
                     "AND lat IS NOT NULL AND long IS NOT NULL AND ifnull(place, '') = ''",
                     nullptr, nullptr, &message) != SQLITE_OK) {
      Error("run: --retry-failed: library %lld: %s", static_cast<long long>(id),
            message ? message : "update failed");
      ok = false;
    } else {
      cleared += sqlite3_changes(lib->handle());
    }
    sqlite3_free(message);
  }
  store.Shutdown();
  return ok ? cleared : -1;
}

// Holds DIR/.wherewit-host/run.lock (flock) for as long as the process runs;
// false when another run holds it. Two runs on one directory would each
// resolve the same files and ask the service twice.
bool LockMediaDirectory(const std::string& media, std::string* why) {
  const std::filesystem::path dir = std::filesystem::path(media) / ".wherewit-host";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  const std::string path = (dir / "run.lock").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = Printable(path) + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK ? "" : Printable(path) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock ends with the process
}

}  // namespace

int PrepareMediaDirectory(const Options& options) {
  if (!CheckMediaPath(options.media, true, true)) return kExitMedia;
  std::string error;
  if (!LockMediaDirectory(options.media, &error)) {
    if (error.empty())
      Error(
          "run: another wherewit-host run is working on %s; stop it first (import may run "
          "beside it, a second run would resolve the same files again)",
          Printable(options.media).c_str());
    else
      Error("run: cannot lock the media path: %s", error.c_str());
    return kExitMedia;
  }
  if (options.retryFailed) {
    const int64_t cleared = ClearFailed(options.media);
    if (cleared < 0) return kExitMedia;
    if (!options.quiet)
      std::fprintf(stderr,
                   "wherewit-host: --retry-failed: %lld \"Failed\" files are taken up again\n",
                   static_cast<long long>(cleared));
  }
  return kExitOk;
}

int WriteLocaleRegistry(Options* options) {
  if (!options->locale) return kExitOk;
  const std::filesystem::path dir = std::filesystem::path(options->media) / ".wherewit-host";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  const std::string regPath = (dir / "registry.reg").string();
  std::string error;
  if (ec || !WritePrivateFile(regPath, RegistryText(kHostVersion, *options->locale), &error)) {
    Error("run: cannot write the registry file for --locale: %s",
          ec ? ec.message().c_str() : error.c_str());
    return kExitMedia;
  }
  options->config.registryFile = regPath;
  return kExitOk;
}

}  // namespace run
}  // namespace wherewit_host
