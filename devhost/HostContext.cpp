/*
 * Implements the context object a plug-in talks to and the small services it owns. Create builds
 * the event loop, then the scheduler and the property registry on top of it, exports configured
 * paths to the environment and lets the installers run. From then on the plug-in reaches a service
 * by querying for its interface, which FindInterface answers according to per-service switches,
 * and the interface methods forward to the owned parts. The plug-in locator and the error sink
 * guard their lists with their own mutexes. Shutdown takes it all down in a fixed order, and the
 * destructor runs it if nobody did before.
 */
#include "devhost/HostContext.h"

#include <stdlib.h>

#include <sstream>

#include "devhost/ByteBuffer.h"
#include "devhost/Ids.h"
#include "devhost/Installers.h"
#include "devhost/Values.h"

namespace devhost {

const char* ServiceName(Service service) {
  switch (service) {
    case Service::kContextService:
      return "IQXContextService";
    case Service::kCallbackScheduler:
      return "IQXCallbackScheduler";
    case Service::kEventScheduler:
      return "IQXEventScheduler";
    case Service::kPropertyRegistry:
      return "IQXPropertyRegistry";
    case Service::kObjectFactory:
      return "IQXObjectFactory";
    case Service::kPluginLocator:
      return "IQXPluginLocator";
    case Service::kCloudErrorSink:
      return "IQXCloudErrorSink";
  }
  return "?";
}

// ------------------------------------------------------------ PluginLocator

void PluginLocator::Register(IUnknown* plugin, Properties properties) {
  if (!plugin) return;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(Entry{ComPtr<IUnknown>::Share(plugin), std::move(properties)});
}

void PluginLocator::RegisterFileSystem(const std::string& protocol, IUnknown* plugin) {
  Register(plugin, {{"PluginType", "PLUGIN_FILE_SYSTEM"}, {"FileProtocol", protocol}});
}

// Entries are tried in registration order, and every wanted pair must occur somewhere in an
// entry's properties. With PluginType, FileProtocol and a null third name, two pairs are compared.
// A null first name leaves nothing to compare, so the first entry matches; a null value matches an
// empty property value.
HRESULT PluginLocator::Find(const char* name1, const char* value1, const char* name2,
                            const char* value2, const char* name3, const char* value3,
                            IUnknown** plugin) {
  if (!plugin) return QX_E_INVALIDARG;
  *plugin = nullptr;
  std::vector<std::pair<const char*, const char*>> wanted;
  const char* names[] = {name1, name2, name3};
  const char* values[] = {value1, value2, value3};
  for (int i = 0; i < 3 && names[i]; ++i) wanted.emplace_back(names[i], values[i]);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    bool all = true;
    for (const auto& [name, value] : wanted) {
      bool found = false;
      for (const auto& [pn, pv] : e.properties) {
        if (NamesEqualIgnoringCase(pn.c_str(), name) &&
            NamesEqualIgnoringCase(pv.c_str(), value ? value : "")) {
          found = true;
          break;
        }
      }
      if (!found) {
        all = false;
        break;
      }
    }
    if (all) {
      // Copied out while the lock is held, so a concurrent Clear cannot drop the entry halfway.
      e.plugin.CopyTo(plugin);
      return QX_S_OK;
    }
  }
  return QX_E_FAIL;
}

size_t PluginLocator::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void PluginLocator::Clear() {
  // Declared outside the locked block so that the plug-ins are released after the mutex is free. A
  // plug-in whose release calls back into the locator would otherwise deadlock, as the mutex is
  // not recursive.
  std::vector<Entry> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    doomed.swap(entries_);
  }
}

// ----------------------------------------------------------- CloudErrorSink

const std::string* CloudErrorReport::String(const std::string& name) const {
  for (const auto& [n, v] : strings) {
    if (NamesEqualIgnoringCase(n.c_str(), name.c_str())) return &v;
  }
  return nullptr;
}

bool CloudErrorReport::Integer(const std::string& name, uint32_t* value) const {
  for (const auto& [n, v] : integers) {
    if (NamesEqualIgnoringCase(n.c_str(), name.c_str())) {
      // A null value pointer turns the call into a plain test for presence. With duplicate names
      // the first one wins.
      if (value) *value = v;
      return true;
    }
  }
  return false;
}

std::string CloudErrorReport::Text() const {
  std::ostringstream out;
  // The cast prints the status as unsigned hex, and std::dec switches back for the integers below.
  // Status 0x80004005 with an integer Code of 5 gives "cloud request failed: 0x80004005 Code=5".
  out << "cloud request failed: 0x" << std::hex << static_cast<uint32_t>(status) << std::dec;
  for (const auto& [n, v] : integers) out << " " << n << "=" << v;
  for (const auto& [n, v] : strings) out << " " << n << "=\"" << v << "\"";
  if (!hadProperties) out << " (no properties)";
  return out.str();
}

