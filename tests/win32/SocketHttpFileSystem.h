// The Win32 test host's "http" file-system plug-in: HTTP/1.1 over WinSock,
// one connection per request (Connection: close), Content-Length or chunked
// replies. It follows the development host's conventions (see
// docs/host-interfaces.md): every string property of the request bag goes
// out as a header and every integer property as unsigned decimal text; the
// response headers come back as strings plus the integer "_statuscode"; a
// status of 400 or more fails OpenComplete with 0x80190000 + status; a
// server that cannot be reached fails with 0x8004004C, a time-out with
// 0x80040272, a reply cut short with 0x8004069E.
//
// The exchange itself runs inside one delivery of the host's loop (a posted
// task after Open or Reopen returns); Stat and Read answer from the reply
// kept in memory, each in a later delivery.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/Host.h"

namespace devhost {
class HostContext;
class Values;
}  // namespace devhost

namespace win32host {

struct HttpExchange {
  std::string url;
  std::vector<std::pair<std::string, std::string>> requestHeaders;  // as sent
  int status = 0;                                                   // 0: no reply
  HRESULT result = 0;                                               // what OpenComplete got
  std::string body;
  bool reused = false;   // sent through Reopen on a file object of an earlier request
  bool chunked = false;  // the reply came chunked, without a length

  const std::string* RequestHeader(const std::string& name) const;  // case-insensitive
};

struct HttpFileSystemLog {
  std::vector<HttpExchange> exchanges;
  // Called with each reply's headers before the plug-in sees them.
  std::function<void(devhost::Values& responseHeaders)> rewriteResponse;
};

// The plug-in object to register with the locator as "http"; one reference
// for the caller. log outlives it.
IUnknown* NewSocketHttpFileSystem(devhost::HostContext& host, HttpFileSystemLog* log);

}  // namespace win32host
