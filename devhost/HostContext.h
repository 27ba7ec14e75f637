// The context the development host hands to a plug-in's AttachContext.
//
// One COM object with one identity. It answers IUnknown and
// IQXContextService (the primary face), IQXCallbackScheduler and
// IQXEventScheduler (one face, one timer queue), IQXPropertyRegistry,
// IQXObjectFactory, IQXPluginLocator and IQXCloudErrorSink. Each service can
// be switched off for tests (its query then fails with E_NOINTERFACE).
//
// Host-side code reaches the C++ object from the IUnknown with
// HostContext::FromUnknown (private id kIID_DevHostContext), and through it
// the loop, the registry, the factory, the locator, the error sink, the log
// and the configuration.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devhost/ComObject.h"
#include "devhost/EventLoop.h"
#include "devhost/Log.h"
#include "devhost/ObjectFactory.h"
#include "devhost/PropertyRegistry.h"
#include "devhost/Scheduler.h"
#include "devhost/stubs/FileSystem.h"
#include "devhost/stubs/HostServices.h"

namespace devhost {

struct HostConfig {
  ClockKind clock = ClockKind::kReal;
  double timeScale = 1.0;  // applied to every delay the plug-in schedules
  std::string mediaPath;   // the media database's directory (empty: in memory)
  // Deployment settings of the plug-in (signing keys, host names); when set,
  // exported to the plug-in as WHEREWIT_SETTINGS.
  std::string settingsPath;
  // The .reg export that stands in for the Windows registry (the "LangID"
  // preference); when set, exported to the plug-in as WHEREWIT_REGISTRY.
  std::string registryFile;
  // Host properties loaded at start (PropertyRegistry::LoadFile format).
  std::string propertiesFile;
  Logger::Sink logSink;     // null: standard error
  bool captureLog = false;  // keep log lines for Logger::Captured
  bool logCloudErrors = true;
  bool runInstallers = true;  // let the media database etc. register their classes
  // Group commit of the media database: the writes of the callbacks that end
  // within this many milliseconds of the first are committed together (at
  // most commitMaxCallbacks of them, 0: no limit). 0: each callback's writes
  // are committed when it ends.
  uint64_t commitWindowMs = 0;
  uint32_t commitMaxCallbacks = 0;
};

enum class Service {
  kContextService,
  kCallbackScheduler,
  kEventScheduler,
  kPropertyRegistry,
  kObjectFactory,
  kPluginLocator,
  kCloudErrorSink,
};
const char* ServiceName(Service service);
constexpr Service kAllServices[] = {Service::kContextService, Service::kCallbackScheduler,
                                    Service::kEventScheduler, Service::kPropertyRegistry,
                                    Service::kObjectFactory,  Service::kPluginLocator,
                                    Service::kCloudErrorSink};

// IQXPluginLocator: plug-ins (file systems) registered with their properties.
class PluginLocator {
 public:
  using Properties = std::vector<std::pair<std::string, std::string>>;
  void Register(IUnknown* plugin, Properties properties);
  // PluginType = PLUGIN_FILE_SYSTEM, FileProtocol = protocol.
  void RegisterFileSystem(const std::string& protocol, IUnknown* plugin);
  // The first plug-in matching every given pair (names and values compare
  // without regard to ASCII case); a null name ends the list.
  HRESULT Find(const char* name1, const char* value1, const char* name2, const char* value2,
               const char* name3, const char* value3, IUnknown** plugin);
  size_t Size() const;
  void Clear();  // releases every plug-in

