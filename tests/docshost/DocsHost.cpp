// docshost: a host written from README.md, docs/ and host/ alone. It loads
// the plug-in, attaches it to a media database whose photos were imported
// before the plug-in was loaded (nothing announced), answers its places
// requests with a reply streamed 40 bytes at a time without a length, takes
// a later import up through the library's ModTime, then releases and
// unloads it and checks that none of its blocks and none of this host's
// objects are left.
//
//   docshost PLUGIN [--settings-given] [--registry-from-earlier-run]
//
// Without the first option the host writes the signing settings into a
// scratch directory and names them in WHEREWIT_SETTINGS; with it, the
// caller has given them (WHEREWIT_SETTINGS, or wherewit.ini beside the
// module, private). The second starts with the DBLibraries entries an earlier run
// of the host left in its registry; without it the registry has none.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "EventLoop.h"
#include "HttpFiles.h"
#include "MediaStore.h"
#include "Operators.h"
#include "Platform.h"
#include "Registry.h"

namespace docshost {
namespace {

// Run stores this as config.CloudManager.ServerMediaURL, and AnswerPlaces appends
// "v1/system/places?" to it to get the prefix it accepts, so the trailing slash has to stay. Its
// host name must also remain in kServiceHosts.
const char kServer[] = "http://media.docshost.test/";
const char kServiceHosts[] =
    "media.docshost.test, events.docshost.test, users.docshost.test, "
    "media.staging.docshost.test, events.staging.docshost.test, users.staging.docshost.test";

// Rows of kPlaces are picked by index: AnswerPlaces throttles row 3, and Run builds its expected
// texts from rows 0, 1 and 3. Add a new place at the end, or change those indexes with it.
struct Place {
  double lat, lon;
  const char* city;
  const char* country;
  const char* code;
};
// What the places double knows (UTF-8 names: the service answers in French).
const Place kPlaces[] = {
    {47.3769, 8.5417, "Z\xc3\xbcrich", "Suisse", "CH"},
    {45.7640, 4.8357, "Lyon", "France", "FR"},
    {48.8566, 2.3522, "Paris", "France", "FR"},
    {45.5017, -73.5673,
     "Montr\xc3\xa9"
     "al",
     "Canada", "CA"},
};

// Used both for the "place" member of the reply and for the text wanted in the place column, for
// example "Lyon, France", so the two cannot drift apart.
std::string PlaceName(const Place& p) {
  return std::string(p.city) + ", " + p.country;
}
// The compact form the docs say the plug-in stores.
std::string CompactPlaceData(const Place& p) {
  // No white space here, unlike ReplyBody, so a plug-in that stored the place_data object just as
  // it was received would fail the comparison. The names go in without JSON escaping; a place with
  // a quote or a backslash in its name would need it.
  return std::string("{\"city\":\"") + p.city + "\",\"country\":\"" + p.country +
         "\",\"country_code\":\"" + p.code + "\"}";
}
// The reply as a service writes it, with white space and a member the
// plug-in ignores, long enough for several chunks.
std::string ReplyBody(const Place* p) {
  // Null stands for coordinates that no row of kPlaces matches. The request still succeeds but
  // carries an empty place_data object, and Run expects the photo in the ocean (105) to end as
  // Failed because of it.
  if (!p) return "{\n  \"place_data\": {}\n}\n";
  return std::string("{\n  \"place\": \"") + PlaceName(*p) +
         "\",\n  \"place_data\": {\n    \"city\": \"" + p->city + "\",\n    \"country\": \"" +
         p->country + "\",\n    \"country_code\": \"" + p->code +
         "\"\n  },\n  \"attribution\": \"docshost places double; read and ignored\"\n}\n";
}

// Returns the text after "name=" in the first matching pair, without percent-decoding. For "long"
// in "lat=1&long=2" the first pair ends at 5, the search goes on at 6 and the result is "2". A
// parameter that is absent gives "(missing)", which fails the callers' comparisons and is not
// taken for a number with twelve decimals.
std::string QueryParam(const std::string& query, const std::string& name) {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    // The "=" is part of the comparison, so looking for "lat" does not stop at a longer name that
    // merely begins with it.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return std::string("(missing)");
}

// Wants exactly twelve digits after the first point: "47.376920000000" has 15 characters with the
// point at 2, and 15 - 2 - 1 = 12. What stands before the point is not examined, so a minus sign
// passes.
bool TwelveDecimals(const std::string& number) {
  const size_t dot = number.find('.');
  if (dot == std::string::npos || number.size() - dot - 1 != 12) return false;
  for (size_t i = dot + 1; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
  }
  return true;
}

// Logs the request, checks its form and chooses the reply. Apart from a wrong server or path,
// which gets a 404, a malformed request is recorded as a failure and still answered, so that one
// mistake does not keep the remaining photos from being processed.
PlacesReply AnswerPlaces(const std::string& url, const Values* headers, HttpLog* log) {
  log->urls.push_back(url);
  // An empty list is logged when there are no headers, which keeps log->headers index for index
  // with log->urls.
  log->headers.push_back(headers ? headers->Strings() : decltype(headers->Strings())());
  PlacesReply reply;
  const std::string prefix = std::string(kServer) + "v1/system/places?";
  if (url.compare(0, prefix.size(), prefix) != 0) {
    Fail("places request to " + url);
    reply.status = 404;
    return reply;
  }
  const std::string query = url.substr(prefix.size());
  const std::string lat = QueryParam(query, "lat"), lon = QueryParam(query, "long");
  if (!TwelveDecimals(lat) || !TwelveDecimals(lon))
    Fail("coordinates not in twelve decimals: " + url);
  if (QueryParam(query, "place_data") != "true") Fail("no place_data=true: " + url);
  if (QueryParam(query, "locale") != "fr-FR") Fail("the LangID preference fr-FR not sent: " + url);
  std::string value;
  for (const char* required : {"X-ZTC-AUTHORIZATION", "Date", "X-ZTC-CLIENT-VERSION"}) {
    // A header that is present but empty counts as missing. The value itself is not verified, so
    // the authorization only has to be there.
    if (!headers || !headers->FindString(required, &value) || value.empty()) {
      Fail(std::string("request without the header ") + required);
    }
  }
  if (headers) {
    for (const auto& integer : headers->Integers()) {
      Note("integer request property (not sent by this host): " + integer.first);
    }
  }
  // atof gives 0 for "(missing)", and no row of kPlaces lies near 0, 0, so such a request falls
  // through to the empty reply.
  const double la = std::atof(lat.c_str()), lo = std::atof(lon.c_str());
  const Place* found = nullptr;
  for (const Place& p : kPlaces) {
    // The photos lie slightly off the table's coordinates, hence the tolerance: 47.37692 against
    // 47.3769 differs by 0.00002, well under 0.0002. There is no break, so the last match would
    // win; the rows are far enough apart that at most one matches.
    if (std::fabs(p.lat - la) < 2e-4 && std::fabs(p.lon - lo) < 2e-4) found = &p;
  }
  // Row 3 is Montréal. The flag lives in the log, which outlasts this call, so the repeated
  // request gets the ordinary reply. Run relies on this happening exactly once, in its request
  // count and in its check of the error sink.
  if (found == &kPlaces[3] && !log->throttled) {
    // The service is busy once: 429, come back in 2 s.
    log->throttled = true;
    reply.status = 429;
    reply.retryAfter = "2";
    reply.body = "{\"error\": \"busy\"}";
    return reply;
  }
  reply.body = ReplyBody(found);
  return reply;
}

// Told of every places request that failed to open.
class ErrorSink : public Object<ErrorSink, IQXCloudErrorSink> {
 public:
  // The defaults remain when the failure comes without properties, so Run's comparisons then
  // report what was missing.
  struct Report {
    HRESULT status = 0;
    std::string uri;
    uint32_t actionType = 0;
    uint32_t statusCode = 0;
  };
  ErrorSink() : Object("ErrorSink") {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXCloudErrorSink>())
               ? static_cast<IQXCloudErrorSink*>(this)
               : nullptr;
  }
  // Copies what it needs out of the properties into a Report and keeps no reference to them, so
  // the sink adds nothing to the objects counted as left at the end of Run.
  HRESULT QXCALL CloudRequestFailed(HRESULT status, IQXValues* properties) override {
    Report r;
    r.status = status;
    if (properties) {
      ComPtr<IQXByteBuffer> uri;
      if (QX_SUCCEEDED(properties->GetString("Request-URI", uri.Put())))
        r.uri = BufferText(uri.Get());
      properties->GetInteger("Cloud-ActionType", &r.actionType);
      properties->GetInteger("_statuscode", &r.statusCode);
    }
    reports.push_back(r);
    return QX_S_OK;
  }
  std::vector<Report> reports;
};

// The context: hands out the services, each its own object.
class Context : public Object<Context, IQXContextService> {
 public:
  // Share takes a reference of the context's own on each service, while Run keeps the one it got
  // from Make. That is why Run expects a count of 2 on each service at the end.
  Context(IQXPropertyRegistry* registry, IQXEventScheduler* scheduler, IQXObjectFactory* factory,
          IQXPluginLocator* locator, IQXCloudErrorSink* sink)
      : Object("Context"),
        registry_(ComPtr<IQXPropertyRegistry>::Share(registry)),
        scheduler_(ComPtr<IQXEventScheduler>::Share(scheduler)),
        factory_(ComPtr<IQXObjectFactory>::Share(factory)),
        locator_(ComPtr<IQXPluginLocator>::Share(locator)),
        sink_(ComPtr<IQXCloudErrorSink>::Share(sink)) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXContextService>())
               ? static_cast<IQXContextService*>(this)
               : nullptr;
  }
  // A service interface is answered by the separate object behind it, so the reference taken is on
  // that service and not on the context. Both scheduler interfaces lead to the same object.
  // Whatever is not a service goes to the base class, which must be named explicitly because this
  // method overrides it.
  HRESULT QXCALL QueryInterface(const QXGUID& iid, void** out) override {
    if (!out) return QX_E_POINTER;
    *out = nullptr;
    Note("the context was asked for " + IidName(iid));
    IUnknown* service = nullptr;
    if (Is(iid, QXIidOf<IQXPropertyRegistry>())) {
      service = registry_.Get();
    } else if (Is(iid, QXIidOf<IQXCallbackScheduler>()) || Is(iid, QXIidOf<IQXEventScheduler>())) {
      service = scheduler_.Get();
    } else if (Is(iid, QXIidOf<IQXObjectFactory>())) {
      service = factory_.Get();
    } else if (Is(iid, QXIidOf<IQXPluginLocator>())) {
      service = locator_.Get();
    } else if (Is(iid, QXIidOf<IQXCloudErrorSink>())) {
      service = sink_.Get();
    } else {
      return Object::QueryInterface(iid, out);
    }
    return service->QueryInterface(iid, out);
  }

 private:
  ComPtr<IQXPropertyRegistry> registry_;
  ComPtr<IQXEventScheduler> scheduler_;
  ComPtr<IQXObjectFactory> factory_;
  ComPtr<IQXPluginLocator> locator_;
  ComPtr<IQXCloudErrorSink> sink_;
};

