// Command-line parsing, messages, media path checks, file counts, host
// files (.reg, --config) and text escaping of wherewit-host.
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devhost/PropertyRegistry.h"
#include "devhost/app/App.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {

// Shared helpers for the host's commands, from argument parsing through media directory checks to
// the text that is printed or written to files. Error and Warn go through Message to ErrorLine,
// which shares one atomic flag with SetProgressLineShown so that a message replaces a progress
// line on the terminal. Most checks report failure by returning false, either after printing the
// reason themselves or after storing it in an error string for the caller. Text from outside
// passes through Printable before it enters a message, and through JsonString or RegQuote before
// it enters a quoted format.
bool ParsedArgs::Has(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// The pointer refers into values, so it holds only while args lives and that entry is not erased.
// Null means the option was not given, which differs from an option given with empty text.
const std::string* ParsedArgs::Value(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

// Handles both "--name value" and "--name=value". Results are added to out as the scan goes, so on
// false it may hold the options before the bad one, and error says what stopped it.
bool ParseArgs(int argc, char** argv, int first, const OptionSpec& spec, ParsedArgs* out,
               std::string* error) {
  auto in = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  bool onlyPositional = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // The size test sends "" and "-" to the positional arguments. A single-dash word such as "-v"
    // lands there too, since options need two dashes.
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
    // Only the first '=' splits, so "--media=a=b" gives the name "--media" and the value "a=b".
    // "--media=" gives an empty value, which still counts as given.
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
    } else if (in(spec.withValue, name)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          *error = name + " needs a value";
          return false;
        }
        // Advancing i here keeps the loop from reading the value again as an argument of its own.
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

// Signs are refused up front because strtoull would accept "-1" and wrap it to a huge number.
// Leading white space is refused for the same reason: strtoull would skip it.
bool ParseUnsigned(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(uint8_t(text[0])))
    return false;
  int base = 10;
  const char* start = text.c_str();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start += 2;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(start, &end, base);
  // strtoull works in a wider type, so the 32-bit limit needs its own test: 4294967295 passes and
  // 4294967296 does not. end == start catches a text without digits.
  if (errno != 0 || end == start || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ParseInt64(const std::string& text, int64_t* value) {
  if (text.empty() || std::isspace(uint8_t(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // ERANGE shows overflow, and a character left at end shows trailing text such as "12x". A bare
  // "-" fails here as well, because end then stays on it.
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty() || std::isspace(uint8_t(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan" without setting errno, so isfinite has to refuse them.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

namespace {
// True while an unfinished progress line stands on the terminal. It is swapped atomically, so of
// several threads printing errors only one sees true and clears the line.
std::atomic<bool> g_progressLineShown{false};

// The fixed buffer cuts the formatted part at 2047 characters; the prefix and kind are added
// outside it. Callers own args and must call va_end themselves.
void Message(const char* kind, const char* format, va_list args) {
  std::string line = "wherewit-host: ";
  line += kind;
  char buffer[2048];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  line += buffer;
  ErrorLine(line);
}
}  // namespace

// Returns the former state, so a caller can tell whether a line was already showing.
bool SetProgressLineShown(bool shown) {
  return g_progressLineShown.exchange(shown);
}

void ErrorLine(const std::string& line) {
  std::string text;
  // The carriage return goes to the start of the line and the escape sequence erases to its end,
  // so no rest of a longer progress line stays behind the message.
  if (g_progressLineShown.exchange(false)) text = "\r\x1b[K";
  text += line;
  text += '\n';
  // The erase sequence, text and newline go out in one call, which keeps output from other threads
  // from landing between them.
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message("error: ", format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message("warning: ", format, args);
  va_end(args);
}

// Prints the reason itself, so callers only choose an exit code. With create set, a missing
// directory is made along with its parents; other stat failures, such as a denied parent, are
// errors in either case.
bool CheckMediaPath(const std::string& path, bool create, bool needWrite) {
  if (path.empty()) {
    Error("--media needs a directory");
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) {
      Error("media path %s: %s%s", Printable(path).c_str(), std::strerror(errno),
            errno == ENOENT ? " (wherewit-host import --media DIR PHOTOS... makes it)" : "");
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
      Error("media path %s cannot be created: %s", Printable(path).c_str(), ec.message().c_str());
      return false;
    }
    // Fills st again for the directory test below, since the first stat failed and left nothing
    // usable in it.
    if (::stat(path.c_str(), &st) != 0) {
      Error("media path %s: %s", Printable(path).c_str(), std::strerror(errno));
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    Error("media path %s is not a directory (it holds the library-<id>.sqlite files)",
          Printable(path).c_str());
    return false;
  }
  // Execute permission on a directory is what allows files inside it to be opened by name; read
  // permission alone only lists them.
  int mode = R_OK | X_OK | (needWrite ? W_OK : 0);
  if (::access(path.c_str(), mode) != 0) {
    Error("media path %s is not %s: %s", Printable(path).c_str(),
          needWrite ? "readable and writable" : "readable", std::strerror(errno));
    return false;
  }
  return true;
}

void LogMediaDbLine(const std::string& line) {
  std::fprintf(stderr, "wherewit-host: mediadb: %s\n", line.c_str());
}

// Without --library it returns true and leaves only untouched, which SelectLibraries takes as all
// libraries when the optional is empty. So false means a bad id, not a missing option.
bool ParseLibraryOption(const ParsedArgs& args, const char* command, std::optional<int64_t>* only) {
  const std::string* v = args.Value("--library");
  if (!v) return true;
  int64_t id = 0;
  if (!ParseInt64(*v, &id) || id < 0) {
    Error("%s: --library needs a library id (a whole number, 0 or more)", command);
    return false;
  }
  *only = id;
  return true;
}

// The store must be loaded before this call, because both the id list and the lookup come from it.
bool SelectLibraries(devhost::mediadb::MediaStore& store, const std::string& mediaPath,
                     const char* command, const std::optional<int64_t>& only,
                     std::vector<int64_t>* ids) {
  if (!only) {
    *ids = store.LibraryIds();
    return true;
  }
  if (!store.Find(*only)) {
    Error("%s: %s has no library %lld", command, Printable(mediaPath).c_str(),
          static_cast<long long>(*only));
    return false;
  }
  *ids = {*only};
  return true;
}

// Finds library files on disk whose ids are not in loaded, in ascending order. The error_code
// overloads keep a directory problem from throwing: the loop just ends, and the ids found so far
// are returned.
std::vector<int64_t> LibrariesLeftOut(const std::string& mediaPath,
                                      const std::vector<int64_t>& loaded) {
  std::vector<int64_t> missing;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(mediaPath, ec), end; !ec && it != end;
       it.increment(ec)) {
    int64_t id = 0;
    if (devhost::mediadb::ParseLibraryFileName(it->path().filename().string(), &id) &&
        std::find(loaded.begin(), loaded.end(), id) == loaded.end())
      missing.push_back(id);
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

LibraryCounts CountFiles(::sqlite3* db) {
  return devhost::mediadb::CountFilesOf(db);
}

// --- HRESULTs ---------------------------------------------------------------

namespace {
struct KnownResult {
  uint32_t code;
  const char* name;
  const char* meaning;
};
// ResultName, ResultMeaning and ResultTable all read this table, so a new row shows up in each of
// them. The first two return the first match, so codes must stay unique.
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
  // HTTP errors carry the status in the low bits: 0x80190194 minus 0x80190000 is 0x194, so the
  // name is "HTTP 404". Both bounds are exclusive, which leaves statuses 1 to 599. ResultMeaning
  // uses the same range, so change them together.
  if (hr > 0x80190000u && hr < 0x80190000u + 600u)
    return "HTTP " + std::to_string(hr - 0x80190000u);
  // An empty name tells the caller that the code is unknown.
  return "";
}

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
    std::snprintf(line, sizeof line, "  0x%08X  %-20s %s\n", r.code, r.name, r.meaning);
    out += line;
  }
  return out;
}

// --- Host files -------------------------------------------------------------

bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = Printable(path) + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    *error = Printable(path) + ": read error";
    return false;
  }
  *text = s.str();
  return true;
}

namespace {
// Removing '\r' as well lets files with CRLF line ends parse, because getline strips only the
// '\n'.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}
}  // namespace

// Clears entries first, then appends one per line and stops at the first bad line. On false,
// entries still holds the lines before it.
bool ParseConfigText(const std::string& text, std::vector<ConfigEntry>* entries,
                     std::string* error) {
  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  entries->clear();
  while (std::getline(in, raw)) {
    ++lineNumber;
    std::string line = Trim(raw);
    // '#' starts a comment only as the first visible character; later in a line it belongs to the
    // value.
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
    // The digit test keeps "0x10" as text, although ParseUnsigned would read it as 16. A number
    // over 32 bits, such as 4294967296, passes this test but fails to parse, and so becomes text
    // too.
    bool decimal = !value.empty() && std::all_of(value.begin(), value.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
    if (decimal && ParseUnsigned(value, &number)) {
      entry.isInteger = true;
      entry.integer = number;
    } else {
      // Quotes force text: 12 becomes an integer, "12" in quotes stays a string. The size test
      // keeps a single quote character from counting as both ends. Inner characters are kept as
      // they are, without escapes.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      entry.text = value;
    }
    entries->push_back(entry);
  }
  return true;
}

// Accepts 1 to 35 ASCII letters, digits, '-' and '_', such as "en_US". The explicit ranges keep
// the result independent of the C locale.
bool ValidLocale(const std::string& locale) {
  if (locale.empty() || locale.size() > 35) return false;
  return std::all_of(locale.begin(), locale.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

namespace {
// Escapes only quotes and backslashes, as .reg strings require, so a\b becomes "a\\b". Other
// characters, line breaks included, pass through.
std::string RegQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

// An "@=" line sets the default value of the key above it. The version is used twice: quoted as
// the value of CurrentVersion, and unescaped as a part of the second key's path.
std::string RegistryText(const std::string& version, const std::string& locale) {
  const std::string root = "HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave";
  std::string out = "REGEDIT4\r\n\r\n";
  out += "[" + root + "\\CurrentVersion]\r\n@=" + RegQuote(version) + "\r\n\r\n";
  out += "[" + root + "\\" + version + "\\Preferences\\LangID]\r\n@=" + RegQuote(locale) + "\r\n";
  return out;
}

// Writes a temporary file beside the target and renames it over the target, so readers of path see
// either the old content or the whole new one. Being in the same directory keeps the rename within
// one file system.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string* error) {
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  // Mode 0600 applies from creation, so at no moment can other users open the file. O_EXCL makes
  // the open fail if the name exists again after the unlink, rather than reuse that file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = Printable(temp) + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal before any byte was written is no failure; the same part is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Printable(temp) + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    // write may take fewer bytes than asked, so the next round goes on from here.
    done += static_cast<size_t>(n);
  }
  // close can report a delayed write error, so it must succeed before the rename replaces the old
  // file.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = Printable(path) + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// --- Text -------------------------------------------------------------------

namespace {
// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(const std::string& s, size_t i) {
  const uint8_t c = static_cast<uint8_t>(s[i]);
  size_t n = 0;
  uint32_t min = 0;
  uint32_t code = 0;
  if (c < 0x80) return 1;
  // The lead byte gives the length and the first bits; min is the smallest code that needs that
  // length. For C3 A9, code starts as 3 and becomes (3 << 6) | 0x29 = 0xE9, which is at least
  // 0x80, so the result is 2.
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const uint8_t d = static_cast<uint8_t>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  // Refuses overlong forms, values past Unicode's end and UTF-16 surrogates. C0 AF decodes to
  // 0x2F, below its minimum 0x80, and so gives 0.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}
}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

// Makes text fit for one terminal line: line breaks, escapes and invalid bytes each become '?'.
// Quotes and backslashes stay, so the result is for reading, not for a quoted format.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      out += '?';
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F) drive terminals as well.
    if (n == 2 && c == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
      // One '?' stands for both bytes: C2 9B is replaced, while C2 A0, a no-break space, is kept.
      out += '?';
      i += 2;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

}  // namespace wherewit_host
