/*
 * Wraps the loader, clock, date and WinSock calls, and builds a small blocking HTTP client on
 * them. Module handles travel as void* and times as seconds since 1970 in UTC, converted through
 * FILETIME where the system's calendar functions are needed. StartSockets has to succeed before
 * HttpGet is called. HttpGet splits the URL, connects, sends the request, reads until the
 * connection ends and only then parses the whole reply from memory. Its failures come back in the
 * reply's transport field.
 */
#include "tests/win32/Win32Api.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// (kept apart so that include sorting keeps this order)
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace win32host {

void* LoadModule(const char* path, unsigned long* error) {
  HMODULE module = LoadLibraryA(path);
  // *error is written only on failure, and at once, before another system call can replace the
  // thread's last error.
  if (!module && error) *error = GetLastError();
  return reinterpret_cast<void*>(module);
}

void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool UnloadModule(void* module) {
  return FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

bool ThreadCallsDisabled(void* module, bool* found) {
  static_assert(sizeof(void*) == 4, "the loader entry layout below is the 32-bit one");
  // LDR_DATA_TABLE_ENTRY: Flags follows BaseDllName, the first of Reserved5.
  constexpr ULONG kNoThreadCalls = 0x00040000;  // LDRP_DONT_CALL_FOR_THREADS
  *found = false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // the fs:[0x18] read of NtCurrentTeb
  PEB* peb = NtCurrentTeb()->ProcessEnvironmentBlock;
#pragma GCC diagnostic pop
  if (!peb || !peb->Ldr) return false;
  // The list is circular and its head belongs to no module, so coming back to the head ends the
  // walk.
  LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
  for (LIST_ENTRY* link = head->Flink; link && link != head; link = link->Flink) {
    // The links point into the middle of each entry; CONTAINING_RECORD steps back to the entry's
    // start.
    auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    if (entry->DllBase != module) continue;
    *found = true;
    const ULONG flags = static_cast<ULONG>(reinterpret_cast<uintptr_t>(entry->Reserved5[0]));
    return (flags & kNoThreadCalls) != 0;
  }
  return false;
}

bool HasTlsDirectory(void* module) {
  // A module handle is the address the image is mapped at, so its headers can be read in place;
  // e_lfanew is the offset from there to the NT headers. The module must still be loaded.
  auto* base = static_cast<const unsigned char*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& tls = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  return tls.VirtualAddress != 0 && tls.Size != 0;
}

uint32_t TickCount() {
  // The count wraps to 0 after about 49.7 days; compare two values by unsigned subtraction.
  return GetTickCount();
}

long TimeZoneBiasMinutes() {
  TIME_ZONE_INFORMATION zone;
  DWORD which = GetTimeZoneInformation(&zone);
  // Bias excludes the seasonal part, which is added for the season in force. With Bias -60 and
  // DaylightBias -60, summer gives -120.
  long bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  return bias;
}

int64_t NowUtcSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01.
const int64_t kFileTimeEpochSeconds = 11644473600LL;
}  // namespace

int64_t ParseHttpDate(const std::string& text) {
  char day[4] = {}, month[4] = {};
  int d = 0, y = 0, h = 0, m = 0, s = 0;
  // All seven fields must be read. The asctime form fails here because no comma follows its
  // weekday; whatever follows the seconds, such as "GMT", is not examined.
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d", day, &d, month, &y, &h, &m, &s) != 7) {
    return -1;
  }
  int mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(month, kMonths[i]) == 0) mon = i;
  }
  if (mon < 0) return -1;
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mon + 1);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(m);
  st.wSecond = static_cast<WORD>(s);
  FILETIME ft;
  // Rejects impossible dates such as 31 February. The weekday is not used in the conversion.
  if (!SystemTimeToFileTime(&st, &ft)) return -1;
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // FILETIME counts 100 ns units, 10,000,000 to the second.
  return static_cast<int64_t>(u.QuadPart / 10000000ULL) - kFileTimeEpochSeconds;
}

std::string LocalAsctime(int64_t utcSeconds) {
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(utcSeconds + kFileTimeEpochSeconds) * 10000000ULL;
  FILETIME utc = {u.LowPart, u.HighPart};
  FILETIME local;
  SYSTEMTIME st;
  // The conversion applies the bias in force now, not the one in force on the given date.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return "";
  char text[64];
  // Fixed English names keep the text independent of the user's locale. wDayOfWeek counts from 0
  // for Sunday, but wMonth from 1.
  std::snprintf(text, sizeof(text), "%s %s %2u %02u:%02u:%02u %u", kDays[st.wDayOfWeek],
                kMonths[st.wMonth - 1], st.wDay, st.wHour, st.wMinute, st.wSecond, st.wYear);
  return text;
}