// Each Database it makes shares the one Store that Run fills and later inspects, so what the
// plug-in writes through a database can be read back directly from the store. The other classes
// start out on their own.
class Factory : public Object<Factory, IQXObjectFactory> {
 public:
  explicit Factory(std::shared_ptr<Store> store) : Object("Factory"), store_(std::move(store)) {}
  void* Face(const QXGUID& iid) {
    return Is(iid, QXIID_IUnknown) || Is(iid, QXIidOf<IQXObjectFactory>())
               ? static_cast<IQXObjectFactory*>(this)
               : nullptr;
  }
  // The caller gets the object as a void pointer, which carries no type to adjust by. Each branch
  // therefore casts to the interface the caller will use it as before storing it. For an unknown
  // class the result stays null.
  HRESULT QXCALL CreateObject(const QXGUID& clsid, void** object) override {
    if (!object) return QX_E_POINTER;
    *object = nullptr;
    Note("the factory was asked for " + IidName(clsid));
    if (Is(clsid, CLSID_QXMediaDatabase)) {
      *object = static_cast<IQXMediaDatabase*>(new Database(store_));
    } else if (Is(clsid, CLSID_QXDBCondition)) {
      *object = static_cast<IQXDBCondition*>(new Condition());
    } else if (Is(clsid, CLSID_QXDBSort)) {
      *object = static_cast<IUnknown*>(new SortOrder());
    } else if (Is(clsid, CLSID_QXValueMap)) {
      *object = static_cast<IQXValueMap*>(new ValueMap());
    } else if (Is(clsid, CLSID_QXValues)) {
      *object = static_cast<IQXValues*>(new Values());
    } else if (Is(clsid, CLSID_QXByteBuffer)) {
      *object = static_cast<IQXByteBuffer*>(new ByteBuffer());
    } else if (Is(clsid, CLSID_QXRequestInfo)) {
      *object = static_cast<IQXRequestInfo*>(new RequestInfo());
    } else {
      return QX_E_CLASSNOTAVAILABLE;
    }
    return QX_S_OK;
  }

