// wherewit-host as a user and a script see it: the built program runs as a
// child process against a scratch media directory, photos generated here
// (a tiny JPEG with EXIF written by exiv2) and, for the run tests, a small
// loopback HTTP server that answers every places request.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace fs = std::filesystem;

namespace {

const char* HostPath() {
  return WHEREWIT_HOST_PATH;
}

// --- Child processes ---------------------------------------------------------

// The signing settings the runs use unless a test gives others: valid keys
// in a private file (the loopback servers here do not check signatures,
// but without usable settings the plug-in sends nothing).
const char kServiceKey50[] = "HostAppTestServiceKey-0123456789abcdefghijklmnopqr";

std::string SettingsText(const std::string& serviceKey = kServiceKey50) {
  return "[wherewit]\nservice_key = " + serviceKey +
         "\nfallback_key = Fb-123\n"
         "service_hosts = media.svc.test, events.svc.test, users.svc.test, "
         "media.stage.test, events.stage.test, users.stage.test\n";
}

// The file is made at the first call, shared by the later calls in this process and removed when
// the process exits. The returned reference stays valid that long, so its c_str() can be a default
// argument of Child and RunHost.
const std::string& DefaultSettings() {
  static const struct File {
    std::string path;
    File() {
      // An array, not a pointer to a literal, because mkstemp writes the chosen characters over
      // the X's in place.
      char name[] = "/tmp/wherewit-hostapp-settingsXXXXXX";
      const int fd = mkstemp(name);  // mode 600
      if (fd < 0) return;
      const std::string text = SettingsText();
      if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
      close(fd);
      path = name;
    }
    ~File() {
      if (!path.empty()) std::remove(path.c_str());
    }
  } file;
  return file.path;
}

// Runs the host with both output streams collected by a reader thread each. Without the threads, a
// host that prints more than a pipe holds would block and never end. A test may call WaitForErr
// and Signal while the host runs; the output is complete only after Wait has returned.
class Child {
 public:
  // settings: WHEREWIT_SETTINGS of the child; null leaves it unset.
  explicit Child(const std::vector<std::string>& args,
                 const char* settings = DefaultSettings().c_str()) {
    int out[2], err[2];
    // Close-on-exec keeps the raw pipe ends out of the programs started here. An inherited write
    // end would stay open in another process and keep a reader from seeing the end of the output.
    // The dup2 copies on 1 and 2 do not carry the flag, so the host keeps those.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> argv;
      std::string path = HostPath();
      argv.push_back(path.data());
      // execv wants pointers to writable characters, so the arguments are copied into strings of
      // the child. The copy must not change after this loop, since argv points into it.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (settings) {
        // The environment is changed after the fork, in the child alone, so runs with different
        // settings do not affect each other or the test process.
        setenv("WHEREWIT_SETTINGS", settings, 1);
      } else {
        unsetenv("WHEREWIT_SETTINGS");
      }
      execv(path.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the destructors of static objects; a plain exit
      // would run them in this copy of the test process and delete the settings file that later
      // runs still need.
      _exit(127);
    }
    // The parent has to let go of its write ends. While one is open, read never reports the end of
    // the stream, and the joins in Wait would hang after the host has exited.
    close(out[1]);
    close(err[1]);
    readers_.emplace_back([this, fd = out[0]] { Drain(fd, &out_); });
    readers_.emplace_back([this, fd = err[0]] { Drain(fd, &err_); });
  }
  ~Child() {
    // Covers a test that leaves early, for example through a failed ASSERT while the host still
    // runs. The process is killed and reaped, and the readers are joined, because destroying a
    // joinable std::thread ends the whole test program.
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    for (auto& t : readers_)
      if (t.joinable()) t.join();
  }

