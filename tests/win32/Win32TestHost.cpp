// The Win32 test host: loads wherewit.dll the way the real host does and
// drives it through its platform-dependent paths, under Wine or Windows.
//
//   wherewit-win32-host --plugin wherewit.dll --server http://127.0.0.1:PORT/
//                       --media DIR --locale fr-FR --capture stdout.txt
//                       [--framing chunked]
//
// What it checks (with --settings usable, the default), in three phases on
// one library of the development host's media database (devhost/mediadb,
// SQLite), kept in DIR, which must hold no library yet:
//  1. start-up pass: two files left "In_Progress" at the same point; the
//     first goes to the places service over loopback (signed, with the
//     "LangID" locale from the registry), the second is answered from the
//     place cache. The reply's Date is handed to the plug-in in the
//     month-first (asctime) form in local time, 120 s behind.
//  2. an import changes the library's ModTime: the new file, without status,
//     goes out; its request carries the server time offset learned from
//     that local date.
//  3. a server URL change to a path the service does not know: the file
//     imported next fails with 0x80190000 + 404, reported to the cloud
//     error sink.
// With --settings refused (a settings file Everyone may read) it checks
// instead that no request goes out and the files stay "In_Progress".
// Loading must have turned off the DLL's thread notifications (where the
// loader allows it: not for a DLL with a TLS directory). Then the
// plug-in is released and unloaded, and every block it took from
// the executable's exported operators must have come back.
//
// The plug-in writes its diagnostics to standard output, which is sent to
// the capture file; this host reports on standard error. Exit status 0 when
// every check holds, 1 when one fails, 2 for bad arguments or set-up.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/HostContext.h"
#include "devhost/Values.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "tests/win32/CountingMediaDatabase.h"
#include "tests/win32/HostOperators.h"
#include "tests/win32/RuntimeAllocations.h"
#include "tests/win32/SocketHttpFileSystem.h"
#include "tests/win32/Win32Api.h"

using devhost::mediadb::Clause;
using devhost::mediadb::FileRecord;
using devhost::mediadb::FileState;
using devhost::mediadb::MediaStore;
using devhost::mediadb::RowData;
using devhost::mediadb::Value;
using win32host::LocalAsctime;
using win32host::NowUtcSeconds;
using win32host::ParseHttpDate;
using win32host::TickCount;

namespace {

int g_failures = 0;

void Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool Check(bool ok, const std::string& what, const std::string& got = std::string()) {
  if (ok) {
    Note("ok    %s", what.c_str());
  } else {
    ++g_failures;
    Note("FAIL  %s%s%s", what.c_str(), got.empty() ? "" : "; got: ", got.c_str());
  }
  return ok;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

struct Args {
  std::string plugin;
  std::string server;
  std::string locale;
  std::string capture;
  std::string media;               // the media database's directory
  std::string framing = "length";  // how the service frames its replies: length or chunked
  // "refused": the plug-in must refuse its settings file (run-under-wine.sh
  // makes it readable by Everyone) and send no request.
  std::string settings = "usable";
};

bool ParseArgs(int argc, char** argv, Args* args) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--plugin")
      args->plugin = argv[i + 1];
    else if (key == "--server")
      args->server = argv[i + 1];
    else if (key == "--locale")
      args->locale = argv[i + 1];
    else if (key == "--framing")
      args->framing = argv[i + 1];
    else if (key == "--capture")
      args->capture = argv[i + 1];
    else if (key == "--media")
      args->media = argv[i + 1];
    else if (key == "--settings")
      args->settings = argv[i + 1];
    else
      return false;
  }
  return !args->plugin.empty() && !args->server.empty() && !args->capture.empty() &&
         !args->media.empty() && (args->framing == "length" || args->framing == "chunked") &&
         (args->settings == "usable" || args->settings == "refused");
}

// The test's one library.
constexpr int64_t kLibrary = 1;

FileRecord File(int64_t asset, int64_t created, double lat, double lon) {
  FileRecord file;
  file.assetId = asset;
  file.path = "C:\\Photos\\" + std::to_string(asset) + ".jpg";
  file.lat = lat;
  file.lon = lon;
  file.createDate = created;
  return file;
}

