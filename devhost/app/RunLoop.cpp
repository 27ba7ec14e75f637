// wherewit-host run: the host's loop while the plug-in works, and the
// signals that stop it.
#include <signal.h>

#include <cstring>

#include "devhost/app/Run.h"

namespace wherewit_host {
namespace run {
namespace {

volatile sig_atomic_t g_stopRequested = 0;
devhost::EventLoop* g_loop = nullptr;

void OnSignal(int) {
  g_stopRequested = 1;
  if (g_loop) g_loop->Stop();  // async-signal-safe: wakes the loop's poll
}

// --until-idle: whether nothing is left to do. The loop being idle means no
// posted task, no scheduled callback and no transfer; the store's poll is
// run then, at once, rather than waited for, so that an outside write the
// plug-in has not heard of yet makes it busy again (its announcement is a
// callback of its own). Idle after that with no file "In_Progress": done.
class IdleWatch {
 public:
  enum Verdict { kGoOn, kDone, kStalled };

  Verdict Check(devhost::EventLoop& loop, devhost::mediadb::MediaStore& store, uint64_t now) {
    if (!loop.Idle()) {
      idleSince_ = 0;
      return kGoOn;
    }
    store.Poll();
    if (!loop.Idle()) {
      idleSince_ = 0;
      return kGoOn;
    }
    if (!idleSince_) idleSince_ = now;
    Totals t = CountAll(store, true);
    if (t.counts.inProgress == 0) return kDone;
    if (now - idleSince_ >= 3000) return kStalled;
    return kGoOn;
  }

 private:
  uint64_t idleSince_ = 0;
};

}  // namespace

void InstallSignals(devhost::EventLoop& loop) {
  g_loop = &loop;
  InstallStopSignals();
}

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // A second signal ends the program at once.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void RemoveSignalTarget() {
  g_loop = nullptr;
}

bool StopRequested() {
  return g_stopRequested != 0;
}

LoopEnd RunLoop(const Options& options, devhost::HostContext& host,
                devhost::mediadb::MediaStore& store, const CacheHitCounter& hits) {
  devhost::EventLoop& loop = host.Loop();
  std::optional<ConfigWatch> config;
  if (options.configFile)
    config.emplace(*options.configFile, options.configStamp, host.Registry(), options.overridden,
                   !options.quiet);
  StatusHints hints(options.serverUrl);
  ProgressDisplay progress(options.quiet);
  IdleWatch idle;
  LoopEnd end = LoopEnd::kSignal;
  while (!g_stopRequested) {
    loop.RunOnce(100);
    const uint64_t now = MonotonicMs();
    if (config) config->Check(now);
    hints.Check();
    progress.Update(now, store, hits);
    if (options.mustStop && options.mustStop()) {
      end = LoopEnd::kMustStop;
      break;
    }
    if (options.untilIdle) {
      const IdleWatch::Verdict verdict = idle.Check(loop, store, now);
      if (verdict == IdleWatch::kDone) {
        end = LoopEnd::kIdle;
        break;
      }
      if (verdict == IdleWatch::kStalled) {
        end = LoopEnd::kStalled;
        break;
      }
    }
  }
  progress.Finish();
  return end;
}

}  // namespace run
}  // namespace wherewit_host
