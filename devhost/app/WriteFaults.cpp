// The injected failures of file replacements (see WriteFaults.h).
#include "devhost/app/WriteFaults.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wherewit_host {
namespace {

// Reads each environment variable once, at first use, and keeps the result in a function-local
// static. WriteFault then counts its calls against the configured step, while WriteChunk just
// returns its size.
struct Fault {
  long at = 0;    // the step that fails; 0: none
  int error = 0;  // its errno; 0: SIGKILL
  long seen = 0;  // steps so far
};

Fault& Configured() {
  static Fault fault = [] {
    Fault f;
    const char* text = std::getenv("WHEREWIT_HOST_WRITE_FAULT");
    if (!text) return f;
    const std::string spec = text;
    const size_t at = spec.find('@');
    if (at == std::string::npos) return f;
    const std::string kind = spec.substr(0, at);
    char* end = nullptr;
    const long k = std::strtol(spec.c_str() + at + 1, &end, 10);
    // Zero, a negative number or trailing text ("kill@3x") leaves at 0, so nothing is injected.
    if (!end || *end || k <= 0) return f;
    if (kind == "kill")
      f.error = 0;
    else if (kind == "ENOSPC")
      f.error = ENOSPC;
    else if (kind == "EIO")
      f.error = EIO;
    else if (kind == "EDQUOT")
      f.error = EDQUOT;
    else
      return f;
    f.at = k;
    return f;
  }();
  return fault;
}

}  // namespace

int WriteFault(const char* /*step*/) {
  Fault& f = Configured();
  // With ENOSPC@3 the first two calls return 0, the third ENOSPC and later ones 0 again, as seen
  // has passed at.
  if (f.at == 0 || ++f.seen != f.at) return 0;
  if (f.error == 0) ::raise(SIGKILL);
  return f.error;
}

size_t WriteChunk() {
  static const size_t chunk = [] {
    const size_t fallback = size_t{1} << 20;
    const char* text = std::getenv("WHEREWIT_HOST_WRITE_CHUNK");
    if (!text) return fallback;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // The variable can only make the chunk smaller; an unusable or larger value gives 1 MiB.
    return end && !*end && n > 0 && n < fallback ? static_cast<size_t>(n) : fallback;
  }();
  return chunk;
}

}  // namespace wherewit_host