// Sets a text column of a file the way another program would (committed,
// no announcement).
bool SetFileText(MediaStore& store, int64_t asset, const char* column, const std::string& text) {
  devhost::mediadb::Library* library = store.Find(kLibrary);
  if (!library) return false;
  Clause where;
  where.column = "asset_id";
  where.code = QXDB_EQUALS;
  where.hasValue = true;
  where.value = Value::Int(asset);
  const HRESULT hr = library->Update("files", {{column, Value::Text(text)}}, {where});
  store.CommitAll();
  return hr == QX_S_OK;
}

// A text column of a file as the plug-in left it ("" for none).
std::string Status(MediaStore& store, int64_t asset) {
  std::optional<FileState> state = store.ReadFile(kLibrary, asset);
  return state ? state->status.value_or("") : "(no row)";
}
std::string PlaceOf(MediaStore& store, int64_t asset) {
  std::optional<FileState> state = store.ReadFile(kLibrary, asset);
  return state ? state->place.value_or("") : "(no row)";
}
std::string PlaceDataOf(MediaStore& store, int64_t asset) {
  std::optional<FileState> state = store.ReadFile(kLibrary, asset);
  return state ? state->placeData.value_or("") : "(no row)";
}

const Value* CellOf(const RowData& row, const char* column) {
  int index = row.Find(column);
  return index < 0 ? nullptr : &row.cells[static_cast<size_t>(index)];
}

