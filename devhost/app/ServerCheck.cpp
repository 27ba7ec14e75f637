// wherewit-host run: the server URL, whether the server can be reached,
// and the hints for the HTTP statuses a user's own set-up causes.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "devhost/app/Run.h"

namespace wherewit_host {
namespace run {

// Splits the server URL, probes whether the server can be reached and explains HTTP statuses that
// come from a wrong set-up. SplitUrl yields a lowercase scheme, a host without user part or
// brackets, and a port, using 443 for https and 80 otherwise when none is given. CheckServerUrl
// passes those parts to CanConnect and only warns, so a server that is down does not stop the
// caller. StatusHints works separately: RunLoop calls its Check on each pass, and it looks at the
// last status in the shared request statistics.
bool SplitUrl(const std::string& url, UrlParts* parts) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  parts->scheme = url.substr(0, sep);
  for (char& c : parts->scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = url.substr(sep + 3);
  // Cuts at the first path, query or fragment character, so an "@" or ":" further on cannot be
  // taken for part of the host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  // An IPv6 host contains colons itself, so the brackets must be handled before looking for a
  // port: "[::1]:8090" gives host "::1" and port "8090".
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    parts->host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] == ':') parts->port = rest.substr(1);
  } else {
    const size_t colon = rest.find(':');
    parts->host = rest.substr(0, colon);
    if (colon != std::string::npos) parts->port = rest.substr(colon + 1);
  }
  if (parts->port.empty()) parts->port = parts->scheme == "https" ? "443" : "80";
  return !parts->host.empty();
}

namespace {

// A TCP connection to the server within timeoutMs; the reason otherwise.
bool CanConnect(const UrlParts& parts, int timeoutMs, std::string* why) {
  struct addrinfo hints {};
  // The address family stays unspecified, so both IPv4 and IPv6 results are tried. Fixing the
  // socket type avoids getting the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  int rc = getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &list);
  if (rc != 0) {
    *why = std::string("name not resolved: ") + gai_strerror(rc);
    return false;
  }
  bool ok = false;
  *why = "no address";
  // Addresses are tried in order until one connects, and each gets its own timeoutMs. After a
  // failure, why holds the reason of the last attempt that set one.
  for (struct addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
    // A non-blocking socket makes connect return at once with EINPROGRESS, so that poll can limit
    // the wait instead of the system's much longer connect timeout.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, timeoutMs) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // poll reports the socket as ready after a refused connection too, so only SO_ERROR tells
        // success from failure.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0)
          ok = true;
        else
          *why = std::strerror(err);
      } else {
        *why = "no answer within " + std::to_string(timeoutMs) + " ms";
      }
    } else {
      *why = std::strerror(errno);
    }
    // The connection is just a probe: it is closed without a byte being sent, whether it succeeded
    // or not.
    close(fd);
  }
  freeaddrinfo(list);
  return ok;
}

}  // namespace

void CheckServerUrl(const std::string& url) {
  // A missing slash gives a warning but does not return, so the reachability test below still
  // runs.
  if (url.empty() || url.back() != '/')
    Warn(
        "server URL \"%s\" does not end with \"/\"; the plug-in appends \"v1/system/places\" "
        "to it as it is, so the requests go to \"%sv1/system/places\"",
        Printable(url).c_str(), Printable(url).c_str());
  UrlParts parts;
  if (!SplitUrl(url, &parts)) {
    Warn("server URL \"%s\" is not an http:// or https:// URL", Printable(url).c_str());
    return;
  }
  if (parts.scheme != "http" && parts.scheme != "https") {
    Warn("server URL \"%s\": this host has file systems only for http and https",
         Printable(url).c_str());
    return;
  }
  std::string why;
  if (!CanConnect(parts, 1500, &why))
    Warn(
        "cannot reach the server %s:%s now (%s); requests are kept and retried with "
        "growing back-off (up to 10 minutes) until it answers. Start it first, e.g. "
        "node places-service/src/cli.js --settings FILE --port 0",
        Printable(parts.host).c_str(), Printable(parts.port).c_str(), why.c_str());
}

namespace {

// A hint for the HTTP statuses a user's own set-up causes; "" for others.
std::string StatusHint(long status, const std::string& serverUrl) {
  // Only 401 and 404 have a hint. Any other value, including the 0 and negative values that
  // BackoffText treats as no HTTP status, gives an empty string and so no warning.
  if (status == 401)
    return "the places service refused a request (HTTP 401: signature or date not accepted). "
           "--settings must name the file the service was started with (the same keys and "
           "host names), and the two clocks must agree within 15 minutes; the service's "
           "--verbose log gives the reason. Each refused file ends \"Failed\"; once fixed, "
           "run again with --retry-failed";
  if (status == 404)
    return "the server has no places endpoint at " + Printable(serverUrl) +
           "v1/system/places (HTTP 404): --server must be the base URL the places service "
           "prints on its first line (\"listening URL\"). Each such file ends \"Failed\"; once "
           "fixed, run again with --retry-failed";
  return "";
}

}  // namespace

void StatusHints::Check() {
  const long lastStatus = CurrentRequestStats().lastStatus;
  // The last status stays the same over many loop passes, so without this list the same hint would
  // be repeated on each pass.
  if (std::find(hinted_.begin(), hinted_.end(), lastStatus) != hinted_.end()) return;
  const std::string hint = StatusHint(lastStatus, serverUrl_);
  if (hint.empty()) return;
  // Recorded only once a hint exists, so the list never grows beyond the two statuses StatusHint
  // knows.
  hinted_.push_back(lastStatus);
  // The hint can contain the server URL, so it is passed as an argument; used as the format, a "%"
  // in the URL would be read as a conversion.
  Warn("%s", hint.c_str());
}

}  // namespace run
}  // namespace wherewit_host
