// Loads a plug-in library into the development host and drives it:
// dlopen, registration of its address range with the counting operators,
// QVBCreateInstance, DescribePlugin, AttachContext. Shutdown releases the
// plug-in, drains the host (pending scheduler entries and notifications are
// dropped, releasing what they hold) and reports what is left: plug-in heap
// blocks still live and host objects still referenced.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "devhost/Allocation.h"
#include "devhost/HostContext.h"

namespace devhost {

struct LeakReport {
  bool operatorsAvailable = false;  // false: plug-in blocks are not counted
  uint64_t pluginBlocks = 0;        // plug-in blocks allocated since Load, still live
  uint64_t pluginBytes = 0;
  uint64_t pluginAllocations = 0;           // allocations the plug-in asked for since Load
  std::map<std::string, long> hostObjects;  // class name -> objects still alive

  bool Clean() const;
  std::string Text() const;
};

struct PluginDescription {
  int32_t loadMultiple = 0;
  std::string description;
  std::string legalNotice;
  std::string moreInfo;
  uint32_t version = 0;
};

// The path of the built libwherewit.so.
const char* DefaultPluginPath();

class PluginLoader {
 public:
  explicit PluginLoader(HostContext& host);
  ~PluginLoader();  // Shutdown() when still loaded
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // dlopen + range registration + QVBCreateInstance. Failures are logged.
  HRESULT Load(const std::string& path, std::string* error = nullptr);
  HRESULT Describe(PluginDescription* out);
  // AttachContext with the host's context; returns the plug-in's HRESULT.
  HRESULT Attach();
  // Load, Describe, Attach.
  HRESULT Start(const std::string& path, std::string* error = nullptr);

  IUnknown* Plugin() const { return plugin_.Get(); }
  bool Loaded() const { return handle_ != nullptr; }

  // Snapshot of what would be a leak if the plug-in were gone now.
  LeakReport Report() const;
  // Releases the plug-in, drains the host, returns the report.
  LeakReport Shutdown();

 private:
  HostContext& host_;
  void* handle_ = nullptr;
  const void* moduleAddress_ = nullptr;
  ComPtr<IUnknown> plugin_;
  ComPtr<IQXPlugin> pluginFace_;
  alloc::Stats statsAtLoad_;
  std::map<std::string, long> objectsAtLoad_;
  bool shutDown_ = false;
};

}  // namespace devhost
