// The set-up the places transaction's fuzz targets share: one exchange on a
// fresh development host (manual clock, log captured, cloud errors not
// logged, no media database) whose scripted "http" file system plays the
// given reply.
#pragma once

#include <cstdlib>
#include <memory>
#include <utility>

#include "cloud/CreateWherewitProtocol.h"
#include "devhost/HostContext.h"
#include "devhost/scripted/ScriptedFileSystem.h"

namespace fuzz {

// Resolves (lat, lon) once through the transaction, reporting to sink, runs
// the host until idle, closes the transaction and shuts the host down; what
// the exchange did is in the sink afterwards. A set-up that fails aborts.
inline void PlayOneExchange(devhost::ScriptedReply reply, IQXPlaceResponse* sink, double lat,
                            double lon) {
  devhost::HostConfig config;
  config.runInstallers = false;  // the exchange needs neither database nor libcurl
  config.clock = devhost::ClockKind::kManual;
  config.logCloudErrors = false;
  config.captureLog = true;
  ComPtr<devhost::HostContext> host = devhost::HostContext::Create(config);
  if (!host) abort();
  std::shared_ptr<devhost::ScriptedFileSystem> fs =
      devhost::ScriptedFileSystem::Register(host->Unknown());
  fs->Queue(std::move(reply));
  ComPtr<IQXWherewit> protocol = CreateWherewitProtocol();
  if (!protocol ||
      QX_FAILED(protocol->Init(host->Unknown(), "https://places.test.example/", sink, 0)) ||
      QX_FAILED(protocol->ResolvePlace(lat, lon, nullptr))) {
    abort();
  }
  host->Loop().RunUntilIdle();
  protocol->Close();
  protocol.Reset();
  host->Shutdown();
}

}  // namespace fuzz