// Runs the host's loop until done() holds or limitMs pass.
template <class Done>
bool RunUntil(devhost::HostContext& host, uint32_t limitMs, Done done) {
  const uint32_t start = TickCount();
  while (!done()) {
    if (TickCount() - start > limitMs) return false;
    host.Loop().RunOnce(20);
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The requestor's lines: "wherewit:<ticks> <message>".
struct LogLine {
  uint32_t ticks;
  std::string message;
};

std::vector<LogLine> RequestorLines(const std::string& captured, std::vector<std::string>* others) {
  std::vector<LogLine> lines;
  std::istringstream in(captured);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string tag = "wherewit:";
    size_t digits = tag.size();
    size_t end = digits;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (line.compare(0, tag.size(), tag) == 0 && end > digits && end < line.size() &&
        line[end] == ' ') {
      lines.push_back({static_cast<uint32_t>(std::strtoul(line.c_str() + digits, nullptr, 10)),
                       line.substr(end + 1)});
    } else if (!line.empty()) {
      others->push_back(line);
    }
  }
  return lines;
}

// The service's clock as the plug-in sees it: the Date of every reply is
// moved by this much.
constexpr int64_t kServerSkew = -120;

// The host's loop: the development host's own code, with this
// platform's wait. On a manual clock a real-time timer (the kind an I/O
// time-out uses) runs on the monotonic clock while the loop's own timers
// wait for it, then those run in due order, same-time ones in the order
// they were added.
void CheckTheManualClockLoop() {
  devhost::EventLoop loop(devhost::ClockKind::kManual);
  std::string order;
  devhost::TimerOptions realTime;
  realTime.realTime = true;
  loop.AddTimer(10, [&] { order += "a"; });
  loop.AddTimer(
      5, [&] { order += "r"; }, realTime);
  loop.AddTimer(10, [&] { order += "b"; });
  loop.AddTimer(3, [&] { order += "c"; });
  const bool idle = loop.RunUntilIdle(10000);
  Check(idle && order == "rcab" && loop.NowMs() == 10,
        "the loop runs a real-time timer of a manual clock, then its own in due order",
        order + (idle ? "" : " (not idle)"));
}

// The files of the run: two left "In_Progress" at one point (London), one
// with a place of its own, one without coordinates; the signed-in user's
// precision of 3 digits and a cache duration of one day.
bool FillMediaDatabase(MediaStore& store) {
  FileRecord noCoordinates = File(5, 500, 0, 0);
  noCoordinates.lat.reset();
  noCoordinates.lon.reset();
  return store.AddFiles(kLibrary, {File(1, 300, 51.5074, -0.1278),   // London
                                   File(2, 100, 51.5074, -0.1278),   // the same point
                                   File(4, 400, 64.1466, -21.9426),  // Reykjavik, placed
                                   noCoordinates}) == QX_S_OK &&
         SetFileText(store, 1, "wherewit_status", "In_Progress") &&
         SetFileText(store, 2, "wherewit_status", "In_Progress") &&
         SetFileText(store, 4, "place", "Reykjavik, Iceland") &&
         store.SetCloudUser(kLibrary, {/*connected*/ 1, /*precision*/ 3,
                                       /*duration ms*/ 86400000}) == QX_S_OK;
}

// What the phases of a run share.
struct Run {
  const Args& args;
  devhost::HostContext& host;
  MediaStore& store;
  win32host::HttpFileSystemLog& http;
  std::string missingServer;
  std::string london;  // the places the service gave, for the log lines
  std::string tokyo;
};

void StartupPassPhase(Run& run) {
  // ---- phase 1: the start-up pass
  const bool done = RunUntil(run.host, 20000, [&] {
    return Status(run.store, 1) == "Done" && Status(run.store, 2) == "Done";
  });
  Check(done, "start-up pass: both files left In_Progress end Done",
        Status(run.store, 1) + ", " + Status(run.store, 2));
  run.london = PlaceOf(run.store, 1);
  Check(run.london == "London, Royaume-Uni", "the place of the service (in French) is written",
        run.london);
  Check(PlaceDataOf(run.store, 1).find("\"country_code\":\"GB\"") != std::string::npos,
        "the place data is written as compact JSON text", PlaceDataOf(run.store, 1));
  Check(PlaceOf(run.store, 2) == run.london,
        "the second file at the same point gets the same place", PlaceOf(run.store, 2));
  Check(run.http.exchanges.size() == 1, "only the first file went to the service",
        std::to_string(run.http.exchanges.size()));
  Check(Status(run.store, 4).empty() && Status(run.store, 5).empty() &&
            PlaceOf(run.store, 4) == "Reykjavik, Iceland",
        "files with a place or without coordinates are left alone");
  {
    std::vector<RowData> cache;
    devhost::mediadb::Library* library = run.store.Find(kLibrary);
    if (library) library->Select("place_cache", {}, {}, 0, &cache);
    const Value* lat = cache.size() == 1 ? CellOf(cache[0], "lat") : nullptr;
    const Value* lon = cache.size() == 1 ? CellOf(cache[0], "long") : nullptr;
    const Value* place = cache.size() == 1 ? CellOf(cache[0], "place") : nullptr;
    bool keyed = lat && lon && place && lat->kind == Value::Kind::Real && lat->d == 51.507 &&
                 lon->kind == Value::Kind::Real && lon->d == -0.127 && place->s == run.london;
    Check(keyed, "one place-cache row, keyed at the user's precision of 3 digits",
          std::to_string(cache.size()) + " rows");
    const Value* expiration = cache.size() == 1 ? CellOf(cache[0], "expiration") : nullptr;
    const int64_t wanted = NowUtcSeconds() * 1000 + 86400000;
    const bool dated = expiration && expiration->kind == Value::Kind::Int;
    Check(dated && expiration->i > wanted - 60000 && expiration->i <= wanted + 1000,
          "the cache row expires after the user's duration of one day",
          dated ? std::to_string(expiration->i - (wanted - 86400000)) + " ms from now"
                : "no expiration");
  }
  if (!run.http.exchanges.empty()) {
    const win32host::HttpExchange& first = run.http.exchanges[0];
    const std::string wantedUrl = run.args.server +
                                  "v1/system/places?lat=51.507400000000&long=-0.127800000000"
                                  "&place_data=true" +
                                  (run.args.locale.empty() ? "" : "&locale=" + run.args.locale);
    Check(first.url == wantedUrl, "the request URL carries the registry's LangID as locale",
          first.url);
    const bool chunked = run.args.framing == "chunked";
    Check(first.chunked == chunked, chunked ? "the reply came chunked, without a length"
                                            : "the reply came with a Content-Length");
    Check(first.status == 200, "the service accepted the signed request",
          std::to_string(first.status) + " " + first.body);
    const std::string* client = first.RequestHeader("X-ZTC-CLIENT-VERSION");
    Check(client && *client == "vnt2/20.0.1.306", "X-ZTC-CLIENT-VERSION header",
          client ? *client : "(none)");
    const std::string* auth = first.RequestHeader("X-ZTC-AUTHORIZATION");
    Check(auth && auth->compare(0, 5, "vnt2:") == 0, "X-ZTC-AUTHORIZATION header",
          auth ? *auth : "(none)");
    const std::string* offset = first.RequestHeader("ServiceTimeOffset");
    Check(offset && *offset == "0", "the first request carries no server time offset",
          offset ? *offset : "(none)");
    const std::string* date = first.RequestHeader("Date");
    int64_t sent = date ? ParseHttpDate(*date) : -1;
    Check(sent > 0 && std::llabs(sent - NowUtcSeconds()) < 60,
          "the first request's Date is the local clock in the HTTP form", date ? *date : "(none)");
  }
}

void ImportPhase(Run& run) {
  // ---- phase 2: an import, which changes the library's ModTime: a file
  // in Tokyo and one in the middle of the Atlantic, where the service
  // knows no place (an ordinary reply without one)
  Check(run.store.AddFiles(kLibrary, {File(3, 200, 35.6895, 139.6917),  // Tokyo
                                      File(7, 150, 0.5, -30.5)}) == QX_S_OK,
        "two files without status are imported");
  const bool done = RunUntil(run.host, 20000, [&] {
    return Status(run.store, 3) == "Done" && Status(run.store, 7) == "Failed";
  });
  Check(done,
        "a ModTime change scans the library; the file in Tokyo ends Done, the one at sea "
        "Failed",
        Status(run.store, 3) + ", " + Status(run.store, 7));
  run.tokyo = PlaceOf(run.store, 3);
  Check(run.tokyo == "Tokyo, Japon", "its place is written", run.tokyo);
  Check(PlaceOf(run.store, 7).empty(), "the file at sea gets no place", PlaceOf(run.store, 7));
  if (Check(run.http.exchanges.size() == 3, "both went to the service",
            std::to_string(run.http.exchanges.size()))) {
    const win32host::HttpExchange& second = run.http.exchanges[1];
    const std::string* offset = second.RequestHeader("ServiceTimeOffset");
    int32_t value = offset ? static_cast<int32_t>(std::strtoul(offset->c_str(), nullptr, 10)) : 0;
    Check(offset && value <= kServerSkew + 3 && value >= kServerSkew - 5,
          "the offset learned from the month-first local Date is the service's skew of -120 s",
          offset ? *offset + " (" + std::to_string(value) + ")" : "(none)");
    const std::string* date = second.RequestHeader("Date");
    int64_t sent = date ? ParseHttpDate(*date) : -1;
    int64_t wanted = NowUtcSeconds() + kServerSkew;
    Check(sent > 0 && sent <= wanted + 3 && sent >= wanted - 8,
          "the next request's Date follows the service's clock", date ? *date : "(none)");
    Check(second.reused, "the second request reused the HTTP file object (Reopen)");
    Check(second.status == 200, "the service accepted it", std::to_string(second.status));
  }
}

void ServerChangePhase(Run& run) {
  // ---- phase 3: a server URL the service does not know
  run.host.Registry().SetString("config.CloudManager.ServerMediaURL", run.missingServer);
  Check(run.store.AddFile(kLibrary, File(6, 600, -33.8688, 151.2093)) == QX_S_OK,  // Sydney
        "another file is imported");
  const bool done = RunUntil(run.host, 20000, [&] { return Status(run.store, 6) == "Failed"; });
  Check(done, "after a server URL change a request answered 404 marks its file Failed",
        Status(run.store, 6));
  if (Check(run.http.exchanges.size() == 4, "it went to the new URL",
            std::to_string(run.http.exchanges.size()))) {
    const win32host::HttpExchange& third = run.http.exchanges[3];
    Check(third.url.compare(0, run.missingServer.size() + 16,
                            run.missingServer + "v1/system/places") == 0,
          "the request went to the new server URL", third.url);
    Check(third.status == 404 && static_cast<uint32_t>(third.result) == 0x80190194u,
          "OpenComplete got 0x80190000 + 404", Hex(static_cast<uint32_t>(third.result)));
    Check(!third.reused, "a new transaction made a new HTTP file object");
  }
  auto reports = run.host.Errors().Reports();
  bool reported = false;
  for (const auto& report : reports) {
    uint32_t status = 0, action = 0;
    const std::string* uri = report.String("Request-URI");
    if (static_cast<uint32_t>(report.status) == 0x80190194u &&
        report.Integer("_statuscode", &status) && status == 404 &&
        report.Integer("Cloud-ActionType", &action) && action == 8 && uri &&
        uri->find("/missing/v1/system/places") != std::string::npos) {
      reported = true;
    }
  }
  Check(reported, "the cloud error sink got the failure with _statuscode, Request-URI, action 8",
        std::to_string(reports.size()) + " reports");
}

// The plug-in's lines on standard output, once it is gone.
void CheckPluginLines(const Run& run, uint32_t ticksBefore, uint32_t ticksAfter) {
  std::vector<std::string> others;
  std::vector<LogLine> lines = RequestorLines(ReadFile(run.args.capture), &others);
  bool ticksInRange = !lines.empty();
  for (const auto& line : lines) {
    if (line.ticks - ticksBefore > ticksAfter - ticksBefore) ticksInRange = false;
  }
  Check(ticksInRange, "every requestor line carries GetTickCount() in its prefix",
        std::to_string(lines.size()) + " lines");
  // At debug level 1 an ordinary run (the start-up pass, a scan, a
  // reply with a place and one without, a cache hit) writes exactly the
  // requestor's known lines, in this order; only the 404 is a failure.
  Check(others.empty(), "no other lines on standard output (no failure traces)",
        others.empty() ? "" : others[0]);
  const std::vector<std::string> wanted = {
      "Enquing Place Resolve request (lat=51.507000 long=-0.127000)",
      "Enquing Place Resolve request (lat=51.507000 long=-0.127000)",
      "Sending Place Resolve request for asset 1 at 51.507400, -0.127800",
      "Resolved Place Name \"" + run.london + "\"",
      "Found Cached Place for (lat=51.507000 long=-0.127000)",
      "Enquing Place Resolve request (lat=35.689000 long=139.691000)",
      "Enquing Place Resolve request (lat=0.500000 long=-30.500000)",
      "Sending Place Resolve request for asset 3 at 35.689500, 139.691700",
      "Resolved Place Name \"" + run.tokyo + "\"",
      "Sending Place Resolve request for asset 7 at 0.500000, -30.500000",
      "Resolved Place Name \"\"",
      "Enquing Place Resolve request (lat=-33.868000 long=151.209000)",
      "Sending Place Resolve request for asset 6 at -33.868800, 151.209300",
      "Place Resolution Error 0x80190194",
      "Place Resolution Error, delaying next request for  1000 ms",
  };
  std::vector<std::string> messages;
  for (const auto& line : lines) messages.push_back(line.message);
  size_t differs = 0;
  while (differs < wanted.size() && differs < messages.size() &&
         wanted[differs] == messages[differs]) {
    ++differs;
  }
  Check(messages == wanted, "the requestor wrote exactly the known lines, in order",
        differs < messages.size() ? "line " + std::to_string(differs + 1) + ": " + messages[differs]
                                  : std::to_string(messages.size()) + " lines");
  for (const auto& line : lines) Note("      plug-in: [%u] %s", line.ticks, line.message.c_str());
}

// What unloading leaves: no C runtime allocation after load, no block of
// the host's operators, no host object referenced.
void CheckUnloading(void* module) {
  // ---- unloading
  // Every allocation between load and unload went to the host's operators:
  // the plug-in called none of the C runtime's (the JSON parser's and the
  // HMAC's would be malloc and calloc without their hooks).
  const win32host::RuntimeAllocationCounts runtime = win32host::RuntimeAllocations();
  Check(runtime.Total() == 0, "no C runtime allocation call from wherewit.dll after load",
        "malloc " + std::to_string(runtime.malloc) + ", calloc " + std::to_string(runtime.calloc) +
            ", realloc " + std::to_string(runtime.realloc) + ", free " +
            std::to_string(runtime.free));
  Check(win32host::UnloadModule(module), "FreeLibrary");
  // Unloading may only free: the MinGW runtime's exit table, made at load,
  // is the one block it gives back (nothing else of the C runtime's was
  // allocated after load, as checked above).
  const win32host::RuntimeAllocationCounts unload = win32host::RuntimeAllocations();
  Check(unload.malloc + unload.calloc + unload.realloc ==
            runtime.malloc + runtime.calloc + runtime.realloc,
        "FreeLibrary allocated nothing from the C runtime",
        std::to_string(unload.Total() - runtime.Total()) + " calls");
  Note("note  FreeLibrary: %llu free() of the C runtime's load-time blocks",
       static_cast<unsigned long long>(unload.free - runtime.free));
  win32host::OperatorStats after = win32host::Stats();
  Note("operators: new %llu, delete %llu, new[] %llu, delete[] %llu, live %lld blocks",
       static_cast<unsigned long long>(after.newCalls),
       static_cast<unsigned long long>(after.deleteCalls),
       static_cast<unsigned long long>(after.newArrayCalls),
       static_cast<unsigned long long>(after.deleteArrayCalls),
       static_cast<long long>(after.liveBlocks));
  Check(
      after.liveBlocks == 0 && after.liveBytes == 0,
      "every block the plug-in took from the host came back",
      std::to_string(after.liveBlocks) + " blocks, " + std::to_string(after.liveBytes) + " bytes");
  Check(after.mismatchedFrees == 0,
        "every block came back through its own form (delete / delete[])",
        std::to_string(after.mismatchedFrees));
  Check(after.foreignCallers == 0, "every operator call came from code inside wherewit.dll",
        std::to_string(after.foreignCallers));
  long hostObjects = devhost::LiveObjects::Total();
  Check(hostObjects == 0, "no host object is left referenced", std::to_string(hostObjects));
}

// Loading, the way the host does it: LoadLibrary, the one export, the
// plug-in object and its description. Null, with the exit code, when the
// run cannot go on.
ComPtr<IQXPlugin> LoadAndCreate(const Args& args, const win32host::OperatorStats& before,
                                void** module, uint32_t* ticksBefore, int* exitCode) {
  unsigned long error = 0;
  *module = win32host::LoadModule(args.plugin.c_str(), &error);
  if (!*module) {
    Note("LoadLibrary(%s) failed: %lu", args.plugin.c_str(), error);
    {
      *exitCode = 2;
      return nullptr;
    }
  }
  win32host::SetPluginModule(*module);
  // From here on every C runtime allocation call the plug-in makes is
  // counted; none may happen.
  Check(win32host::CountRuntimeAllocations(*module) == 4,
        "the plug-in's imports of malloc, calloc, realloc and free are counted");
  using CreateFn = HRESULT(QXCALL*)(IUnknown**);
  auto create = reinterpret_cast<CreateFn>(win32host::FindExport(*module, "QVBCreateInstance"));
  Check(create != nullptr, "QVBCreateInstance is exported under its plain name");
  Check(!win32host::FindExport(*module, "QVBCreateInstance@4") &&
            !win32host::FindExport(*module, "_QVBCreateInstance@4"),
        "the decorated name QVBCreateInstance@4 is not exported");
  if (!create) {
    *exitCode = 1;
    return nullptr;
  }
  bool listed = false;
  const bool noThreadCalls = win32host::ThreadCallsDisabled(*module, &listed);
  if (win32host::HasTlsDirectory(*module)) {
    // The MinGW runtime gives every DLL a TLS directory (for its TLS
    // callbacks); the loader then refuses DisableThreadLibraryCalls and
    // thread notifications stay on. DllMain ignores them.
    Note(
        "note  wherewit.dll has a TLS directory: the loader keeps its thread notifications on "
        "(flag %s)",
        noThreadCalls ? "set" : "not set");
  } else {
    Check(listed && noThreadCalls,
          "loading turned off the thread attach/detach calls (DisableThreadLibraryCalls)",
          listed ? "the flag is not set" : "the module is not in the loader's list");
  }

  *ticksBefore = TickCount();
  IUnknown* unknown = nullptr;
  HRESULT hr = create(&unknown);
  Check(hr == QX_S_OK && unknown, "QVBCreateInstance gives the plug-in object", Hex(hr));
  if (!unknown) {
    *exitCode = 1;
    return nullptr;
  }
  win32host::OperatorStats created = win32host::Stats();
  Check(created.newCalls > before.newCalls,
        "creating the plug-in object went through the exported ??2@YAPAXI@Z");

  ComPtr<IQXPlugin> plugin;
  hr = unknown->QueryInterface(IQXPlugin::iid, plugin.PutVoid());
  unknown->Release();
  Check(QX_SUCCEEDED(hr) && plugin, "the object answers IQXPlugin", Hex(hr));
  if (!plugin) {
    *exitCode = 1;
    return nullptr;
  }
  int32_t loadMultiple = -1;
  const char* description = nullptr;
  const char* legal = nullptr;
  const char* more = nullptr;
  uint32_t version = 0;
  plugin->DescribePlugin(&loadMultiple, &description, &legal, &more, &version);
  Check(loadMultiple == 0 && version == 0x40001132u,
        "DescribePlugin: load-multiple false, version 0x40001132", Hex(version));
  return plugin;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    Note(
        "usage: %s --plugin DLL --server URL --media DIR --capture FILE [--locale TEXT] "
        "[--framing length|chunked] [--settings usable|refused]",
        argv[0]);
    return 2;
  }
  if (!std::freopen(args.capture.c_str(), "w", stdout)) {
    Note("cannot write the capture file %s", args.capture.c_str());
    return 2;
  }
  if (!win32host::StartSockets()) {
    Note("WSAStartup failed");
    return 2;
  }
  Note("local time zone bias: %ld min (not 0: the local-date check tells local from UTC)",
       win32host::TimeZoneBiasMinutes());

  CheckTheManualClockLoop();

  // ---- the host
  std::string missingServer = args.server + "missing/";
  win32host::HttpFileSystemLog http;
  http.rewriteResponse = [&](devhost::Values& headers) {
    std::string date;
    if (!headers.GetStringValue("Date", &date)) return;
    int64_t seconds = ParseHttpDate(date);
    if (seconds > 0) headers.SetStringValue("Date", LocalAsctime(seconds + kServerSkew));
  };
  win32host::OperatorStats before = win32host::Stats();
  void* module = nullptr;
  {
    devhost::HostConfig config;
    config.runInstallers = false;
    config.logCloudErrors = false;
    config.mediaPath = args.media;
    ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
    // The media database as the development host installs it: the writes of
    // a callback are committed when it returns, and the host's imports
    // change the library's ModTime. Its database objects count their Close
    // calls.
    devhost::mediadb::InstallMediaDatabase(*host.Get());
    std::shared_ptr<MediaStore> store = devhost::mediadb::MediaStoreOf(*host.Get());
    if (!store || !store->LibraryIds().empty() || store->CreateLibrary(kLibrary) != QX_S_OK) {
      Note("the media directory %s must hold no library", args.media.c_str());
      return 2;
    }
    int databaseCloses = 0;
    host->Factory().Register(CLSID_QXMediaDatabase, [store, &databaseCloses](void** out) {
      *out = win32host::NewCountingMediaDatabase(store, &databaseCloses);
      return *out ? QX_S_OK : QX_E_OUTOFMEMORY;
    });
    const bool filled = FillMediaDatabase(*store);
    if (!filled) {
      Note("could not fill the media database in %s", args.media.c_str());
      return 2;
    }
    {
      IUnknown* fileSystem = win32host::NewSocketHttpFileSystem(*host.Get(), &http);
      host->Locator().RegisterFileSystem("http", fileSystem);
      fileSystem->Release();
    }
    host->Registry().SetString("config.CloudManager.ServerMediaURL", args.server);
    host->Registry().SetInteger("config.DebugLevel", 1);

    uint32_t ticksBefore = 0;
    int exitCode = 0;
    ComPtr<IQXPlugin> plugin = LoadAndCreate(args, before, &module, &ticksBefore, &exitCode);
    if (!plugin) return exitCode;
    HRESULT hr = plugin->AttachContext(host->Unknown());
    Check(hr == QX_S_OK, "AttachContext succeeds", Hex(hr));

    if (args.settings == "refused") {
      // ---- a settings file others may read: the plug-in says so on
      // standard error (run-under-wine.sh checks the line) and sends
      // nothing; the files wait "In_Progress" for a start with valid
      // settings.
      RunUntil(*host.Get(), 5000, [&] { return !http.exchanges.empty(); });
      Check(http.exchanges.empty(), "no request goes to the service",
            std::to_string(http.exchanges.size()) + " sent");
      Check(Status(*store, 1) == "In_Progress" && PlaceOf(*store, 1).empty(),
            "the file stays In_Progress without a place", Status(*store, 1));
      plugin.Reset();
      host->Shutdown();
    } else {
      Run run{args, *host.Get(), *store, http, missingServer, "", ""};
      StartupPassPhase(run);
      ImportPhase(run);
      ServerChangePhase(run);

      // ---- shutting down
      const uint32_t ticksAfter = TickCount();
      plugin.Reset();  // the host's only reference: the last Release
      Check(databaseCloses == 1, "the last Release closes the media database",
            std::to_string(databaseCloses));
      host->Shutdown();
      std::fflush(stdout);

      CheckPluginLines(run, ticksBefore, ticksAfter);
    }
  }

  CheckUnloading(module);
  win32host::StopSockets();

  Note(g_failures == 0 ? "win32 test host: all checks passed"
                       : "win32 test host: %d check(s) failed",
       g_failures);
  return g_failures == 0 ? 0 : 1;
}