 private:
  std::shared_ptr<Store> store_;
};

// A null argument leaves the column out of the row altogether instead of storing a null value.
// TextOf reports both as "(null)".
Row Photo(int64_t id, int64_t created, const double* lat, const double* lon, const char* status,
          const char* place) {
  Row row;
  row["asset_id"] = Value::Int(id);
  row["create_date"] = Value::Int(created);
  if (lat) row["lat"] = Value::Double(*lat);
  if (lon) row["long"] = Value::Double(*lon);
  if (status) row["wherewit_status"] = Value::Text(status);
  if (place) row["place"] = Value::Text(place);
  return row;
}

// The pointer leads into the library's vector of rows and is good only until a row is added, so
// look the row up again after a push_back. A row whose asset_id is absent or not an integer is
// passed over.
const Row* FindFile(const Store& store, int64_t library, int64_t id) {
  auto lib = store.libraries.find(library);
  if (lib == store.libraries.end()) return nullptr;
  for (const Row& row : lib->second.files) {
    auto it = row.find("asset_id");
    if (it != row.end() && it->second.type == Value::kInt && it->second.i == id) return &row;
  }
  return nullptr;
}

// The parenthesised answers tell a missing row, a missing or null column and a value of another
// type apart in a failure message, and none of them equals a status the plug-in is expected to
// write.
std::string TextOf(const Row* row, const char* column) {
  if (!row) return "(no row)";
  auto it = row->find(column);
  if (it == row->end() || it->second.type == Value::kNull) return "(null)";
  if (it->second.type != Value::kText) return "(not text)";
  return it->second.text;
}

