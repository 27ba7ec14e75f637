// wherewit-host --version: the program's version (the product's, from
// support/ProductVersion.h) and the version the plug-in reports through
// DescribePlugin. The plug-in packs its product version into 32 bits
// (major << 28 | minor << 20 | release << 12 | build, the major field 4 bits
// wide), so the packed number is shown beside its fields.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"
#include "devhost/app/App.h"
#include "support/ProductVersion.h"

namespace wherewit_host {

// Prints the program's own version, then loads the plug-in for long enough to ask it for its
// description. VersionCommand creates a host, lets a PluginLoader load and describe the library,
// and shows the packed number through PackedVersionText; 0x10203004 reads as 1.2.3.4. The loader
// is shut down before the host.
std::string PackedVersionText(uint32_t packed) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u (0x%08X)", packed >> 28, (packed >> 20) & 0xFFu,
                (packed >> 12) & 0xFFu, packed & 0xFFFu, packed);
  return buf;
}

int VersionCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--plugin"};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("--version: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  std::printf("wherewit-host %s\n", WHEREWIT_VERSION_TEXT);
  // Sends the program's version out before any plug-in code runs, so it is shown even if loading
  // goes wrong.
  std::fflush(stdout);
  std::string plugin = devhost::DefaultPluginPath();
  if (const std::string* p = args.Value("--plugin")) plugin = *p;
  if (::access(plugin.c_str(), R_OK) != 0) {
    Error("plug-in %s: %s (build the wherewit target, or give --plugin PATH)",
          Printable(plugin).c_str(), std::strerror(errno));
    return kExitPlugin;
  }
  devhost::HostConfig config;
  config.logSink = [](const std::string& line) { ErrorLine(line); };
  auto host = devhost::HostContext::Create(config);
  int status = kExitOk;
  {
    // The inner block ends the lives of the loader and the description before the host they were
    // used with is shut down and released.
    devhost::PluginLoader loader(*host.Get());
    devhost::PluginDescription description;
    HRESULT hr = loader.Load(plugin, &error);
    // Describe is called only on a plug-in that loaded; one check below handles both failures.
    if (QX_SUCCEEDED(hr)) hr = loader.Describe(&description);
    if (QX_FAILED(hr)) {
      Error("plug-in %s failed to load (0x%08X %s)%s%s", Printable(plugin).c_str(),
            static_cast<uint32_t>(hr), ResultName(static_cast<uint32_t>(hr)).c_str(),
            error.empty() ? "" : ": ", Printable(error).c_str());
      status = kExitPlugin;
    } else {
      std::printf("plug-in %s %s: %s\n", Printable(plugin).c_str(),
                  PackedVersionText(description.version).c_str(),
                  Printable(description.description).c_str());
    }
    devhost::LeakReport report = loader.Shutdown();
    // A leak changes the exit code only after a success, so a failed load keeps its own code.
    if (status == kExitOk && !report.Clean()) {
      std::fputs(report.Text().c_str(), stderr);
      status = kExitLeak;
    }
  }
  host->Shutdown();
  host.Reset();
  return status;
}

}  // namespace wherewit_host