 private:
  struct Entry {
    ComPtr<IUnknown> plugin;
    Properties properties;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

struct CloudErrorReport {
  HRESULT status = 0;
  std::vector<std::pair<std::string, uint32_t>> integers;
  std::vector<std::pair<std::string, std::string>> strings;
  bool hadProperties = false;
  const std::string* String(const std::string& name) const;  // case-insensitive
  bool Integer(const std::string& name, uint32_t* value) const;
  std::string Text() const;
};

// IQXCloudErrorSink: records every report (status and a copy of the list).
class CloudErrorSink {
 public:
  explicit CloudErrorSink(Logger& log) : log_(log) {}
  HRESULT Record(HRESULT status, IQXValues* properties);
  std::vector<CloudErrorReport> Reports() const;
  void Clear();
  void SetLogging(bool on) { logging_ = on; }
  void LogAll() const;

 private:
  Logger& log_;
  bool logging_ = true;
  mutable std::mutex mutex_;
  std::vector<CloudErrorReport> reports_;
};

class HostContext final : public ComObject<EventSchedulerStub, PropertyRegistryStub,
                                           IQXObjectFactory, PluginLocatorStub, IQXCloudErrorSink> {
 public:
  static ComPtr<HostContext> Create(HostConfig config = {});
  // The C++ object behind a devhost context (no reference added), or null.
  static HostContext* FromUnknown(IUnknown* context);

  // The identity (IUnknown) to hand to a plug-in; no reference added.
  IUnknown* Unknown() { return static_cast<IQXEventScheduler*>(this); }

  const HostConfig& Config() const { return config_; }
  EventLoop& Loop() { return *loop_; }
  Logger& Log() { return log_; }
  Scheduler& Schedule() { return *scheduler_; }
  PropertyRegistry& Registry() { return *registry_; }
  ObjectFactory& Factory() { return factory_; }
  PluginLocator& Locator() { return locator_; }
  CloudErrorSink& Errors() { return errors_; }

  void EnableService(Service service, bool enabled);
  bool ServiceEnabled(Service service) const;

  // Hooks run by Shutdown (the media database and the http file system drop
  // their state there), once nothing of the plug-in is held any more.
  void AddShutdownHook(std::function<void()> hook);
  // Ends all deliveries: scheduler entries, queued notifications, registered
  // plug-ins, loop timers, tasks and watches are dropped (releasing what they
  // hold), then the shutdown hooks run. Idempotent.
  void Shutdown();

  // IQXCallbackScheduler / IQXEventScheduler
  uint32_t QXCALL ScheduleAfter(IQXCallback* callback, uint32_t delayMs) override;
  HRESULT QXCALL Cancel(uint32_t handle) override;
  // IQXPropertyRegistry
  HRESULT QXCALL CreateWatch(IQXPropertyWatch** watch) override;
  uint32_t QXCALL AddComposite(const char* name) override;
  HRESULT QXCALL GetIntegerByName(const char* name, uint32_t* value) override;
  HRESULT QXCALL GetStringByName(const char* name, IQXByteBuffer** value) override;
  HRESULT QXCALL GetNameById(uint32_t id, IQXByteBuffer** name) override;
  uint32_t QXCALL GetIdByName(const char* name) override;
  // IQXObjectFactory
  HRESULT QXCALL CreateObject(const QXGUID& clsid, void** object) override;
  // IQXPluginLocator
  HRESULT QXCALL FindPlugin(const char* name1, const char* value1, const char* name2,
                            const char* value2, const char* name3, const char* value3,
                            IUnknown** plugin) override;
  // IQXCloudErrorSink
  HRESULT QXCALL CloudRequestFailed(HRESULT status, IQXValues* properties) override;

 protected:
  void* FindInterface(const QXGUID& iid) override;

 public:
  // Use Create(); public for NewObject.
  explicit HostContext(HostConfig config);

 private:
  ~HostContext() override;

  HostConfig config_;
  Logger log_;
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<PropertyRegistry> registry_;
  ObjectFactory factory_;
  PluginLocator locator_;
  CloudErrorSink errors_;
  bool enabled_[7] = {true, true, true, true, true, true, true};
  std::vector<std::function<void()>> shutdownHooks_;
  bool shutDown_ = false;
};

}  // namespace devhost
