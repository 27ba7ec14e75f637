/*
 * Brings a plug-in library into the process, obtains its object and attaches it to the host, while
 * measuring what it leaves behind. Load takes baselines of heap counters and live host objects,
 * and Report subtracts them from the current figures. Describe and Attach need a successful Load.
 * Shutdown drops the plug-in's references before it drains the host and reports.
 */
#include "devhost/PluginLoader.h"

#include <dlfcn.h>

#include <sstream>

namespace devhost {

#ifndef DEVHOST_DEFAULT_PLUGIN
#define DEVHOST_DEFAULT_PLUGIN "libwherewit.so"
#endif

const char* DefaultPluginPath() {
  return DEVHOST_DEFAULT_PLUGIN;
}

bool LeakReport::Clean() const {
  return pluginBlocks == 0 && hostObjects.empty();
}

// Without counting operators a block count of zero proves nothing, so the clean text says so.
std::string LeakReport::Text() const {
  std::ostringstream out;
  if (Clean()) {
    out << "leak report: clean";
    if (!operatorsAvailable) out << " (plug-in blocks not counted: no counting operators)";
    out << "\n";
    return out.str();
  }
  out << "leak report:\n";
  if (pluginBlocks) {
    out << "  plug-in heap blocks still live: " << pluginBlocks << " (" << pluginBytes
        << " bytes)\n";
  }
  for (const auto& [name, count] : hostObjects) {
    out << "  host objects still referenced: " << name << " x" << count << "\n";
  }
  return out.str();
}

PluginLoader::PluginLoader(HostContext& host) : host_(host) {}

// A loader that never opened a library leaves the host running. Otherwise Shutdown uses host_, so
// the host must outlive the loader.
PluginLoader::~PluginLoader() {
  if (handle_ && !shutDown_) Shutdown();
}

HRESULT PluginLoader::Load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why, HRESULT hr) {
    host_.Log().Log("loader: %s: %s", path.c_str(), why.c_str());
    if (error) *error = why;
    return hr;
  };
  // handle_ is never cleared, so once dlopen has succeeded this loader refuses another Load, even
  // after a later failure or Shutdown.
  if (handle_) return fail("a plug-in is loaded already", QX_E_FAIL);
  // Shutdown flushes too before it reports, so both object snapshots are taken in the same state.
  ComBase::FlushQuarantine();
  objectsAtLoad_ = LiveObjects::Snapshot();
  // Gives Report a baseline if one of the next steps fails.
  statsAtLoad_ = alloc::PluginStats();

  // Dynamic libraries keep the sanitizer's view of them until exit, so the
  // plug-in is never unloaded.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) {
    const char* why = dlerror();
    return fail(why ? why : "dlopen failed", QX_E_FAIL);
  }
  void* entry = dlsym(handle_, "QVBCreateInstance");
  if (!entry) return fail("no QVBCreateInstance export", QX_E_FAIL);
  moduleAddress_ = entry;
  if (!alloc::RegisterPluginModule(entry) && alloc::Available()) {
    host_.Log().Log("loader: %s: cannot register the module's address range", path.c_str());
  }
  // Taken again so that whatever was counted while the library was being opened belongs to the
  // baseline and not to the report.
  statsAtLoad_ = alloc::PluginStats();

  auto create = reinterpret_cast<QVBCreateInstanceFn>(entry);
  IUnknown* object = nullptr;
  HRESULT hr = create(&object);
  // A success code with a null object is also a failure and is returned as QX_E_FAIL. An object
  // that comes with a failure code is released here.
  if (QX_FAILED(hr) || !object) {
    std::ostringstream why;
    why << "QVBCreateInstance failed: 0x" << std::hex << static_cast<uint32_t>(hr);
    if (object) object->Release();
    return fail(why.str(), QX_FAILED(hr) ? hr : QX_E_FAIL);
  }
  plugin_ = ComPtr<IUnknown>::Adopt(object);
  hr = plugin_.Query(pluginFace_);
  if (QX_FAILED(hr)) return fail("the object does not answer IQXPlugin", hr);
  return QX_S_OK;
}

HRESULT PluginLoader::Describe(PluginDescription* out) {
  if (!pluginFace_) return QX_E_FAIL;
  int32_t loadMultiple = 0;
  const char* description = nullptr;
  const char* legal = nullptr;
  const char* more = nullptr;
  uint32_t version = 0;
  HRESULT hr = pluginFace_->DescribePlugin(&loadMultiple, &description, &legal, &more, &version);
  // Filled even when the call failed, with null strings turned into empty ones. The text is
  // copied, so the result does not depend on the plug-in's pointers.
  if (out) {
    out->loadMultiple = loadMultiple;
    out->description = description ? description : "";
    out->legalNotice = legal ? legal : "";
    out->moreInfo = more ? more : "";
    out->version = version;
  }
  return hr;
}

HRESULT PluginLoader::Attach() {
  if (!pluginFace_) return QX_E_FAIL;
  HRESULT hr = pluginFace_->AttachContext(host_.Unknown());
  if (QX_FAILED(hr)) {
    host_.Log().Log("loader: AttachContext failed: 0x%08x", static_cast<uint32_t>(hr));
  }
  return hr;
}

// Stops at the first failure. If Describe or Attach fails, the plug-in stays loaded until Shutdown
// or the destructor.
HRESULT PluginLoader::Start(const std::string& path, std::string* error) {
  HRESULT hr = Load(path, error);
  if (QX_FAILED(hr)) return hr;
  PluginDescription description;
  hr = Describe(&description);
  if (QX_FAILED(hr)) return hr;
  return Attach();
}

LeakReport PluginLoader::Report() const {
  LeakReport report;
  report.operatorsAvailable = alloc::Available();
  alloc::Stats now = alloc::PluginStats();
  // Blocks from before the baseline may have been freed since. With 10 then and 7 now the result
  // is 0, where an unsigned subtraction would wrap to a huge number.
  report.pluginBlocks =
      now.liveBlocks > statsAtLoad_.liveBlocks ? now.liveBlocks - statsAtLoad_.liveBlocks : 0;
  report.pluginBytes =
      now.liveBytes > statsAtLoad_.liveBytes ? now.liveBytes - statsAtLoad_.liveBytes : 0;
  report.pluginAllocations = now.allocations - statsAtLoad_.allocations;
  for (const auto& [name, count] :
       LiveObjects::Difference(objectsAtLoad_, LiveObjects::Snapshot())) {
    if (count > 0) report.hostObjects[name] = count;
  }
  return report;
}

LeakReport PluginLoader::Shutdown() {
  // A repeated call only measures again; the host is not drained twice.
  if (shutDown_) return Report();
  shutDown_ = true;
  // The host's reference goes first; pending callbacks may still keep the
  // plug-in's objects alive until the host drops them.
  pluginFace_.Reset();
  plugin_.Reset();
  host_.Shutdown();
  ComBase::FlushQuarantine();
  // Measured while the module's address range is still registered.
  LeakReport report = Report();
  if (moduleAddress_) alloc::UnregisterPluginModule(moduleAddress_);
  return report;
}

}  // namespace devhost