// Copies the list into a report before taking the lock, so the calls into the caller's object
// never run under the mutex. Each enumeration ends at the first failing result, which is not
// passed on: the return value is always success.
HRESULT CloudErrorSink::Record(HRESULT status, IQXValues* properties) {
  CloudErrorReport report;
  report.status = status;
  if (properties) {
    report.hadProperties = true;
    const char* name = nullptr;
    uint32_t value = 0;
    for (HRESULT hr = properties->GetFirstInteger(&name, &value); QX_SUCCEEDED(hr);
         hr = properties->GetNextInteger(&name, &value)) {
      report.integers.emplace_back(name ? name : "", value);
    }
    IQXByteBuffer* buffer = nullptr;
    for (HRESULT hr = properties->GetFirstString(&name, &buffer); QX_SUCCEEDED(hr);
         hr = properties->GetNextString(&name, &buffer)) {
      report.strings.emplace_back(name ? name : "", BufferText(buffer));
      if (buffer) buffer->Release();
      // Reset so that a later step which leaves the pointer untouched cannot cause a second
      // release of the same buffer.
      buffer = nullptr;
    }
  }
  // Must come before the move below, which empties the report.
  if (logging_) log_.Line(report.Text());
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back(std::move(report));
  return QX_S_OK;
}

std::vector<CloudErrorReport> CloudErrorSink::Reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

void CloudErrorSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

void CloudErrorSink::LogAll() const {
  // Works on the copy Reports returns, so the mutex is not held while lines are written.
  for (const CloudErrorReport& r : Reports()) log_.Line(r.Text());
}

// -------------------------------------------------------------- HostContext

HostContext::HostContext(HostConfig config)
    : ComObject("HostContext", ObjectRole::kService),
      config_(std::move(config)),
      loop_(std::make_unique<EventLoop>(config_.clock)),
      errors_(log_) {
  // The sink is set before the scheduler and the registry are built, since both are handed this
  // log.
  log_.SetSink(config_.logSink);
  log_.SetCapture(config_.captureLog);
  scheduler_ = std::make_unique<Scheduler>(*loop_, log_, config_.timeScale);
  registry_ = std::make_unique<PropertyRegistry>(*loop_, log_);
  errors_.SetLogging(config_.logCloudErrors);
}

HostContext::~HostContext() {
  Shutdown();
}

ComPtr<HostContext> HostContext::Create(HostConfig config) {
  ComPtr<HostContext> host = ComPtr<HostContext>::Adopt(NewObject<HostContext>(std::move(config)));
  const HostConfig& c = host->config_;
  // The plug-in finds these files through its environment.
  if (!c.settingsPath.empty()) setenv("WHEREWIT_SETTINGS", c.settingsPath.c_str(), 1);
  if (!c.registryFile.empty()) setenv("WHEREWIT_REGISTRY", c.registryFile.c_str(), 1);
  if (!c.propertiesFile.empty()) {
    std::string error;
    // A file that fails to load is logged and the host is still created.
    if (!host->registry_->LoadFile(c.propertiesFile, &error)) {
      host->log_.Log("properties file %s: %s", c.propertiesFile.c_str(), error.c_str());
    }
  }
  // Last, because installers receive the host itself and may rely on its settings and properties.
  if (host->config_.runInstallers) RunInstallers(*host.Get());
  return host;
}

HostContext* HostContext::FromUnknown(IUnknown* context) {
  if (!context) return nullptr;
  void* face = nullptr;
  if (QX_FAILED(context->QueryInterface(kIID_DevHostContext, &face)) || !face) return nullptr;
  // FindInterface returns the IUnknown of the IQXEventScheduler base as a void pointer, so the way
  // back must retrace exactly those casts. Casting straight to HostContext would skip the pointer
  // adjustment that multiple inheritance can require.
  auto* host =
      static_cast<HostContext*>(static_cast<IQXEventScheduler*>(static_cast<IUnknown*>(face)));
  host->Release();  // borrowed: the caller holds the context
  return host;
}

void HostContext::EnableService(Service service, bool enabled) {
  // The enumerator's value is the index, so a new Service also needs a larger enabled_ array. The
  // switch affects later queries only; interface pointers already handed out keep working.
  enabled_[static_cast<int>(service)] = enabled;
}

