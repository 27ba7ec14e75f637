// wherewit-host's command line: options of a command, whole-text numbers.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "devhost/app/App.h"

namespace wherewit_host {

// Finds only names ParseArgs filed under spec.flags; an option that takes a value is looked up
// with Value.
bool ParsedArgs::Has(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Null means the option was not given, while "--name=" gives a pointer to an empty string. The
// pointer leads into values, so it lasts no longer than this object.
const std::string* ParsedArgs::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

// Fills *out as it goes, so after a false return it may already hold the arguments before the bad
// one.
bool ParseArgs(int argc, char** argv, int first, const OptionSpec& spec, ParsedArgs* out,
               std::string* error) {
  auto in = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  bool onlyPositional = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" or a negative number such as "-5" counts as positional, since only two dashes
    // start an option.
    if (onlyPositional || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (!spec.positionalAllowed) {
        *error = "unexpected argument \"" + Printable(arg) + "\"";
        return false;
      }
      out->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Splits at the first "=", so "--media=/a=b" keeps "/a=b" as its value.
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    if (in(spec.flags, name)) {
      if (inlineValue) {
        *error = name + " takes no value";
        return false;
      }
      out->flags.push_back(name);
    } else if (in(spec.repeatable, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          *error = name + " needs a value";
          return false;
        }
        inlineValue = argv[++i];
      }
      out->lists[name].push_back(*inlineValue);
    } else if (in(spec.withValue, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          *error = name + " needs a value";
          return false;
        }
        // Takes the next argument whatever it looks like, even one that starts with "--", and
        // steps past it.
        inlineValue = argv[++i];
      }
      if (out->values.count(name)) {
        *error = name + " given twice";
        return false;
      }
      out->values[name] = *inlineValue;
    } else {
      *error = "unknown option " + Printable(name);
      return false;
    }
  }
  return true;
}

bool ParseUnsigned(const std::string& text, uint32_t* value) {
  // strtoull would skip leading blanks and wrap a negative number into a large positive one, so
  // both are refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(uint8_t(text[0])))
    return false;
  int base = 10;
  const char* start = text.c_str();
  // "0x1F" is read as 31, but "010" stays decimal 10. A bare "0x" is too short for this branch and
  // fails at its "x" in base 10.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start += 2;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(start, &end, base);
  if (errno != 0 || end == start || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ParseInt64(const std::string& text, int64_t* value) {
  if (text.empty() || std::isspace(uint8_t(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // Without any digits end stays at the start of the text, so this test also refuses "-" or "abc".
  // An overflow shows only in errno, hence the reset above.
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty() || std::isspace(uint8_t(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", which isfinite turns away.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

}  // namespace wherewit_host
