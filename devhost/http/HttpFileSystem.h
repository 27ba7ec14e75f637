// The development host's "http" file-system plug-in: HTTP file objects on
// libcurl's multi interface, driven by the host loop (curl's sockets become
// the loop's fd watches and its timeout a loop timer; no thread per request).
//
// Behaviour the cloud transaction relies on:
// - OpenComplete follows the end of the response headers. A status of 400
//   or more fails with 0x80190000 + status; the response headers hold every
//   header as a string and the status as the integer "_statuscode".
// - Transport failures: 0x8004004C (refused, no route, name not resolved),
//   0x80040272 (timed out), 0x8004069E (connection lost mid-exchange); any
//   other failure of the exchange (a reply that is not HTTP) is E_FAIL.
// - Time-outs: a connect time-out and a stall time-out (no byte received
//   for a while) on every transfer, host properties
//   "config.Http.ConnectTimeoutMs" and "config.Http.StallTimeoutMs"
//   (defaults 10 s and 30 s, 0 off; devhost/README.md); both end as timed
//   out.
// - Stat gives the announced Content-Length, 0 when there is none (chunked).
// - Read(n) completes with n bytes, or fewer at the end of the body; a body
//   that ends short of its Content-Length (or a connection lost while
//   reading) ends in a failing ReadComplete.
// - Request headers: every string property of the bag, integers as unsigned
//   decimal text.
// - Connections are kept alive and reused, across Reopen and across file
//   objects of one plug-in.
// - Completions are delivered on the loop one at a time, never from inside
//   a call the plug-in is making; none follows Close.
#pragma once

#include "host/FileSystem.h"

namespace devhost {

// Registers the plug-in in the context's plug-in locator for the "http" and
// "https" protocols.
void RegisterHttpFileSystem(IUnknown* context);

}  // namespace devhost
