// Installers: functions that set up parts of the devhost in a new
// HostContext (register classes with its object factory, file systems with
// its locator, shutdown hooks). Other parts of the devhost (the media
// database, the http file system) register theirs with DEVHOST_INSTALLER in
// one of their .cpp files; HostContext::Create runs them all (unless
// HostConfig::runInstallers is false) in name order. The devhost library is
// linked whole, so such a file needs no other reference to be linked in.
//
//   static void InstallMediaDatabase(devhost::HostContext& host) {
//     host.Factory().Register(CLSID_QXMediaDatabase, [&host](void** out) { ... });
//   }
//   DEVHOST_INSTALLER(InstallMediaDatabase);
#pragma once

#include <string>
#include <vector>

namespace devhost {

class HostContext;
using Installer = void (*)(HostContext& host);

class InstallerRegistration {
 public:
  InstallerRegistration(const char* name, Installer installer);
};

void RunInstallers(HostContext& host);
std::vector<std::string> InstallerNames();

}  // namespace devhost

#define DEVHOST_INSTALLER(fn) \
  static ::devhost::InstallerRegistration devhost_installer_registration_##fn(#fn, fn)