  // The exit status (128 + signal when killed); kills after timeout.
  int Wait(int timeoutSeconds = 90) {
    // A process can be reaped only once, so a second call returns the stored status. The
    // destructor uses the same flag to leave an ended process alone.
    if (waited_) return status_;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int st = 0;
    for (;;) {
      // waitpid has no time limit of its own, so it is polled without blocking every 20 ms until
      // the deadline.
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        // SIGKILL cannot be caught, so the blocking waitpid that follows returns. The test is
        // marked as failed here, and the caller still gets a status, 128 + 9 = 137, unless the
        // host ended by itself in that moment.
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        ADD_FAILURE() << "wherewit-host did not end in time; stderr:\n" << Err();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waited_ = true;
    // The readers finish once they have taken the last bytes out of the pipes. Joining them before
    // returning is what lets a caller read Out and Err after Wait and find nothing missing.
    for (auto& t : readers_)
      if (t.joinable()) t.join();
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Waits until standard error holds text.
  bool WaitForErr(const std::string& text, int timeoutSeconds = 30) {
    // The search covers everything printed since the start, so text that came before the call is
    // found at once. A host that exits without printing it does not shorten the wait: the call
    // then returns false at the deadline.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Out() {
    // Returns a copy made under the lock, since the reader thread may be appending to the string,
    // and moving its buffer, at the same time.
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  std::string Err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
  }

 private:
  void Drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      // An interrupted read is tried again. A result of 0 means that every write end is closed,
      // and any other error ends the loop in the same way.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // The lock is taken only after read has returned. Held across a blocking read, it would stop
      // Out, Err and WaitForErr for as long as the host prints nothing.
      std::lock_guard<std::mutex> lock(mutex_);
      into->append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
  std::mutex mutex_;
  // Both strings are guarded by mutex_, as two reader threads write them while the test thread
  // reads.
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

struct Result {
  int code;
  std::string out, err;
};

// For runs that end by themselves. Wait comes before Out and Err so that the result holds the full
// output; a run that must be signalled or watched uses Child directly.
Result RunHost(const std::vector<std::string>& args,
               const char* settings = DefaultSettings().c_str()) {
  Child child(args, settings);
  int code = child.Wait();
  return {code, child.Out(), child.Err()};
}

// --- Scratch files -------------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in this string and returns a pointer into it, so path_ receives the
    // finished name.
    std::string tmpl = (fs::temp_directory_path() / "hostapp-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full access to the directory again, without which its entries could not be
    // removed. Both calls report through ec instead of throwing, because an exception leaving a
    // destructor ends the program.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text, mode_t mode = 0600) {
  // An output stream does not create directories, so names such as "photos/sub/a.jpg" need their
  // parents first.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // The mode is set after writing because the umask would otherwise decide it. The unnamed stream
  // above is closed at the end of its statement, so the text is already in the file.
  chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty text, and a comparison with the expected content
// then fails.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An 8x8 grey baseline JPEG (one component, one DC and one AC code).
std::string TinyJpeg() {
  std::string b = "\xFF\xD8\xFF\xDB";
  // Literals with zero bytes are passed with their length; without it the string would stop at the
  // first zero. The line above has no zero byte and needs none.
  b += std::string("\x00\x43\x00", 3) + std::string(64, '\x01');
  b += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  // Appends the same table twice, differing only in the class byte: once for the DC code and once
  // for the AC code.
  for (char cls : {'\x00', '\x10'}) {
    b += std::string("\xFF\xC4\x00\x14", 4) + cls + '\x01' + std::string(15, '\0') + '\0';
  }
  b += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x3F\xFF\xD9", 13);
  return b;
}

// One photo's EXIF: tags given as (key, type, value text); exiv2 writes them.
struct Tag {
  const char* key;
  Exiv2::TypeId type;
  std::string value;
};

// The bare image must be on disk first, because exiv2 opens it by path and rewrites it with the
// tags. An empty tag list leaves a photo without a position or a date, which several tests need.
void WritePhoto(const std::string& path, const std::vector<Tag>& tags) {
  WriteText(path, TinyJpeg(), 0644);
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif;
  for (const Tag& t : tags) {
    Exiv2::Value::AutoPtr v = Exiv2::Value::create(t.type);
    // The text is read according to the tag's type: "48/1 51/1 2400/100" as unsigned rationals
    // becomes three fractions for degrees, minutes and seconds.
    v->read(t.value);
    exif.add(Exiv2::ExifKey(t.key), v.get());
  }
  image->setExifData(exif);
  image->writeMetadata();
}

// The values are passed on unchecked, so a test can ask for a zero denominator, 95 degrees or the
// reference "X". An empty text drops its tag, which is how a position without a reference or
// without a longitude is made.
std::vector<Tag> GpsTags(const std::string& lat, const std::string& latRef, const std::string& lon,
                         const std::string& lonRef) {
  std::vector<Tag> tags;
  if (!lat.empty()) tags.push_back({"Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, lat});
  if (!latRef.empty()) tags.push_back({"Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, latRef});
  if (!lon.empty()) tags.push_back({"Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, lon});
  if (!lonRef.empty()) tags.push_back({"Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, lonRef});
  return tags;
}

// Files of a library read straight from its SQLite file.
struct Row {
  int64_t assetId;
  std::string path;
  bool hasCoords;
  double lat, lon;
  int64_t created;
  std::string status, place;
};

// Failures give an empty or shorter list instead of an error, so callers check the number of rows
// before they index. Tests that poll during a run simply try again.
std::vector<Row> ReadLibrary(const std::string& file) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  // Read-only access cannot create the file or change it while the host works on it. SQLite may
  // hand back a handle even when opening fails, so it is closed on that path as well.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // Whether a latitude exists is a column of its own, because ifnull turns a missing one into 0,
  // which is also a real latitude on the equator. For the status and place columns ifnull prevents
  // a null pointer, from which a std::string must not be built.
  sqlite3_prepare_v2(db,
                     "SELECT asset_id, path, lat IS NOT NULL, ifnull(lat,0), ifnull(long,0), "
                     "create_date, ifnull(wherewit_status,''), ifnull(place,'') FROM files "
                     "ORDER BY asset_id",
                     -1, &st, nullptr);
  // The statement is null when it could not be prepared, for example because the table does not
  // exist yet. Any result other than a row ends the loop, an error as well as the regular end.
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    rows.push_back(
        {sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
         sqlite3_column_int(st, 2) != 0, sqlite3_column_double(st, 3), sqlite3_column_double(st, 4),
         sqlite3_column_int64(st, 5), reinterpret_cast<const char*>(sqlite3_column_text(st, 6)),
         reinterpret_cast<const char*>(sqlite3_column_text(st, 7))});
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// The text may hold several statements separated by semicolons; sqlite3_exec runs them in order. A
// failed ASSERT leaves only this function, so the calling test goes on.
void Exec(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  // The message is allocated by SQLite and must go back through its own function; it stays null on
  // success, which sqlite3_free accepts.
  sqlite3_free(error);
  sqlite3_close(db);
}

// Imports the given photos (each with its tags) into library 1 of media.
void ImportPhotos(const TempDir& dir, const std::string& media,
                  const std::vector<std::pair<std::string, std::vector<Tag>>>& photos) {
  // All photos land in one folder and are imported in a single run. Ids follow the sorted paths,
  // so with names such as a.jpg and b.jpg the tests know that ids 1 and 2 belong to them.
  for (const auto& [name, tags] : photos) WritePhoto(dir / ("photos/" + name), tags);
  Result r = RunHost({"import", "--media", media, dir / "photos"});
  ASSERT_EQ(r.code, 0) << r.err;
}

// The "summary" line's value of key, -1 when absent.
long SummaryValue(const std::string& out, const std::string& key) {
  // Searches from the end, so the last summary counts if the word occurs earlier in the output.
  size_t line = out.rfind("summary ");
  if (line == std::string::npos) return -1;
  // The blank before the key and the "=" after it make the match exact: "done" is not found inside
  // a longer name such as "not_done".
  size_t at = out.find(" " + key + "=", line);
  if (at == std::string::npos) return -1;
  // Skips the blank, the key and the "=": for " done=3" that is 4 + 2 characters, leaving "3".
  // strtol stops at the first character that is no digit.
  return std::strtol(out.c_str() + at + key.size() + 2, nullptr, 10);
}

// --- A places server on loopback ----------------------------------------------

// Answers every request with 200 and a place named after the request's
// latitude ("Place 48.8"), or with the given error status, closing each
// connection after the reply.
class FakePlaces {
 public:
  explicit FakePlaces(int status = 200) : status_(status) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname below reads it back.
    // Tests running side by side thus do not compete for a fixed port.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, when the socket listens and port_ is set. A connection made before the thread
    // first polls waits in the listen queue, so the URL can be used as soon as the constructor
    // returns.
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakePlaces() {
    // The order matters: the flag ends Serve, join waits for it, and only then is the socket
    // closed. Closing it earlier would leave Serve polling a descriptor number that might already
    // belong to something else.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int Requests() const { return requests_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit bounds how long an idle server takes to notice stop_; a blocking accept
      // would not notice it at all.
      if (poll(&p, 1, 50) != 1) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[2048];
      // A request can arrive in several pieces, so reading goes on to the blank line that ends the
      // headers. Two seconds of silence or a closed connection ends it early, which keeps one idle
      // client from holding the server.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) != 1) break;
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // The host's start-up reachability probe connects and sends nothing.
      if (request.compare(0, 4, "GET ") != 0) {
        close(c);
        continue;
      }
      // Counted before the reply is written, so a test that sees the number rise cannot assume
      // that the host has the answer already.
      ++requests_;
      std::string lat = "?";
      size_t at = request.find("lat=");
      // Takes four characters as they come: a latitude of 10 written "10.002" gives "10.0", and
      // "-30.0" gives "-30.", the names the run tests expect.
      if (at != std::string::npos) lat = request.substr(at + 4, 4);
      std::string body = "{\"place\": \"Place " + lat + "\", \"place_data\": {\"city\": \"x\"}}";
      std::string statusLine = "200 OK";
      if (status_ != 200) {
        body = "{\"error\": \"refused\"}";
        statusLine = std::to_string(status_) + " Refused";
      }
      char date[64];
      time_t now = time(nullptr);
      struct tm tm;
      gmtime_r(&now, &tm);
      strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      std::string reply = "HTTP/1.1 " + statusLine +
                          "\r\nContent-Type: application/json\r\nDate: " + std::string(date) +
                          "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
      ssize_t ignored = write(c, reply.data(), reply.size());
      (void)ignored;
      close(c);
    }
  }

  int status_;
  int fd_ = -1;
  int port_ = 0;
  // This flag and the counter below are shared between the test thread and the serving thread
  // without a lock, so both are atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A loopback port nothing listens on. The port stays bound (without a
// listen, so a connection is refused) until the object goes: a port that
// was only looked up and let go may be taken by a server of a test running
// beside.
class DeadPort {
 public:
  DeadPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~DeadPort() { close(fd_); }
  // A copy would hold the same descriptor and close it a second time, so copying is ruled out.
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// --- Command line and exit codes ----------------------------------------------

TEST(Cli, ArgumentErrorsGiveTheirExitCodeAndSayWhatToDo) {
  TempDir dir;
  const std::string media = dir / "media";
  WriteText(dir / "plain-file", "x");
  WriteText(dir / "bad.conf", "config.DebugLevel 1\n");
  WriteText(dir / "open-settings.ini", "x", 0644);
  WriteText(dir / "not-a-plugin.so", "not a shared library");
  WriteText(dir / "empty.conf", "# nothing\n");
  // The folder exists but holds nothing to import. Its row expects code 0 with a notice, while a
  // path that does not exist gives code 8.
  WriteText(dir / "no-photos/notes.txt", "not a photo");
  // Has the name of library 1 but not the content of a database, so status finds the library and
  // then fails to open it. That differs from asking for library 4, which has no file here.
  WriteText(dir / "damaged/library-1.sqlite", "not a database, not a library");
  // Repeats the missing slash of the --server row inside a file: here the code is 8, not 2, and
  // the advice points to the file.
  WriteText(dir / "no-slash.conf", "config.CloudManager.ServerMediaURL = http://127.0.0.1:9\n");
  const std::string url = "http://127.0.0.1:9/";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {"no command", {}, 2, "usage:"},
      {"unknown command", {"resolve"}, 2, "unknown command"},
      {"unknown option", {"run", "--media", media, "--colour"}, 2, "unknown option --colour"},
      {"missing value", {"run", "--media"}, 2, "--media needs a value"},
      {"run without media", {"run", "--server", url}, 2, "--media PATH is required"},
      {"no server", {"run", "--media", media}, 4, "no server: give --server URL"},
      {"config without URL",
       {"run", "--media", media, "--config", dir / "empty.conf"},
       4,
       "no server"},
      // Every request would go to "...:9v1/system/places" and its file end "Failed".
      {"server URL without the slash",
       {"run", "--media", media, "--server", "http://127.0.0.1:9"},
       2,
       "must end with \"/\": the plug-in appends \"v1/system/places\" to it as it is; give "
       "--server http://127.0.0.1:9/"},
      {"server URL of another scheme",
       {"run", "--media", media, "--server", "ftp://127.0.0.1:9/"},
       2,
       "only for http:// and https://"},
      {"config URL without the slash",
       {"run", "--media", media, "--config", dir / "no-slash.conf"},
       8,
       "write http://127.0.0.1:9/ in the --config file"},
      {"bad time scale",
       {"run", "--media", media, "--server", url, "--time-scale", "0"},
       2,
       "--time-scale needs a positive number"},
      {"bad debug level",
       {"run", "--media", media, "--server", url, "--debug-level", "x1"},
       2,
       "--debug-level needs a number"},
      {"locale with a blank",
       {"run", "--media", media, "--server", url, "--locale", "fr FR"},
       2,
       "--locale needs a language tag"},
      {"locale that could break the .reg file",
       {"run", "--media", media, "--server", url, "--locale", "fr\"]\n[x"},
       2,
       "--locale"},
      {"locale and registry",
       {"run", "--media", media, "--server", url, "--locale", "fr-FR", "--registry",
        dir / "plain-file"},
       2,
       "not both"},
      {"config file missing",
       {"run", "--media", media, "--config", dir / "nope.conf"},
       8,
       "nope.conf"},
      {"config line without =",
       {"run", "--media", media, "--config", dir / "bad.conf"},
       8,
       "line 1: expected \"name = value\""},
      {"settings missing",
       {"run", "--media", media, "--server", url, "--settings", dir / "none"},
       8,
       "not a readable file"},
      {"settings others may read",
       {"run", "--media", media, "--server", url, "--settings", dir / "open-settings.ini"},
       8,
       "chmod 600"},
      {"media is a file",
       {"run", "--media", dir / "plain-file", "--server", url},
       3,
       "is not a directory"},
      {"plug-in missing",
       {"run", "--media", media, "--server", url, "--plugin", dir / "none.so"},
       5,
       "build the wherewit target"},
      {"plug-in that does not load",
       {"run", "--media", media, "--server", url, "--plugin", dir / "not-a-plugin.so"},
       5,
       "0x80004005 E_FAIL"},
      {"status of a missing media path", {"status", "--media", dir / "none"}, 3, "none"},
      {"status of an unknown library",
       {"status", "--media", dir.path(), "--library", "4"},
       3,
       "has no library 4"},
      {"status of a library that cannot be opened",
       {"status", "--media", dir / "damaged"},
       3,
       "damaged cannot be opened (the mediadb line above says why)"},
      {"import without photos", {"import", "--media", media}, 2, "name at least one"},
      {"import of a missing path",
       {"import", "--media", media, dir / "nowhere"},
       8,
       "does not exist"},
      {"import of a folder without photos",
       {"import", "--media", media, dir / "no-photos"},
       0,
       "no-photos holds no photos"},
      {"import with a bad library id",
       {"import", "--media", media, "--library", "one", "x"},
       2,
       "--library needs a library id"},
  };
  // A failing row is reported with its label and the host's standard error, and the loop goes on
  // to the next one.
  for (const Case& c : cases) {
    Result r = RunHost(c.args);
    EXPECT_EQ(r.code, c.code) << c.what << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\nstderr: " << r.err;
  }
}

// Requested help belongs on standard output with code 0, so the texts are looked for in out, not
// in err as for the argument errors.
TEST(Cli, HelpListsTheExitCodesAndTheKnownResults) {
  Result r = RunHost({"--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* text :
       {"exit codes:", "  5  run: the plug-in failed to load or attach", "0x80004002", "0x80004005",
        "0x80070057", "0x8007000E", "0x80040009", "0x80040154", "summary done=N"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // Help for a single command works without the options that the command otherwise needs.
  EXPECT_EQ(RunHost({"status", "--help"}).code, 0);
}

// --- import --------------------------------------------------------------------

TEST(Import, ReadsGpsWithEveryHemisphereAndLeavesBadPositionsWithout) {
  TempDir dir;
  const std::string media = dir / "media";
  const std::string dms = "48/1 51/1 2400/100";  // 48.85666...
  const std::string dms2 = "2/1 21/1 0/1";       // 2.35
  // The same positions as plain degrees: 48 + 51/60 + 24/3600 = 48.85666..., with the 24 seconds
  // written as 2400/100 in the tag. The second is 2 + 21/60 = 2.35.
  const double a = 48.0 + 51.0 / 60 + 24.0 / 3600, b = 2.35;
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    bool coords;
    double lat, lon;
  } cases[] = {
      {"a-ne.jpg", GpsTags(dms, "N", dms2, "E"), true, a, b},
      {"b-se.jpg", GpsTags(dms, "S", dms2, "E"), true, -a, b},
      {"c-nw.jpg", GpsTags(dms, "N", dms2, "W"), true, a, -b},
      {"d-sw.JPG", GpsTags(dms, "S", dms2, "W"), true, -a, -b},
      {"e-none.jpg", {}, false, 0, 0},
      {"f-no-ref.jpg", GpsTags(dms, "", dms2, "E"), false, 0, 0},
      {"g-zero-denominator.jpg", GpsTags("48/0 0/1 0/1", "N", dms2, "E"), false, 0, 0},
      {"h-out-of-range.jpg", GpsTags("95/1 0/1 0/1", "N", dms2, "E"), false, 0, 0},
      {"i-latitude-only.jpg", GpsTags(dms, "N", "", ""), false, 0, 0},
      {"j-unknown-ref.jpg", GpsTags(dms, "X", dms2, "E"), false, 0, 0},
  };
  // The photos lie one level below the folder given to import, so the test also shows that import
  // goes into subfolders. One name ends in ".JPG", so the extension has to match in capitals too.
  for (const Case& c : cases) WritePhoto(dir / (std::string("photos/sub/") + c.name), c.tags);
  WriteText(dir / "photos/notes.txt", "not a photo");

  Result r = RunHost({"import", "--media", media, dir / "photos"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The 6 photos without a position include the 5 bad ones: e-none.jpg has no GPS tags and counts
  // only as no_gps. With the 4 good ones that makes 10; notes.txt is in none of the numbers.
  EXPECT_NE(r.out.find("import imported=10 gps=4 no_gps=6 bad_gps=5 already=0 unreadable=0"),
            std::string::npos)
      << r.out;

  std::vector<Row> rows = ReadLibrary(media + "/library-1.sqlite");
  // An ASSERT, because the loop below uses the row number as an index into cases.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Case& c = cases[i];  // sorted by path, so in table order
    EXPECT_EQ(fs::path(rows[i].path).filename(), c.name);
    // Ids start at 1 and follow the sorted paths, without gaps for the photos whose position was
    // not usable.
    EXPECT_EQ(rows[i].assetId, static_cast<int64_t>(i + 1)) << c.name;
    EXPECT_EQ(rows[i].hasCoords, c.coords) << c.name;
    // Rows without a position are not compared: ReadLibrary gives them 0 in place of the missing
    // values, which would say nothing.
    if (c.coords) {
      EXPECT_NEAR(rows[i].lat, c.lat, 1e-9) << c.name;
      EXPECT_NEAR(rows[i].lon, c.lon, 1e-9) << c.name;
    }
  }
}

// The three photos cover the order in which a date is looked for: the original date first, then
// the image date, then the modification time of the file. original.jpg carries both tags with
// different years, so taking the wrong one shows.
TEST(Import, DatesComeFromTheExifClockAndTheLibraryIdIsChosen) {
  TempDir dir;
  const std::string media = dir / "media";
  WritePhoto(dir / "p/original.jpg",
             {{"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2021:05:06 07:08:09"},
              {"Exif.Image.DateTime", Exiv2::asciiString, "2000:01:01 00:00:00"}});
  WritePhoto(dir / "p/image-date.jpg",
             {{"Exif.Image.DateTime", Exiv2::asciiString, "2001:09:09 01:46:40"}});
  WritePhoto(dir / "p/no-date.jpg", {});
  // The first entry is the access time and the second the modification time. They are set after
  // WritePhoto, since writing the file would replace them with the current time.
  struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  utimensat(AT_FDCWD, (dir / "p/no-date.jpg").c_str(), times, 0);

  Result r = RunHost({"import", "--media", media, "--library", "7", dir / "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The number given with --library becomes part of the file name; the other tests use library 1
  // without naming it.
  std::vector<Row> rows = ReadLibrary(media + "/library-7.sqlite");
  ASSERT_EQ(rows.size(), 3u);
  // Sorted by path: image-date, no-date, original.
  EXPECT_EQ(rows[0].created, 1000000000);
  EXPECT_EQ(rows[1].created, 1234567890);
  // EXIF dates carry no zone here and are taken as UTC: 2021-05-06 07:08:09 UTC is 1620284889,
  // whatever zone the test machine uses.
  EXPECT_EQ(rows[2].created, 1620284889);
}

// The first import gives a.jpg and c.jpg the ids 1 and 2. b.jpg comes later and must get 3
// although its name sorts between them, because ids already given may not move.
TEST(Import, ImportingAgainAddsOnlyNewFilesAndKeepsIds) {
  TempDir dir;
  const std::string media = dir / "media";
  WritePhoto(dir / "p/a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E"));
  WritePhoto(dir / "p/c.jpg", {});
  ASSERT_EQ(RunHost({"import", "--media", media, dir / "p"}).code, 0);
  WritePhoto(dir / "p/b.jpg", {});
  // Starts with the JPEG marker and has the right extension, so it is taken for a photo and then
  // fails to be read, unlike notes.txt elsewhere, which is passed over.
  WriteText(dir / "p/broken.jpg", "\xFF\xD8 garbage");

  // The same folder twice, once through a different spelling of the path.
  Result r = RunHost({"import", "--media", media, dir / "p", dir / "p/../p/a.jpg"});
  EXPECT_EQ(r.code, 1) << "an unreadable photo is reported with exit code 1\n" << r.err;
  // a.jpg is reached twice, through the folder and through "p/../p/a.jpg", but already=2 counts
  // only a.jpg and c.jpg. The unreadable file changes the exit code to 1 and does not stop b.jpg
  // from being imported.
  EXPECT_NE(r.out.find("imported=1 gps=0 no_gps=1 bad_gps=0 already=2 unreadable=1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("broken.jpg"), std::string::npos);
  std::vector<Row> rows = ReadLibrary(media + "/library-1.sqlite");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(fs::path(rows[0].path).filename(), "a.jpg");
  EXPECT_EQ(fs::path(rows[1].path).filename(), "c.jpg");
  EXPECT_EQ(fs::path(rows[2].path).filename(), "b.jpg");
  EXPECT_EQ(rows[2].assetId, 3);
}

// --- status ----------------------------------------------------------------------

class StatusTest : public ::testing::Test {
 protected:
  // The import has to come first, as it creates the table that the updates change. The states are
  // then written directly with SQL, so the status tests depend on neither a server nor a run.
  // 5.jpg is left alone and stays without a status.
  void SetUp() override {
    ImportPhotos(dir_, media_,
                 {{"1.jpg", GpsTags("48/1 51/1 0/1", "N", "2/1 21/1 0/1", "E")},
                  {"2.jpg", GpsTags("33/1 52/1 0/1", "S", "151/1 12/1 0/1", "E")},
                  {"3.jpg", GpsTags("40/1 0/1 0/1", "N", "74/1 0/1 0/1", "W")},
                  {"4.jpg", GpsTags("1/1 0/1 0/1", "N", "1/1 0/1 0/1", "E")},
                  {"5.jpg", {}}});
    // What the plug-in would have written.
    Exec(library_,
         "UPDATE files SET wherewit_status='Done', place='Paris, France', "
         "place_data='{\"city\":\"Paris\"}' WHERE asset_id=1;"
         "UPDATE files SET wherewit_status='Done', place='Say \"hi\"\n\x1b[31mred' WHERE "
         "asset_id=2;"
         "UPDATE files SET wherewit_status='Failed' WHERE asset_id=3;"
         "UPDATE files SET wherewit_status='In_Progress' WHERE asset_id=4;");
  }
  TempDir dir_;
  // Built from dir_, and library_ from this one. Members are initialised in the order of their
  // declaration, so these three must keep it.
  std::string media_ = dir_ / "media";
  std::string library_ = media_ + "/library-1.sqlite";
};

TEST_F(StatusTest, TableCountsEachStatusAndShowsPlacesWithoutControlBytes) {
  Result r = RunHost({"status", "--media", media_});
  ASSERT_EQ(r.code, 0) << r.err;
  // Every file falls into one group: 2 + 1 + 1 + 0 + 1 = 5. The file without GPS has no status
  // either, but it is not counted as waiting.
  EXPECT_NE(r.out.find("library 1: 5 files: 2 Done, 1 Failed, 1 In_Progress, 0 waiting, 1 "
                       "without GPS"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Paris, France"), std::string::npos);
  // The line end and the escape byte each become one "?", hence the two in a row. The printable
  // rest of the colour sequence stays as harmless text; without the change a place name could
  // control the user's terminal.
  EXPECT_NE(r.out.find("Say \"hi\"??[31mred"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  // With --counts the lines for single files, and so the place names, are left out.
  Result counts = RunHost({"status", "--media", media_, "--counts"});
  EXPECT_EQ(counts.out.find("Paris"), std::string::npos);
}

TEST_F(StatusTest, JsonGivesCountsAndEveryFileWithItsTexts) {
  Result r = RunHost({"status", "--media", media_, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  cJSON* doc = cJSON_Parse(r.out.c_str());
  ASSERT_NE(doc, nullptr) << r.out;
  cJSON* lib = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "libraries"), 0);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(lib, "id")->valueint, 1);
  cJSON* counts = cJSON_GetObjectItem(lib, "counts");
  // The same numbers as in the table output, under the keys that scripts read. The waiting count
  // is present even when it is 0.
  struct {
    const char* key;
    int want;
  } wanted[] = {{"Done", 2},    {"Failed", 1}, {"In_Progress", 1},
                {"waiting", 0}, {"no_gps", 1}, {"total", 5}};
  for (const auto& w : wanted)
    EXPECT_EQ(cJSON_GetObjectItem(counts, w.key)->valueint, w.want) << w.key;
  cJSON* files = cJSON_GetObjectItem(lib, "files");
  // Checked with ASSERT before single entries are fetched: cJSON returns null for an index past
  // the end.
  ASSERT_EQ(cJSON_GetArraySize(files), 5);
  cJSON* first = cJSON_GetArrayItem(files, 0);
  EXPECT_STREQ(cJSON_GetObjectItem(first, "place")->valuestring, "Paris, France");
  // The stored place data comes back as one JSON string, not as a nested object, so a reader has
  // to parse it a second time.
  EXPECT_STREQ(cJSON_GetObjectItem(first, "place_data")->valuestring, "{\"city\":\"Paris\"}");
  // 48 degrees and 51 minutes are 48 + 51/60 = 48.85.
  EXPECT_NEAR(cJSON_GetObjectItem(first, "lat")->valuedouble, 48.85, 1e-6);
  // The text comes back exactly, quotes, line end and escape byte included.
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(files, 1), "place")->valuestring,
               "Say \"hi\"\n\x1b[31mred");
  cJSON* noGps = cJSON_GetArrayItem(files, 4);
  // A missing position and a missing status are null in JSON, so a script can tell them from
  // latitude 0 and from an empty text.
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(noGps, "lat")));
  EXPECT_TRUE(cJSON_IsNull(cJSON_GetObjectItem(noGps, "status")));
  cJSON_Delete(doc);
}

// --- run -------------------------------------------------------------------------

TEST(Run, LocaleWritesAPrivateRegistryFileAndAnUnreachableServerIsWarnedAbout) {
  TempDir dir;
  const std::string media = dir / "media";
  DeadPort dead;
  Result r = RunHost(
      {"run", "--media", media, "--server", dead.Url(), "--locale", "pt-BR", "--until-idle"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("cannot reach the server 127.0.0.1"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("summary done=0 failed=0 in_progress=0"), std::string::npos) << r.out;

  const std::string reg = media + "/.wherewit-host/registry.reg";
  // The file is compared as a whole, with its CRLF line ends. The version in the first value is
  // also a part of the second key, so the two have to change together.
  EXPECT_EQ(ReadText(reg),
            "REGEDIT4\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\CurrentVersion]\r\n"
            "@=\"12.0\"\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\12.0\\Preferences\\LangID]\r\n"
            "@=\"pt-BR\"\r\n");
  struct stat st;
  ASSERT_EQ(stat(reg.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds; what remains must be read and
  // write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Run, ResolvesUntilIdleCountingRequestsAndCacheHits) {
  TempDir dir;
  const std::string media = dir / "media";
  // Two photos in one cache cell (0.0001 degree), one elsewhere, one
  // without GPS.
  ImportPhotos(dir, media,
               {{"a.jpg", GpsTags("10/1 0/1 1/100", "N", "20/1 0/1 1/100", "E")},
                {"b.jpg", GpsTags("10/1 0/1 2/100", "N", "20/1 0/1 2/100", "E")},
                {"c.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")},
                {"d.jpg", {}}});
  FakePlaces places;
  // a.jpg and b.jpg differ by 0.01 seconds of arc, about 0.000003 degrees, far less than one cache
  // cell. The first of them to be resolved costs a request and the other takes its answer from the
  // cache.
  Result r = RunHost({"run", "--media", media, "--server", places.Url(), "--until-idle",
                      "--time-scale", "0.01", "--locale", "de-DE"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SummaryValue(r.out, "done"), 3) << r.out;
  EXPECT_EQ(SummaryValue(r.out, "failed"), 0);
  EXPECT_EQ(SummaryValue(r.out, "no_gps"), 1);
  // Three files are done with 2 requests and 1 cache hit. The next check but one compares the
  // host's own number with what the server really received.
  EXPECT_EQ(SummaryValue(r.out, "requests"), 2);
  EXPECT_EQ(SummaryValue(r.out, "cache_hits"), 1);
  EXPECT_EQ(places.Requests(), 2);
  std::vector<Row> rows = ReadLibrary(media + "/library-1.sqlite");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].place, "Place 10.0");
  EXPECT_EQ(rows[1].place, "Place 10.0");
  // The server names a place by the first four characters of the latitude, so -30 with decimals
  // ends in the point. The sign also shows that the southern reference reached the request.
  EXPECT_EQ(rows[2].place, "Place -30.");
  EXPECT_EQ(rows[3].status, "");
}

TEST(Run, ConfigIsReappliedWhenTheFileChanges) {
  TempDir dir;
  const std::string media = dir / "media";
  ImportPhotos(dir, media, {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")}});
  FakePlaces places;
  // First an address nothing answers at: the request is kept and retried.
  const std::string conf = dir / "host.conf";
  DeadPort dead;
  // The address refuses connections, so the file cannot finish with this setting and --until-idle
  // keeps the run going until the address is changed. config.Other is there to show that an
  // unchanged setting is left alone.
  WriteText(conf, "config.CloudManager.ServerMediaURL = " + dead.Url() + "\nconfig.Other = 5\n");
  Child run({"run", "--media", media, "--config", conf, "--time-scale", "0.001", "--until-idle"});
  ASSERT_TRUE(run.WaitForErr("plug-in attached")) << run.Err();
  // Gives the host time to try the dead address at least once; the check for request_failures at
  // the end depends on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(places.Requests(), 0);

  // The URL is now in quotes and a comment line comes first, so the new reading also has to cope
  // with both. config.Other keeps its value.
  WriteText(conf, "# moved\nconfig.CloudManager.ServerMediaURL = \"" + places.Url() +
                      "\"\nconfig.Other = 5\n");
  EXPECT_TRUE(run.WaitForErr("config: config.CloudManager.ServerMediaURL = \"" + places.Url()))
      << run.Err();
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  // Only what changed is set again.
  EXPECT_EQ(run.Err().find("config.Other"), std::string::npos) << run.Err();
  EXPECT_EQ(SummaryValue(run.Out(), "done"), 1) << run.Out() << run.Err();
  // A lower bound, because the number of attempts before the change depends on timing. The working
  // server, in contrast, must see exactly one request for the one file.
  EXPECT_GE(SummaryValue(run.Out(), "request_failures"), 1);
  EXPECT_EQ(places.Requests(), 1);
}

TEST(Run, SignalStopsCleanlyFilesAddedMeanwhileAreResolvedAndASecondRunIsRefused) {
  TempDir dir;
  const std::string media = dir / "media";
  ImportPhotos(dir, media, {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")}});
  FakePlaces places;
  // Without --until-idle the host keeps running when its work is done, which leaves time for the
  // second run, the later import and the signal.
  Child run({"run", "--media", media, "--server", places.Url(), "--time-scale", "0.01"});
  ASSERT_TRUE(run.WaitForErr("plug-in attached")) << run.Err();
  // Looks into the library file itself, up to 500 times with 20 ms between, so at least 10 seconds
  // pass before it gives up. It returns false then instead of failing, and the caller decides.
  auto waitForPlaces = [&](size_t n) {
    for (int i = 0; i < 500; ++i) {
      size_t placed = 0;
      for (const Row& row : ReadLibrary(media + "/library-1.sqlite"))
        if (row.status == "Done") ++placed;
      if (placed >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(waitForPlaces(1));
  // A second run on the same directory would resolve the same files again.
  Result second = RunHost({"run", "--media", media, "--server", places.Url(), "--until-idle"});
  // The refusal has to come from a host that is still working, so the first run must not have
  // ended yet. --until-idle makes sure that a second run accepted by mistake would end by itself.
  EXPECT_EQ(second.code, 3) << second.err;
  EXPECT_NE(second.err.find("another wherewit-host run is working on"), std::string::npos)
      << second.err;
  // Another process imports a photo while the host runs.
  WritePhoto(dir / "more/b.jpg", GpsTags("50/1 0/1 0/1", "N", "60/1 0/1 0/1", "E"));
  // An import is allowed beside a run; only another run is refused. The first host has to notice
  // the new photo without a restart.
  ASSERT_EQ(RunHost({"import", "--media", media, dir / "more"}).code, 0);
  EXPECT_TRUE(waitForPlaces(2));
  run.Signal(SIGTERM);
  // Code 0 shows that the host handled the signal and ended by itself. Had SIGTERM killed it, Wait
  // would give 128 + 15 = 143.
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_NE(run.Err().find("stopping: releasing the plug-in"), std::string::npos);
  EXPECT_EQ(SummaryValue(run.Out(), "done"), 2) << run.Out();
}

// Group commit: a run that ends by SIGTERM commits what its window held; a
// run killed with SIGKILL loses the writes not yet committed, and the next
// start asks again for exactly those files. The window (1 s of loop time)
// is longer than the run lasts before the signal.
TEST(Run, GroupCommitLosesNothingOnSigtermAndOnlyUncommittedFilesOnKill) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    TempDir dir;
    const std::string media = dir / "media";
    ImportPhotos(dir, media,
                 {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")},
                  {"b.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")},
                  {"c.jpg", GpsTags("50/1 0/1 0/1", "N", "60/1 0/1 0/1", "E")}});
    const std::string library = media + "/library-1.sqlite";
    FakePlaces places;
    // Set only in the SIGTERM pass; a killed host prints no summary, and the value is not looked
    // at then.
    int64_t doneAtEnd = -1;
    {
      // The block limits the first host's life: it has ended before the library is read and before
      // the next run starts on the same directory. Both commit limits are set far above what three
      // files need.
      Child run({"run", "--media", media, "--server", places.Url(), "--time-scale", "0.01",
                 "--commit-window", "1000", "--commit-callbacks", "100000"});
      ASSERT_TRUE(run.WaitForErr("plug-in attached")) << run.Err();
      // Polls for at most 500 pauses of 5 ms. A shorter pause than elsewhere keeps the signal
      // close to the last request, inside the commit window.
      for (int i = 0; i < 500 && places.Requests() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(places.Requests(), 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last answer lands
      run.Signal(sig);
      const int code = run.Wait();
      if (sig == SIGTERM) {
        EXPECT_EQ(code, 0) << run.Err();
        doneAtEnd = SummaryValue(run.Out(), "done");
      } else {
        EXPECT_EQ(code, 128 + SIGKILL);
      }
    }
    int64_t done = 0;
    for (const Row& row : ReadLibrary(library)) {
      // After either signal a file may be untouched, started or done. "Failed" would mean that
      // stopping the host had cost a file its later attempts.
      EXPECT_TRUE(row.status == "" || row.status == "In_Progress" || row.status == "Done")
          << row.path << ": " << row.status;
      // Status and place have to be stored together: a finished file without its place, or a place
      // without the finished status, would mean that a commit had split one result.
      EXPECT_EQ(row.status == "Done", !row.place.empty()) << row.path;
      if (row.status == "Done") ++done;
    }
    // Only SIGTERM promises a number. After SIGKILL anything from 0 to 3 is accepted, as it
    // depends on what had been committed by then.
    if (sig == SIGTERM) {
      EXPECT_EQ(done, 3) << "every answered file committed at the stop";
      EXPECT_EQ(doneAtEnd, 3);
    }
    // The next start (one commit per callback) resolves the rest, asking
    // once for each file whose result was not committed.
    Result next = RunHost({"run", "--media", media, "--server", places.Url(), "--until-idle",
                           "--time-scale", "0.01", "--commit-window", "0"});
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(SummaryValue(next.out, "done"), 3) << next.out;
    // Ties the requests to the losses: with 1 file committed the next run asks 2 times, and with 3
    // committed it asks for none. More requests would mean that finished files are resolved again.
    EXPECT_EQ(SummaryValue(next.out, "requests"), 3 - done) << next.out;
    for (const Row& row : ReadLibrary(library)) EXPECT_EQ(row.status, "Done") << row.path;
  }
}

// A refused request marks its file "Failed" for good; the user is told why
// once and how to take the files up again.
TEST(Run, ServiceRefusalsAreExplainedAndRetryFailedTakesTheFilesUpAgain) {
  struct Case {
    int status;
    const char* hint;
  } cases[] = {
      {401, "--settings must name the file the service was started with"},
      {404, "--server must be the base URL the places service prints"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string media = dir / "media";
    ImportPhotos(dir, media,
                 {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")},
                  {"b.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")}});
    {
      // Lives only in this block, so the refusing server is gone before the runs against the
      // working one.
      FakePlaces refusing(c.status);
      Result r = RunHost({"run", "--media", media, "--server", refusing.Url(), "--until-idle",
                          "--time-scale", "0.001"});
      // Refused files do not make the run itself fail: it did its work and became idle, so the
      // code is 0 and the summary carries the failures.
      ASSERT_EQ(r.code, 0) << c.status << r.err;
      EXPECT_EQ(SummaryValue(r.out, "failed"), 2) << c.status << r.out << r.err;
      size_t at = r.err.find(c.hint);
      EXPECT_NE(at, std::string::npos) << c.status << r.err;
      // Searches again from just behind the first match. Two files were refused for the same
      // reason, so a hint printed per file would be found here.
      EXPECT_EQ(r.err.find(c.hint, at + 1), std::string::npos) << "hint given twice\n" << r.err;
      EXPECT_NE(r.err.find("--retry-failed"), std::string::npos) << r.err;
    }
    FakePlaces places;
    Result again = RunHost({"run", "--media", media, "--server", places.Url(), "--until-idle",
                            "--time-scale", "0.001"});
    // The server would answer now, yet both files stay as they are: "Failed" is final until the
    // user asks for another attempt.
    EXPECT_EQ(SummaryValue(again.out, "failed"), 2) << "Failed files stay without the flag";
    Result retry = RunHost({"run", "--media", media, "--server", places.Url(), "--until-idle",
                            "--time-scale", "0.001", "--retry-failed"});
    ASSERT_EQ(retry.code, 0) << retry.err;
    // The message names how many files are taken up again, and the summary below has to show the
    // same two as done.
    EXPECT_NE(retry.err.find("--retry-failed: 2 \"Failed\" files"), std::string::npos) << retry.err;
    EXPECT_EQ(SummaryValue(retry.out, "done"), 2) << retry.out << retry.err;
    EXPECT_EQ(SummaryValue(retry.out, "failed"), 0);
  }
}

// Without usable signing settings every request would be refused and its
// file end "Failed" for good. The plug-in sends nothing instead: the files
// stay "In_Progress", one line says which settings file is wrong and why,
// and the next start with valid settings resolves them.
TEST(Run, WithoutUsableSigningSettingsFilesWaitForTheNextStart) {
  TempDir scratch;
  const std::string open = scratch / "open.ini";
  const std::string shortKey = scratch / "short-key.ini";
  // The content is valid and only the mode is wrong; the next file is the reverse, with a private
  // mode and a key of 9 characters. Each case thus has a single reason to be rejected.
  WriteText(open, SettingsText(), 0644);
  WriteText(shortKey, SettingsText("too-short"), 0600);
  struct Case {
    const char* what;
    std::string settings;
    const char* reason;
  } cases[] = {
      {"missing", scratch / "none.ini", "no such file"},
      {"mode 644", open,
       "group or others may read or write it (mode 644); it holds the signing keys: chmod 600 it"},
      {"a key of the wrong length", shortKey,
       "line 2: service_key must be 50 characters long, found 9"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string media = dir / "media";
    ImportPhotos(dir, media,
                 {{"a.jpg", GpsTags("10/1 0/1 0/1", "N", "20/1 0/1 0/1", "E")},
                  {"b.jpg", GpsTags("30/1 0/1 0/1", "S", "40/1 0/1 0/1", "W")}});
    FakePlaces places;
    // The settings path goes to this run alone, through the child's environment. The run further
    // down uses the valid default again.
    Result r = RunHost({"run", "--media", media, "--server", places.Url(), "--until-idle",
                        "--time-scale", "0.001"},
                       c.settings.c_str());
    // Idle with files still in progress has a code of its own, so a script can tell this from a
    // finished run, which gives 0.
    EXPECT_EQ(r.code, 6) << c.what << ": idle with files in progress\n" << r.err;
    EXPECT_EQ(places.Requests(), 0) << c.what;
    EXPECT_EQ(SummaryValue(r.out, "in_progress"), 2) << c.what << r.out;
    EXPECT_EQ(SummaryValue(r.out, "failed"), 0) << c.what << r.out;
    // The expected line is put together in full, up to its line end, so the message has to name
    // the file, the reason and what the user must do next.
    const std::string line = "wherewit: signing settings " + c.settings + " not used: " + c.reason +
                             "; no place requests are sent (files stay \"In_Progress\") until "
                             "valid settings are in place and the host is started again\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << c.what << "\n" << r.err;
    const size_t first = r.err.find("wherewit: signing settings");
    EXPECT_EQ(r.err.find("wherewit: signing settings", first + 1), std::string::npos)
        << c.what << ": said once\n"
        << r.err;
    // Looks for the first 16 characters of the key only, so a message that printed a shortened key
    // would be caught as well.
    EXPECT_EQ(r.err.find(std::string(kServiceKey50).substr(0, 16)), std::string::npos)
        << "no key in messages";

    Result fixed = RunHost({"run", "--media", media, "--server", places.Url(), "--until-idle",
                            "--time-scale", "0.001"});
    EXPECT_EQ(fixed.code, 0) << c.what << fixed.err;
    EXPECT_EQ(SummaryValue(fixed.out, "done"), 2) << c.what << fixed.out << fixed.err;
    // The same server served both runs. Its total of 2 confirms that the first run sent nothing
    // and that the second asked once for each file.
    EXPECT_EQ(places.Requests(), 2) << c.what;
  }
}

}  // namespace
