// The media database's part of a development host context.
#include <ctime>
#include <map>
#include <mutex>

#include "devhost/HostContext.h"
#include "devhost/Installers.h"
#include "devhost/mediadb/MediaDatabase.h"
#include "devhost/mediadb/MediaObjects.h"

namespace devhost {
namespace mediadb {

namespace {

std::mutex g_storesMutex;
std::map<HostContext*, std::shared_ptr<MediaStore>> g_stores;

// "DBLibraries.Library_<id>" with its "ModTime" child. ModTime holds the
// time of the last change in seconds, kept strictly increasing so that two
// changes within a second still change it.
class Announcements {
 public:
  explicit Announcements(PropertyRegistry& registry) : registry_(registry) {}

  // Libraries are announced once a database object has been initialised, as
  // the host's database does: a plug-in that set its watch on DBLibraries
  // before then is told of every library through PropertyAdded, and its
  // change-driven scan picks up the files that have no status yet.
  void Start() { live_ = true; }

  void Added(int64_t id) {
    if (!live_) return;
    registry_.AddComposite("DBLibraries");
    std::string name = LibraryName(id);
    registry_.AddComposite(name);
    PropertyInfo info;
    if (!registry_.Lookup(name + ".ModTime", &info))
      registry_.SetInteger(name + ".ModTime", Next(id));
  }

  void Changed(int64_t id) {
    if (!live_) return;
    std::string name = LibraryName(id);
    PropertyInfo info;
    if (!registry_.Lookup(name, &info)) Added(id);
    registry_.SetInteger(name + ".ModTime", Next(id));
  }

 private:
  static std::string LibraryName(int64_t id) { return "DBLibraries.Library_" + std::to_string(id); }
  uint32_t Next(int64_t id) {
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    uint32_t& last = last_[id];
    PropertyInfo info;
    if (registry_.Lookup(LibraryName(id) + ".ModTime", &info) &&
        info.type == PropertyType::kInteger && info.integer > last)
      last = info.integer;
    last = now > last ? now : last + 1;
    return last;
  }

  PropertyRegistry& registry_;
  bool live_ = false;
  std::map<int64_t, uint32_t> last_;
};

}  // namespace

std::shared_ptr<MediaStore> MediaStoreOf(HostContext& host) {
  std::lock_guard<std::mutex> lock(g_storesMutex);
  auto it = g_stores.find(&host);
  return it == g_stores.end() ? nullptr : it->second;
}

std::shared_ptr<MediaStore> StoreForContext(IUnknown* context) {
  HostContext* host = HostContext::FromUnknown(context);
  return host ? MediaStoreOf(*host) : nullptr;
}

void InstallMediaDatabase(HostContext& host) {
  if (MediaStoreOf(host)) return;
  Logger* logger = &host.Log();
  LogFn log = [logger](const std::string& line) { logger->Line("mediadb: " + line); };
  auto store = std::make_shared<MediaStore>(host.Config().mediaPath, log);
  auto announce = std::make_shared<Announcements>(host.Registry());
  store->SetAnnouncer({[announce](int64_t id) { announce->Added(id); },
                       [announce](int64_t id) { announce->Changed(id); },
                       [announce] { announce->Start(); }});
  store->Load();
  {
    std::lock_guard<std::mutex> lock(g_storesMutex);
    g_stores[&host] = store;
  }

  ObjectFactory& factory = host.Factory();
  factory.Register(CLSID_QXDBCondition, [log](void** out) -> HRESULT {
    *out = static_cast<IQXDBCondition*>(NewCondition(log));
    return QX_S_OK;
  });
  factory.Register(CLSID_QXDBSort, [log](void** out) -> HRESULT {
    *out = NewSort(log);
    return QX_S_OK;
  });
  std::weak_ptr<MediaStore> weak = store;
  factory.Register(CLSID_QXMediaDatabase, [weak](void** out) -> HRESULT {
    std::shared_ptr<MediaStore> s = weak.lock();
    if (!s) {
      *out = nullptr;
      return QX_E_FAIL;
    }
    *out = NewMediaDatabase(s);
    return QX_S_OK;
  });

  // A callback's writes land together: the transaction begun at its first
  // write is committed once it returns, or with those of the callbacks that
  // follow within the group commit window.
  EventLoop& loop = host.Loop();
  store->SetGroupCommit(host.Config().commitWindowMs, host.Config().commitMaxCallbacks);
  store->SetClock([&loop] { return loop.NowMs(); });
  store->SetCallbackProbe([&loop] { return loop.RunningCallback(); });
  int hook = loop.AddAfterCallbackHook([weak] {
    if (auto s = weak.lock()) s->CallbackEnded();
  });
  // Outside writes: every 200 ms of real time, and on a manual clock also
  // every 200 ms of the loop's time so that tests can bring a poll about.
  auto poll = [weak] {
    if (auto s = weak.lock()) s->Poll();
  };
  TimerOptions real;
  real.background = true;
  real.realTime = true;
  real.periodMs = 200;
  EventLoop::TimerId realTimer = loop.AddTimer(200, poll, real);
  EventLoop::TimerId manualTimer = 0;
  if (loop.Clock() == ClockKind::kManual) manualTimer = loop.AddBackground(200, poll);

  HostContext* key = &host;
  host.AddShutdownHook([key, &loop, hook, realTimer, manualTimer] {
    loop.RemoveAfterCallbackHook(hook);
    loop.CancelTimer(realTimer);
    if (manualTimer) loop.CancelTimer(manualTimer);
    std::shared_ptr<MediaStore> s;
    {
      std::lock_guard<std::mutex> lock(g_storesMutex);
      auto it = g_stores.find(key);
      if (it != g_stores.end()) {
        s = it->second;
        g_stores.erase(it);
      }
    }
    if (s) {
      s->SetClock(nullptr);
      s->SetCallbackProbe(nullptr);
      s->Shutdown();
    }
  });
}

DEVHOST_INSTALLER(InstallMediaDatabase);

}  // namespace mediadb
}  // namespace devhost
