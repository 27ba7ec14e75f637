// wherewit-host: loads the plug-in into the development host and runs the
// host's loop.
//
//   wherewit-host run --media DIR [--plugin PATH] [--until-idle]
//                     [--time-scale F] [--properties FILE] [--registry FILE.reg]
//                     [--settings PATH]
//
// --properties loads host properties ("name = value" lines), --registry names
// the .reg file that stands in for the Windows registry, --settings the
// plug-in's deployment settings.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devhost/HostContext.h"
#include "devhost/PluginLoader.h"

namespace {

devhost::EventLoop* g_loop = nullptr;

void OnSignal(int) {
  if (g_loop) g_loop->Stop();
}

int Usage() {
  std::fprintf(stderr,
               "usage: wherewit-host run --media DIR [--plugin PATH] [--until-idle]\n"
               "                         [--time-scale F] [--properties FILE]\n"
               "                         [--registry FILE.reg] [--settings PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "run") != 0) return Usage();
  devhost::HostConfig config;
  std::string plugin = devhost::DefaultPluginPath();
  bool untilIdle = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "wherewit-host: %s needs a value\n", what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--media") {
      config.mediaPath = value("--media");
    } else if (arg == "--plugin") {
      plugin = value("--plugin");
    } else if (arg == "--until-idle") {
      untilIdle = true;
    } else if (arg == "--time-scale") {
      config.timeScale = std::atof(value("--time-scale"));
      if (!(config.timeScale > 0)) {
        std::fprintf(stderr, "wherewit-host: --time-scale needs a positive number\n");
        return 2;
      }
    } else if (arg == "--properties") {
      config.propertiesFile = value("--properties");
    } else if (arg == "--registry") {
      config.registryFile = value("--registry");
    } else if (arg == "--settings") {
      config.settingsPath = value("--settings");
    } else {
      return Usage();
    }
  }
  if (config.mediaPath.empty()) return Usage();

  auto host = devhost::HostContext::Create(config);
  g_loop = &host->Loop();
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  int status = 0;
  {
    devhost::PluginLoader loader(*host.Get());
    std::string error;
    HRESULT hr = loader.Start(plugin, &error);
    if (QX_FAILED(hr)) {
      std::fprintf(stderr, "wherewit-host: starting %s failed: 0x%08x %s\n", plugin.c_str(),
                   static_cast<uint32_t>(hr), error.c_str());
      status = 1;
    } else if (untilIdle) {
      if (!host->Loop().RunUntilIdle()) status = 1;
    } else {
      host->Loop().Run();
    }
    devhost::LeakReport report = loader.Shutdown();
    std::fputs(report.Text().c_str(), stderr);
    if (!report.Clean() && status == 0) status = 3;
  }
  g_loop = nullptr;
  host->Shutdown();
  return status;
}
