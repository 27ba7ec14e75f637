// wherewit-host: the development host's program. Shared pieces of its
// commands, each section in the file named after it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devhost/mediadb/Library.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {

// Exit codes (also listed by --help).
enum Exit : int {
  kExitOk = 0,
  kExitPartial = 1,    // import: some files could not be read; run: internal failure
  kExitUsage = 2,      // bad command line
  kExitMedia = 3,      // media path missing, not a directory, not readable/writable
  kExitNoServer = 4,   // run: no server URL
  kExitPlugin = 5,     // run: the plug-in failed to load or attach
  kExitStalled = 6,    // run --until-idle: idle, but files stay "In_Progress"
  kExitLeak = 7,       // run: the plug-in left memory or host objects behind
  kExitInputFile = 8,  // a file named on the command line cannot be read or is invalid
  kExitService = 9,    // resolve: the places service could not start or ended during the run
  kExitStopped = 10,   // resolve: stopped by SIGINT or SIGTERM before the end
};

// --- Command line (CommandLine.cpp) ----------------------------------------

// Options of one command: "--name value" (or "--name=value") and flags.
struct ParsedArgs {
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> lists;  // repeatable options, in order
  bool Has(const std::string& flag) const;
  const std::string* Value(const std::string& name) const;
};

struct OptionSpec {
  std::vector<std::string> withValue;   // "--media", ...
  std::vector<std::string> flags;       // "--json", ...
  std::vector<std::string> repeatable;  // "--gpx", ...: may be given more than once
  bool positionalAllowed = false;
};

// False with a message in *error on an unknown option or a missing value.
bool ParseArgs(int argc, char** argv, int first, const OptionSpec& spec, ParsedArgs* out,
               std::string* error);

// Whole-text number parsing; false on anything else.
bool ParseUnsigned(const std::string& text, uint32_t* value);  // decimal or 0x hex
bool ParseInt64(const std::string& text, int64_t* value);
bool ParseDouble(const std::string& text, double* value);

// --- Messages (Messages.cpp) ------------------------------------------------

// "wherewit-host: ..." on standard error.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One whole line on standard error (a newline is added). While run shows its
// updating progress line on a terminal, that line is cleared first, so a
// message never sticks to its end; the next progress update draws it again.
void ErrorLine(const std::string& line);
// run: notes whether an unfinished progress line is on the terminal now;
// returns what was noted before.
bool SetProgressLineShown(bool shown);
// The media database's own messages, to standard error.
void LogMediaDbLine(const std::string& line);

// --- Media path (MediaPath.cpp) ---------------------------------------------

// Checks the media directory; create: make it when missing. Prints the
// reason and returns false when it cannot be used.
bool CheckMediaPath(const std::string& path, bool create, bool needWrite);

// --- Libraries (Libraries.cpp) ----------------------------------------------

// --library N of a command that works on one library or on all of them:
// *only stays empty without it. Prints the reason, prefixed by the command,
// and returns false for a value that is not a library id.
bool ParseLibraryOption(const ParsedArgs& args, const char* command, std::optional<int64_t>* only);

// The libraries a command works on: the one `only` names, or every library
// of the store. Prints the reason and returns false when `only` names one
// the store does not hold.
bool SelectLibraries(devhost::mediadb::MediaStore& store, const std::string& mediaPath,
                     const char* command, const std::optional<int64_t>& only,
                     std::vector<int64_t>* ids);

// Ids of the library-<id>.sqlite files in the media directory that the
// loaded store does not hold (files that could not be opened).
std::vector<int64_t> LibrariesLeftOut(const std::string& mediaPath,
                                      const std::vector<int64_t>& loaded);

// Counts of one library's files (the categories are the media database's).
using LibraryCounts = devhost::mediadb::FileCounts;

// --- HRESULTs (ResultCodes.cpp) ---------------------------------------------

// "E_FAIL (unspecified failure)"-style explanation of a code, or "" when
// the code is not one the host knows.
std::string ResultName(uint32_t hr);
std::string ResultMeaning(uint32_t hr);
// Lines of the table printed by --help.
std::string ResultTable();

// --- Service requests (RequestCounter.cpp) ----------------------------------

// As the http file system counts its transfers.

struct RequestStats {
  uint64_t opened = 0;        // requests handed to libcurl
  uint64_t finished = 0;      // transfers taken out again
  uint64_t failed = 0;        // of those: HTTP status >= 400 or no response
  long lastStatus = -1;       // -1 none yet, 0 no HTTP response
  uint64_t lastFinishMs = 0;  // monotonic milliseconds
  bool inFlight = false;
};
RequestStats CurrentRequestStats();
uint64_t MonotonicMs();

// --- Host files (ConfigFile.cpp, Files.cpp, RegistryFile.cpp) ---------------

// One "name = value" line of a --config file.
struct ConfigEntry {
  std::string name;
  bool isInteger = false;
  uint32_t integer = 0;
  std::string text;
};
// Parses a --config file; false with a message naming the line.
bool ParseConfigText(const std::string& text, std::vector<ConfigEntry>* entries,
                     std::string* error);
bool ReadWholeFile(const std::string& path, std::string* text, std::string* error);

// The REGEDIT4 text that gives the host application's version and its
// "LangID" preference.
std::string RegistryText(const std::string& version, const std::string& locale);
// Locale tags the host accepts: letters, digits, '-' and '_', 1 to 35 bytes.
bool ValidLocale(const std::string& locale);
// Writes text to path with mode 600 (replacing what was there).
bool WritePrivateFile(const std::string& path, const std::string& text, std::string* error);

// --- JSON and terminal text (Text.cpp) --------------------------------------

std::string JsonString(const std::string& text);
// Control bytes and invalid UTF-8 become '?', so a file name cannot drive the
// terminal.
std::string Printable(const std::string& text);
// Whether XMP carries text as it is: valid UTF-8 without control characters
// (U+0000 to U+001F, U+007F: exiv2 gives most of them back as spaces, and a
// tab or line break is no part of a place name) and without U+FFFE and
// U+FFFF (no XML characters: the packet would not parse). export writes no
// other text.
bool XmpCarries(const std::string& text);
// Text as a person gives a name: valid UTF-8 without control characters
// (C0, DEL, C1), U+FFFE/U+FFFF, or format characters that change how the
// text around them is shown (bidirectional embeddings, overrides, isolates
// and marks, zero-width space, word joiner, byte order mark, tags); the
// zero-width joiner and non-joiner stay, scripts need them.
bool PlainText(const std::string& text);
// The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069) of text made '?', so that a name shown in a page cannot
// turn the text after them around.
std::string WithoutDirectionControls(const std::string& text);

// --- Commands ---------------------------------------------------------------

int RunCommand(int argc, char** argv);
int ImportCommand(int argc, char** argv);
int StatusCommand(int argc, char** argv);
int ReportCommand(int argc, char** argv);
int SetPlaceCommand(int argc, char** argv);
int ExportCommand(int argc, char** argv);
int RefreshCommand(int argc, char** argv);
int CachePrecisionCommand(int argc, char** argv);
// resolve: import, the local places service, run --until-idle, summary,
// counts and report in one command (Resolve.cpp).
int ResolveCommand(int argc, char** argv);
// --version: the program's version and the plug-in's (loaded to ask it).
int VersionCommand(int argc, char** argv);
// "4.0.1.306 (0x40001132)": the fields of a version packed as
// DescribePlugin reports it.
std::string PackedVersionText(uint32_t packed);

}  // namespace wherewit_host