bool HostContext::ServiceEnabled(Service service) const {
  return enabled_[static_cast<int>(service)];
}

void HostContext::AddShutdownHook(std::function<void()> hook) {
  shutdownHooks_.push_back(std::move(hook));
}

void HostContext::Shutdown() {
  if (shutDown_) return;
  // Set before anything is released, so a release or hook that calls Shutdown again returns at
  // once.
  shutDown_ = true;
  // First everything that may still hold plug-in objects (whose release can
  // call into the media database), then the parts' own hooks.
  scheduler_->Shutdown();
  registry_->Shutdown();
  locator_.Clear();
  loop_->Shutdown();
  std::vector<std::function<void()>> hooks;
  // Swapped out first, so a hook that adds another hook cannot invalidate the iteration; one added
  // that late is not run.
  hooks.swap(shutdownHooks_);
  for (auto& hook : hooks) hook();
  // The second round drops whatever the hooks scheduled or posted while they ran.
  loop_->Shutdown();
  scheduler_->Shutdown();
}

void* HostContext::FindInterface(const QXGUID& iid) {
  // Several bases derive from IUnknown, and COM identity demands the same pointer for every
  // IUnknown query, so one path is fixed here. Neither this identity nor the private id depends on
  // a switch.
  IUnknown* primary = static_cast<IQXEventScheduler*>(this);
  if (iid == IUnknown::iid || iid == kIID_DevHostContext) return primary;
  if (iid == IQXContextService::iid) {
    return ServiceEnabled(Service::kContextService) ? primary : nullptr;
  }
  if (iid == IQXCallbackScheduler::iid) {
    // Each branch must cast to the very interface asked for, since the void pointer carries no
    // type to adjust it later.
    return ServiceEnabled(Service::kCallbackScheduler)
               ? static_cast<IQXCallbackScheduler*>(static_cast<IQXEventScheduler*>(this))
               : nullptr;
  }
  if (iid == IQXEventScheduler::iid) {
    return ServiceEnabled(Service::kEventScheduler) ? static_cast<IQXEventScheduler*>(this)
                                                    : nullptr;
  }
  if (iid == IQXPropertyRegistry::iid) {
    return ServiceEnabled(Service::kPropertyRegistry) ? static_cast<IQXPropertyRegistry*>(this)
                                                      : nullptr;
  }
  if (iid == IQXObjectFactory::iid) {
    return ServiceEnabled(Service::kObjectFactory) ? static_cast<IQXObjectFactory*>(this) : nullptr;
  }
  if (iid == IQXPluginLocator::iid) {
    return ServiceEnabled(Service::kPluginLocator) ? static_cast<IQXPluginLocator*>(this) : nullptr;
  }
  if (iid == IQXCloudErrorSink::iid) {
    return ServiceEnabled(Service::kCloudErrorSink) ? static_cast<IQXCloudErrorSink*>(this)
                                                    : nullptr;
  }
  return nullptr;
}

// The returned handle is what Cancel takes. The delay is passed on unscaled; the scheduler got the
// time scale when it was built.
uint32_t HostContext::ScheduleAfter(IQXCallback* callback, uint32_t delayMs) {
  return scheduler_->ScheduleAfter(callback, delayMs);
}

HRESULT HostContext::Cancel(uint32_t handle) {
  return scheduler_->Cancel(handle);
}

HRESULT HostContext::CreateWatch(IQXPropertyWatch** watch) {
  return registry_->CreateWatch(watch);
}

uint32_t HostContext::AddComposite(const char* name) {
  return registry_->AddComposite(name);
}

HRESULT HostContext::GetIntegerByName(const char* name, uint32_t* value) {
  return registry_->GetIntegerByName(name, value);
}

HRESULT HostContext::GetStringByName(const char* name, IQXByteBuffer** value) {
  return registry_->GetStringByName(name, value);
}

HRESULT HostContext::GetNameById(uint32_t id, IQXByteBuffer** name) {
  return registry_->GetNameById(id, name);
}

uint32_t HostContext::GetIdByName(const char* name) {
  return registry_->GetIdByName(name);
}

HRESULT HostContext::CreateObject(const QXGUID& clsid, void** object) {
  return factory_.Create(clsid, object);
}

HRESULT HostContext::FindPlugin(const char* name1, const char* value1, const char* name2,
                                const char* value2, const char* name3, const char* value3,
                                IUnknown** plugin) {
  return locator_.Find(name1, value1, name2, value2, name3, value3, plugin);
}

HRESULT HostContext::CloudRequestFailed(HRESULT status, IQXValues* properties) {
  return errors_.Record(status, properties);
}

}  // namespace devhost
