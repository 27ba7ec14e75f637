/*
 * Collects named installer functions from static registration objects during start-up, then runs
 * them against a given host in name order.
 */
#include "devhost/Installers.h"

#include <algorithm>
#include <utility>

namespace devhost {
namespace {

// Built on first use, so registrations run in whatever order static initialisation takes; never
// destroyed.
std::vector<std::pair<std::string, Installer>>& installers() {
  static auto* list = new std::vector<std::pair<std::string, Installer>>;
  return *list;
}

}  // namespace

InstallerRegistration::InstallerRegistration(const char* name, Installer installer) {
  installers().emplace_back(name, installer);
}

void RunInstallers(HostContext& host) {
  // Sorts a copy; equal names keep their registration order.
  auto list = installers();
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, installer] : list) installer(host);
}

std::vector<std::string> InstallerNames() {
  std::vector<std::string> names;
  for (const auto& [name, installer] : installers()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace devhost