bool StartSockets() {
  WSADATA data;
  // Each successful start needs its own StopSockets.
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() {
  WSACleanup();
}

namespace {

// Limits each single send or recv, not the whole exchange.
constexpr DWORD kSocketTimeoutMs = 10000;

struct Url {
  std::string host;
  std::string port = "80";
  std::string target = "/";  // path and query
};

bool ParseUrl(const std::string& url, Url* out) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  size_t start = scheme.size();
  size_t slash = url.find('/', start);
  std::string authority =
      url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  if (slash != std::string::npos) out->target = url.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    out->host = authority.substr(0, colon);
    out->port = authority.substr(colon + 1);
  } else {
    out->host = authority;
  }
  return !out->host.empty();
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  size_t e = text.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// Decodes a chunked body; false when it is cut short or malformed.
bool Dechunk(const std::string& raw, std::string* body) {
  // For "5\r\nhello\r\n0\r\n\r\n", the size line ends at 1, data starts at 3, and 3 + 5 + 2 moves
  // on to 10, where the zero size ends the body. Chunks decoded before a failure stay in *body.
  size_t at = 0;
  for (;;) {
    size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos) return false;
    char* end = nullptr;
    // Parsing stops at the first non-hex character, so a chunk extension after the size is
    // ignored.
    unsigned long size = std::strtoul(raw.c_str() + at, &end, 16);
    if (end == raw.c_str() + at) return false;
    at = eol + 2;
    if (size == 0) return true;
    if (raw.size() < at + size + 2) return false;
    body->append(raw, at, size);
    at += size + 2;
  }
}

}  // namespace

HttpReply HttpGet(const std::string& url,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  HttpReply reply;
  Url parts;
  if (!ParseUrl(url, &parts)) {
    reply.transport = Transport::kUnreachable;
    return reply;
  }
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &found) != 0 || !found) {
    reply.transport = Transport::kUnreachable;
    return reply;
  }
  SOCKET s = INVALID_SOCKET;
  // Tries the resolved addresses in order, IPv6 or IPv4, until one connects.
  for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) {
    reply.transport = Transport::kUnreachable;
    return reply;
  }
  // WinSock takes these time-outs as a DWORD in milliseconds. They are set after connect, so they
  // do not shorten connecting.
  DWORD timeout = kSocketTimeoutMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));

  std::string request = "GET " + parts.target + " HTTP/1.1\r\nHost: " + parts.host +
                        (parts.port == "80" ? "" : ":" + parts.port) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  // send may accept only part of the data, so the rest is offered again. A time-out here also
  // counts as a lost connection.
  for (size_t sent = 0; sent < request.size();) {
    int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) {
      closesocket(s);
      reply.transport = Transport::kConnectionLost;
      return reply;
    }
    sent += static_cast<size_t>(n);
  }

  std::string raw;
  char chunk[16384];
  bool timedOut = false;
  for (;;) {
    // Reads on until the server closes, even once the full length has arrived; "Connection: close"
    // is what ends this loop. 0 means an orderly close, a negative value an error.
    int n = recv(s, chunk, sizeof(chunk), 0);
    if (n > 0) {
      raw.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && WSAGetLastError() == WSAETIMEDOUT) timedOut = true;
    break;
  }
  closesocket(s);

  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    reply.transport = timedOut ? Transport::kTimedOut : Transport::kConnectionLost;
    return reply;
  }
  std::string head = raw.substr(0, headEnd);
  std::string rest = raw.substr(headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 200" is 12 characters long, with the status code starting at index 9.
  if (statusLine.compare(0, 5, "HTTP/") != 0 || statusLine.size() < 12) {
    reply.transport = Transport::kConnectionLost;
    return reply;
  }
  reply.status = std::atoi(statusLine.c_str() + 9);
  size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    size_t next = head.find("\r\n", at);
    std::string line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next == std::string::npos ? head.size() : next + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    // Names keep their spelling, and repeated headers stay as separate entries in order of
    // arrival.
    reply.headers.emplace_back(name, value);
    std::string lower = Lower(name);
    if (lower == "content-length") {
      reply.hasLength = true;
      reply.length = std::strtoull(value.c_str(), nullptr, 10);
    } else if (lower == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos) {
      reply.chunked = true;
    }
  }
  if (reply.chunked) {
    // Chunked framing overrides a Content-Length sent along with it.
    reply.hasLength = false;
    if (!Dechunk(rest, &reply.body)) reply.transport = Transport::kConnectionLost;
  } else if (reply.hasLength) {
    // A time-out matters only if bytes are missing. A short body is still handed over, with status
    // and headers, and surplus bytes are cut off.
    if (rest.size() < reply.length)
      reply.transport = timedOut ? Transport::kTimedOut : Transport::kConnectionLost;
    reply.body = rest.substr(0, static_cast<size_t>(reply.length));
  } else {
    reply.body = rest;  // up to the close
  }
  return reply;
}

}  // namespace win32host