// Records a mismatch and goes on, so one run reports all the columns that differ.
void Expect(const std::string& what, const std::string& got, const std::string& want) {
  if (got != want) Fail(what + ": got \"" + got + "\", want \"" + want + "\"");
}

// Runs the loop until done() holds or the host's clock passes limitMs.
template <class Done>
bool RunUntil(EventLoop& loop, uint64_t limitMs, Done done) {
  // The limit counts from the clock at the call: 1000 ms asked for at 5000 ends once the clock is
  // past 6000. done() is tested before each step, so nothing runs if it already holds, and the
  // wait also ends in failure when RunOne returns false before the limit.
  const uint64_t end = loop.Now() + limitMs;
  while (!done()) {
    if (loop.Now() > end || !loop.RunOne()) return false;
  }
  return true;
}

// The settings and the language are put in place before the module is loaded. Then come the host's
// services, the object baseline, the plug-in's whole life in a scope of its own, the scheduler's
// shutdown, the checks and the unload. The checks for leftovers mean something only in this order.
int Run(const std::string& pluginPath, bool settingsGiven, bool earlierEntries) {
  const std::string scratch = MakeScratchDir();
  if (scratch.empty()) {
    Fail("no scratch directory");
    return 1;
  }
  // The names RemoveScratch is given at the end, closed by a null. A new file written to the
  // scratch directory has to be added here.
  static const char* const scratchFiles[] = {"wherewit.ini", "brimwave.reg", nullptr};
  std::string error;
  if (!settingsGiven) {
    // The separator follows the scratch path itself: a backslash if the path contains one,
    // otherwise a slash.
    const std::string settings =
        scratch + (scratch.find('\\') != std::string::npos ? "\\" : "/") + "wherewit.ini";
    const std::string text = "[wherewit]\nservice_key = " + RandomKey(50) +
                             "\nfallback_key = " + RandomKey(6) +
                             "\nservice_hosts = " + kServiceHosts + "\n";
    if (!WritePrivateFile(settings, text)) Fail("cannot write " + settings);
    // The plug-in runs in this process and sees its environment, so this has to happen before
    // module.Load.
    SetEnv("WHEREWIT_SETTINGS", settings);
  }
  // AnswerPlaces demands locale=fr-FR in each request; change the language here and there
  // together.
  if (!SetLanguagePreference(scratch, "20.0", "fr-FR", &error)) Fail(error);

  {
    // Declared first in this block and so destroyed last: the registry, the scheduler and the
    // locator are given its address.
    EventLoop loop;
    auto store = std::make_shared<Store>();
    // Each point with a row in kPlaces is within 0.0002 degrees of it. lyonAgain is 0.00003 from
    // lyon, to be served from the cache. The ocean and Geneva have no row: the first must be asked
    // for and fail, the second must not be asked for at all.
    const double zurich[] = {47.37692, 8.54173}, lyon[] = {45.76405, 4.83575},
                 paris[] = {48.85661, 2.35222}, ocean[] = {0.5, -30.5},
                 montreal[] = {45.50171, -73.56731}, lyonAgain[] = {45.76408, 4.83578},
                 geneva[] = {46.20440, 6.14320};
    // Imported before the plug-in was loaded.
    LibraryRows& one = store->libraries[1];
    // One photo for each starting state: 101 untouched, 102 left In_Progress and to be taken up
    // again, 103 without coordinates, 104 already Failed, 105 with no place to find, 106 already
    // Done. The table named want below holds what each must become.
    one.files.push_back(Photo(101, 1700000300, &zurich[0], &zurich[1], nullptr, nullptr));
    one.files.push_back(Photo(102, 1700000200, &lyon[0], &lyon[1], "In_Progress", nullptr));
    one.files.push_back(Photo(103, 1700000100, nullptr, nullptr, nullptr, nullptr));
    one.files.push_back(Photo(104, 1700000050, &paris[0], &paris[1], "Failed", nullptr));
    one.files.push_back(Photo(105, 1700000040, &ocean[0], &ocean[1], nullptr, nullptr));
    one.files.push_back(Photo(106, 1700000030, &geneva[0], &geneva[1], "Done", "Gen\xc3\xa8ve"));
    store->libraries[2].files.push_back(
        Photo(201, 1700000400, &montreal[0], &montreal[1], nullptr, nullptr));

    HttpLog http;
    ComPtr<Registry> registry = Make<Registry>(&loop);
    registry->SetString("config.CloudManager.ServerMediaURL", kServer);
    // With these entries the later ModTime of 2 changes an existing value from 1; without them it
    // may be the first value the property gets. The two ways of starting thus try different paths
    // of the registry watch.
    if (earlierEntries) {
      // What an earlier run of the host left in its registry.
      registry->SetInteger("DBLibraries.Library_1.ModTime", 1);
      registry->SetInteger("DBLibraries.Library_2.ModTime", 1);
    }
    ComPtr<Scheduler> scheduler = Make<Scheduler>(&loop);
    ComPtr<Factory> factory = Make<Factory>(store);
    ComPtr<Locator> locator = Make<Locator>(
        &loop,
        [&http, &loop](const std::string& url, const Values* h) {
          // One time is stored here and one URL in AnswerPlaces for each request, so times[i]
          // belongs to urls[i]. The Retry-After check depends on that pairing.
          http.times.push_back(loop.Now());
          return AnswerPlaces(url, h, &http);
        },
        &http);
    ComPtr<ErrorSink> sink = Make<ErrorSink>();
    ComPtr<Context> context =
        Make<Context>(registry.Get(), scheduler.Get(), factory.Get(), locator.Get(), sink.Get());
    // Taken when the host's own objects exist and the plug-in is not yet loaded. Anything above
    // this number at the end was made or kept alive on the plug-in's behalf, so create further
    // host objects before this line.
    const int baselineObjects = Tracked::Live();

    PluginModule module;
    if (!module.Load(pluginPath, &error) || !module.PublishRanges(&error)) {
      Fail("loading " + pluginPath + ": " + error);
      return 1;
    }
    {
      // This scope ends with the host's last reference to the plug-in, ahead of the shutdown and
      // the counts that follow it.
      ComPtr<IUnknown> object;
      const HRESULT made = module.Factory()(object.Put());
      ComPtr<IQXPlugin> plugin;
      if (QX_FAILED(made) || QX_FAILED(object.Query(plugin))) {
        Fail("QVBCreateInstance or its IQXPlugin failed");
        return 1;
      }
      // Drops the first reference so that plugin is the only one the host holds, and leaving the
      // scope is really the last Release from this side.
      object = nullptr;
      uint32_t version = 0;
      const char* description = nullptr;
      plugin->DescribePlugin(nullptr, &description, nullptr, nullptr, &version);
      std::printf("docshost: plug-in \"%s\", version 0x%08X\n", description ? description : "",
                  static_cast<unsigned>(version));
      const HRESULT attached =
          plugin->AttachContext(static_cast<IQXContextService*>(context.Get()));
      if (attached != QX_S_OK) Fail("AttachContext: " + std::to_string(attached));

      // Finds the row anew on each call, because adding photo 107 may move the rows in memory.
      auto status = [&](int64_t lib, int64_t id) {
        return TextOf(FindFile(*store, lib, id), "wherewit_status");
      };
      // Either outcome ends the wait; whether it was the right one is judged later against the
      // want table.
      auto settled = [&](int64_t lib, int64_t id) {
        const std::string s = status(lib, id);
        return s == "Done" || s == "Failed";
      };
      // An hour on the host's clock; the plug-in paces 500 ms per request.
      const bool done = RunUntil(loop, 3600 * 1000, [&] {
        // 103, 104 and 106 are not waited for, since nothing should change them.
        return settled(1, 101) && settled(1, 102) && settled(1, 105) && settled(2, 201);
      });
      if (!done) Fail("the photos imported before the plug-in was loaded were not all resolved");
      std::printf("docshost: first pass settled after %llu ms on the host's clock\n",
                  static_cast<unsigned long long>(loop.Now()));

      // A later import, announced by the library's ModTime.
      one.files.push_back(Photo(107, 1700000500, &lyonAgain[0], &lyonAgain[1], nullptr, nullptr));
      Note(std::string("DBLibraries.Library_1.ModTime ") +
           (registry->GetIdByName("DBLibraries.Library_1.ModTime")
                ? "exists after the attach"
                : "does not exist after the attach"));
      // The row is already in the store when the change is announced, so a scan set off by it can
      // find photo 107.
      registry->SetInteger("DBLibraries.Library_1.ModTime", 2);
      // Photo 107 lies beside 102, whose place was resolved in the first pass, so it has to reach
      // Done with this number unchanged.
      const size_t requestsBefore = http.urls.size();
      if (!RunUntil(loop, 3600 * 1000, [&] { return settled(1, 107); })) {
        Fail("a photo imported after the attach, with ModTime changed, was not resolved");
      }
      if (http.urls.size() != requestsBefore)
        Fail("the later photo in a cached cell was requested");

      // The last Release, with a library scan of the plug-in's still in the
      // scheduler: another change, and the release before the scan runs.
      registry->SetInteger("DBLibraries.Library_1.ModTime", 3);
      // Because RunUntil tests the condition before each step, it stops as soon as a callback is
      // queued and leaves that callback unrun. The plug-in is then released with the entry still
      // pending.
      if (!RunUntil(loop, 1000, [&] { return loop.PendingCallbacks() > 0; })) {
        Fail("a ModTime change scheduled nothing");
      }
      std::printf("docshost: releasing with %zu scheduler entries pending\n",
                  loop.PendingCallbacks());
    }
    // Comes after the plug-in's release, so an entry still queued outlives the host's last
    // reference to it. Nothing may remain pending afterwards.
    loop.Shutdown();
    if (loop.Pending() != 0) Fail("work was scheduled while the scheduler shut down");

    // What the plug-in wrote.
    const Place& zurichPlace = kPlaces[0];
    const Place& lyonPlace = kPlaces[1];
    const Place& montrealPlace = kPlaces[3];
    // "(null)" in a row means the plug-in must have left that column alone. 106 keeps its own
    // place and gains no place_data, and 107 must carry the same texts as 102 though no request
    // was made for it.
    const struct {
      int64_t lib, id;
      const char* status;
      std::string place, data;
    } want[] = {
        {1, 101, "Done", PlaceName(zurichPlace), CompactPlaceData(zurichPlace)},
        {1, 102, "Done", PlaceName(lyonPlace), CompactPlaceData(lyonPlace)},
        {1, 103, "(null)", "(null)", "(null)"},
        {1, 104, "Failed", "(null)", "(null)"},
        {1, 105, "Failed", "(null)", "(null)"},
        {1, 106, "Done", "Gen\xc3\xa8ve", "(null)"},
        {1, 107, "Done", PlaceName(lyonPlace), CompactPlaceData(lyonPlace)},
        {2, 201, "Done", PlaceName(montrealPlace), CompactPlaceData(montrealPlace)},
    };
    for (const auto& w : want) {
      const Row* row = FindFile(*store, w.lib, w.id);
      const std::string name = "file " + std::to_string(w.id);
      Expect(name + " status", TextOf(row, "wherewit_status"), w.status);
      Expect(name + " place", TextOf(row, "place"), w.place);
      Expect(name + " place_data", TextOf(row, "place_data"), w.data);
    }
    // Zurich, Lyon and the ocean take one request each and Montréal two, which makes 5; 107 comes
    // from the cache and 103, 104 and 106 need none. Indexes 3 and 4 are read only when the count
    // is right. A first try at 10000 ms must not be repeated before 12000.
    if (http.urls.size() != 5) {
      Fail("expected 5 places requests (Zurich, Lyon, the ocean, Montreal twice), saw " +
           std::to_string(http.urls.size()));
    } else if (http.urls[3] != http.urls[4] || http.times[4] < http.times[3] + 2000) {
      Fail("the throttled request was not sent again after its Retry-After");
    }
    // The 429, as the error sink was told of it.
    const HRESULT throttled =
        static_cast<HRESULT>(static_cast<uint32_t>(QX_E_HTTP_STATUS_BASE) + 429);
    if (sink->reports.size() != 1) {
      Fail("the error sink was told of " + std::to_string(sink->reports.size()) +
           " failures, not the one 429");
    } else {
      const ErrorSink::Report& r = sink->reports[0];
      // 429 is 0x1AD, which gives the last digits of the status in the message.
      if (r.status != throttled) Fail("the error sink's status is not 0x801901AD");
      // A wrong request count above does not end the run, so the index has to be checked again
      // here.
      if (http.urls.size() > 3) Expect("the error sink's Request-URI", r.uri, http.urls[3]);
      if (r.actionType != 8) Fail("Cloud-ActionType " + std::to_string(r.actionType) + ", not 8");
      if (r.statusCode != 429) Fail("the error sink's _statuscode is not 429");
    }
    for (const std::string& url : http.urls) {
      std::printf("docshost: asked %s\n", url.c_str());
      // Photo 104 has latitude 48.85661, which begins with these digits; it was Failed from the
      // start and must not be tried again.
      if (url.find("lat=48.8566") != std::string::npos) Fail("the Failed photo was asked for");
    }
    if (store->libraries[1].placeCache.empty()) Fail("nothing stored in the place cache");

    // The streamed replies.
    size_t bodyBytes = 0;
    for (uint32_t n : http.chunkSizes) {
      bodyBytes += n;
      if (n > 40) Fail("a chunk of " + std::to_string(n) + " bytes");
    }
    std::printf(
        "docshost: %zu chunks (%zu bytes), %d reads answered inside Read, %d later, %d empty "
        "chunks; %d file objects, %d opens, %d closes, reuse asked %d times, file-system "
        "AttachContext %d times\n",
        http.chunkSizes.size(), bodyBytes, http.readsAnsweredInside, http.readsAnsweredLater,
        http.emptyChunks, http.fileObjectsMade, http.opens, http.closes, http.reusesAsked,
        http.pluginAttaches);
    // Both ways of completing a read have to occur, or the run would say nothing about the one
    // that was not used.
    if (http.readsAnsweredLater == 0 || http.readsAnsweredInside == 0) {
      Fail("the replies were not answered both inside Read and later");
    }
    // Five requests give four empty chunks. The cast comes before the subtraction so that no
    // requests at all give -1 and not a huge unsigned number.
    if (http.emptyChunks != static_cast<int>(http.urls.size()) - 1) {
      Fail("each reply but the 429 should end with one empty chunk");
    }
    if (http.closes != http.opens) Fail("a file object was opened and never closed");

    // Nothing left: the database closed once, no watch, no object of this
    // host held beyond its own, and each of those back to its one reference.
    if (store->closes != store->databasesMade) Fail("a media database was not closed");
    if (registry->LiveWatches() != 0) Fail("a property watch was not released");
    if (Tracked::Live() != baselineObjects) {
      Fail("host objects still held after the unload:\n" + Tracked::Describe());
    }
    // The context holds one reference on each service, this function the other.
    for (const Tracked* t :
         {static_cast<const Tracked*>(registry.Get()), static_cast<const Tracked*>(scheduler.Get()),
          static_cast<const Tracked*>(factory.Get()), static_cast<const Tracked*>(locator.Get()),
          static_cast<const Tracked*>(sink.Get())}) {
      if (t->Count() != 2) Fail(std::string(t->Kind()) + " left with extra references");
    }
    if (context->Count() != 1) Fail("the context left with extra references");
    // Counted after the last release but before the unload, so a block that only a static
    // destructor in the module would free still shows up as left.
    const BlockCounts blocks = CountBlocks();
    std::printf("docshost: the plug-in made %lld blocks through this host's operators; %lld left\n",
                blocks.pluginBlocksMade, blocks.pluginBlocksLive);
    // With no block counted, the check for blocks left over would pass without having tested
    // anything.
    if (blocks.pluginBlocksMade == 0)
      Fail("the plug-in made no block through the host's operators");
    if (blocks.pluginBlocksLive != 0) {
      Fail(std::to_string(blocks.pluginBlocksLive) + " blocks of the plug-in left (" +
           std::to_string(blocks.pluginBytesLive) + " bytes)");
    }
    if (blocks.mismatched != 0) Fail("blocks given back through the wrong operator");
    // Last of the steps that touch the module: no object of the plug-in may still be in use once
    // its code is gone.
    if (!module.Unload()) Fail("unloading the module failed");
  }
  RemoveScratch(scratch, scratchFiles);
  std::printf("docshost: %s\n", Failures() ? "FAILED" : "ok");
  return Failures() ? 1 : 0;
}

}  // namespace
}  // namespace docshost

int main(int argc, char** argv) {
  // The first argument is taken as the plug-in's path whatever it looks like, so options go after
  // it. An unknown option leads to the usage text and exit code 2, which a caller can tell from
  // the 1 of a failed run.
  bool beside = false, earlier = false, usage = argc < 2;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--settings-given") == 0) {
      beside = true;
    } else if (std::strcmp(argv[i], "--registry-from-earlier-run") == 0) {
      earlier = true;
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: docshost PLUGIN [--settings-given] [--registry-from-earlier-run]\n");
    return 2;
  }
  // Must come before anything is printed. Where the C library honours line buffering, the lines
  // written so far are then visible even if the plug-in brings the process down.
  std::setvbuf(stdout, nullptr, _IOLBF, 4096);
  return docshost::Run(argv[1], beside, earlier);
}
