// The Windows calls of the Win32 test host, behind plain types: windows.h
// and the host's interface declarations (host/) both define IUnknown,
// HRESULT and ULONG, so no file includes both.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace win32host {

// LoadLibraryA / GetProcAddress / FreeLibrary.
void* LoadModule(const char* path, unsigned long* error);
void* FindExport(void* module, const char* name);
bool UnloadModule(void* module);

// Whether the loader will skip module's entry point for thread attach and
// detach (what DisableThreadLibraryCalls asks for): the "no thread calls"
// flag of its loader entry (32-bit layout, the same on Windows and Wine).
// *found is false when the module is not in the loader's list.
bool ThreadCallsDisabled(void* module, bool* found);
// Whether the module's image has a thread-local storage directory. Windows
// and Wine refuse DisableThreadLibraryCalls for such a module.
bool HasTlsDirectory(void* module);

uint32_t TickCount();        // GetTickCount
long TimeZoneBiasMinutes();  // GetTimeZoneInformation: UTC = local + bias
int64_t NowUtcSeconds();

// "Sun, 06 Nov 1994 08:49:37 GMT" to UTC seconds; -1 when it does not parse.
int64_t ParseHttpDate(const std::string& text);
// UTC seconds in the asctime form "Sun Nov  6 08:49:37 1994", in local time.
std::string LocalAsctime(int64_t utcSeconds);

// WSAStartup / WSACleanup.
bool StartSockets();
void StopSockets();

enum class Transport { kOk, kUnreachable, kTimedOut, kConnectionLost };

struct HttpReply {
  Transport transport = Transport::kOk;
  int status = 0;  // 0 when no status line arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;    // Transfer-Encoding: chunked
  bool hasLength = false;  // Content-Length was given (not chunked)
  uint64_t length = 0;
};

// One HTTP/1.1 GET over a new connection (Connection: close); the reply is
// read to its end: Content-Length, chunked, or up to the close.
HttpReply HttpGet(const std::string& url,
                  const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace win32host
