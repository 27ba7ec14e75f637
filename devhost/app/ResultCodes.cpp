// Names and meanings of the result codes the host explains (and the table
// --help prints).
#include <cstdio>

#include "devhost/app/App.h"

namespace wherewit_host {

namespace {
// Turns a 32-bit result code into a short name and an explanation, both looked up by linear search
// in one constant table. Codes outside the table get a second chance as HTTP statuses, which are
// computed rather than listed. The help table walks the same rows, so a new row reaches lookups
// and help together, while the HTTP range does not appear there.
struct KnownResult {
  uint32_t code;
  const char* name;
  const char* meaning;
};
const KnownResult kKnownResults[] = {
    {0x80004001u, "E_NOTIMPL", "an operation the caller needs is not implemented"},
    {0x80004002u, "E_NOINTERFACE",
     "an object does not offer an interface the other side needs (a host service is "
     "missing, or the plug-in was built against other interface ids)"},
    {0x80004003u, "E_POINTER", "a required pointer was null"},
    {0x80004005u, "E_FAIL",
     "unspecified failure; the plug-in's own lines (run with --debug-level 1) and the "
     "host's \"devhost:\" lines above tell more"},
    {0x80070057u, "E_INVALIDARG", "an argument was refused (a malformed name or value)"},
    {0x8007000Eu, "E_OUTOFMEMORY", "an allocation failed"},
    {0x80070005u, "E_ACCESSDENIED", "access denied (a read-only library file)"},
    {0x8007000Du, "ERROR_INVALID_DATA", "a library file is damaged"},
    {0x80040009u, "host object missing",
     "a host object the plug-in needs is missing (the media database, the DBLibraries "
     "property, the \"http\" file system)"},
    {0x80040154u, "class not registered",
     "the host's object factory does not know a class the plug-in asked for"},
    {0x8004004Cu, "server unreachable",
     "the server could not be reached (refused, no route, name not resolved)"},
    {0x80040272u, "timed out", "the server did not answer in time"},
    {0x8004069Eu, "connection lost", "the connection was lost during the exchange"},
};
}  // namespace

std::string ResultName(uint32_t hr) {
  for (const auto& r : kKnownResults)
    if (r.code == hr) return r.name;
  // Both bounds are exclusive, so statuses 1 to 599 match: 0x80190194 minus 0x80190000 is 0x194,
  // giving "HTTP 404".
  if (hr > 0x80190000u && hr < 0x80190000u + 600u)
    return "HTTP " + std::to_string(hr - 0x80190000u);
  // Empty means unknown; RunPlugin tests for it to leave out the separating space.
  return "";
}

// Unlike ResultName this never returns an empty string. The HTTP range must stay the same in both.
std::string ResultMeaning(uint32_t hr) {
  for (const auto& r : kKnownResults)
    if (r.code == hr) return r.meaning;
  if (hr > 0x80190000u && hr < 0x80190000u + 600u) return "the server answered with an HTTP error";
  return "a code this host does not know (passed through from the plug-in)";
}

std::string ResultTable() {
  std::string out;
  char line[512];
  for (const auto& r : kKnownResults) {
    // Names are padded to 20 columns, the length of "class not registered"; a longer one would
    // push its meaning out of line.
    std::snprintf(line, sizeof line, "  0x%08X  %-20s %s\n", r.code, r.name, r.meaning);
    out += line;
  }
  return out;
}

}  // namespace wherewit_host
