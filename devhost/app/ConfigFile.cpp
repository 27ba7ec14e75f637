// The --config file: "name = value" lines of host properties.
#include <algorithm>
#include <sstream>

#include "devhost/PropertyRegistry.h"
#include "devhost/app/App.h"

namespace wherewit_host {

namespace {
// Parses the text of a --config file into a list of property entries, each an integer or a string.
// Lines are trimmed, blank and '#' lines are skipped, and the rest are split at the first '=' with
// the name checked by PropertyRegistry. The first bad line ends the parse with its number in the
// error.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}
}  // namespace

bool ParseConfigText(const std::string& text, std::vector<ConfigEntry>* entries,
                     std::string* error) {
  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  entries->clear();
  while (std::getline(in, raw)) {
    // Counts skipped lines too, so error messages match the numbering of an editor.
    ++lineNumber;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = "line " + std::to_string(lineNumber) + ": expected \"name = value\"";
      return false;
    }
    ConfigEntry entry;
    entry.name = Trim(line.substr(0, eq));
    std::string why;
    if (!devhost::PropertyRegistry::ValidName(entry.name, &why)) {
      *error = "line " + std::to_string(lineNumber) + ": bad property name \"" +
               Printable(entry.name) + "\"";
      return false;
    }
    std::string value = Trim(line.substr(eq + 1));
    uint32_t number = 0;
    bool decimal = !value.empty() && std::all_of(value.begin(), value.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
    // A value is an integer only if it is all digits and fits 32 bits; "-5" and 4294967296 stay
    // text.
    if (decimal && ParseUnsigned(value, &number)) {
      entry.isInteger = true;
      entry.integer = number;
    } else {
      // Strips one pair of quotes, so a quoted number remains a string.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      entry.text = value;
    }
    entries->push_back(entry);
  }
  return true;
}

}  // namespace wherewit_host
