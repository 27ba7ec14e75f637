// The command line as a user or a script meets it: each argument error gives
// its exit code and says what to do, and --help lists the codes.
#include <string>
#include <vector>

#include "HostProcess.h"
#include "gtest/gtest.h"
#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

using testkit::TempDir;
using testkit::WriteFile;

// Table-driven: each row is one command line, run through RunHost, with the exit code and a piece
// of stderr it must give. In the rows, 2 goes with a command line that is wrong in itself, 3 with
// a media path or library, 4 with no server URL, 5 with the plug-in, and 8 with a file or path
// that was named but cannot be used. The import of a folder without photos is the exception: it
// expects code 0, yet still a message on stderr.
TEST(Cli, ArgumentErrorsGiveTheirExitCodeAndSayWhatToDo) {
  TempDir dir;
  // Only a path, which the test itself never creates. The run rows still expect their own code,
  // such as 4 for a missing server, so a check added for the media directory must not come ahead
  // of theirs.
  const std::string media = dir / "media";
  WriteFile(dir / "plain-file", "x");
  WriteFile(dir / "bad.conf", "config.DebugLevel 1\n");
  // Mode 0644 is what this case is about: group and others can read the file, which the "chmod
  // 600" row needs.
  WriteFile(dir / "open-settings.ini", "x", 0644);
  // The file has to exist, or its row would meet the missing plug-in message instead of the load
  // failure; both end with code 5.
  WriteFile(dir / "not-a-plugin.so", "not a shared library");
  // A comment alone is a valid config without a URL, so the row expects 4 (no server) and not 8
  // (bad file).
  WriteFile(dir / "empty.conf", "# nothing\n");
  WriteFile(dir / "no-photos/notes.txt", "not a photo");
  // It carries the name of library 1, so status finds a library there and fails on opening it, not
  // on looking for it.
  WriteFile(dir / "damaged/library-1.sqlite", "not a database, not a library");
  // The line itself is well formed and only the final slash is absent. The same URL given with
  // --server expects 2; coming from a file it expects 8.
  WriteFile(dir / "no-slash.conf", "config.CloudManager.ServerMediaURL = http://127.0.0.1:9\n");
  // Ends with the slash the program asks for, so rows that use it get past the URL check to the
  // error they are about. The test starts no server on this port.
  const std::string url = "http://127.0.0.1:9/";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    // Matched as a substring of stderr, so a row pins only the words that matter.
    const char* message;
  } cases[] = {
      {"no command", {}, 2, "usage:"},
      {"unknown command", {"geocode"}, 2, "unknown command"},
      {"resolve without a path", {"resolve", "--media", media}, 2, "name at least one directory"},
      // The plug-in would sign with keys the service does not have.
      {"resolve with a server but no settings",
       {"resolve", "--media", media, "--server", url, dir / "no-photos"},
       2,
       "--server URL and --settings FILE go together"},
      {"unknown option", {"run", "--media", media, "--colour"}, 2, "unknown option --colour"},
      {"missing value", {"run", "--media"}, 2, "--media needs a value"},
      {"run without media", {"run", "--server", url}, 2, "--media PATH is required"},
      {"no server", {"run", "--media", media}, 4, "no server: give --server URL"},
      {"config without URL",
       {"run", "--media", media, "--config", dir / "empty.conf"},
       4,
       "no server"},
      // Every request would go to "...:9v1/system/places" and its file end "Failed".
      {"server URL without the slash",
       {"run", "--media", media, "--server", "http://127.0.0.1:9"},
       2,
       "must end with \"/\": the plug-in appends \"v1/system/places\" to it as it is; give "
       "--server http://127.0.0.1:9/"},
      {"server URL of another scheme",
       {"run", "--media", media, "--server", "ftp://127.0.0.1:9/"},
       2,
       "only for http:// and https://"},
      {"config URL without the slash",
       {"run", "--media", media, "--config", dir / "no-slash.conf"},
       8,
       "write http://127.0.0.1:9/ in the --config file"},
      {"bad time scale",
       {"run", "--media", media, "--server", url, "--time-scale", "0"},
       2,
       "--time-scale needs a positive number"},
      {"bad debug level",
       {"run", "--media", media, "--server", url, "--debug-level", "x1"},
       2,
       "--debug-level needs a number"},
      {"locale with a blank",
       {"run", "--media", media, "--server", url, "--locale", "fr FR"},
       2,
       "--locale needs a language tag"},
      {"locale that could break the .reg file",
       {"run", "--media", media, "--server", url, "--locale", "fr\"]\n[x"},
       2,
       "--locale"},
      {"locale and registry",
       {"run", "--media", media, "--server", url, "--locale", "fr-FR", "--registry",
        dir / "plain-file"},
       2,
       "not both"},
      {"config file missing",
       {"run", "--media", media, "--config", dir / "nope.conf"},
       8,
       "nope.conf"},
      {"config line without =",
       {"run", "--media", media, "--config", dir / "bad.conf"},
       8,
       "line 1: expected \"name = value\""},
      {"settings missing",
       {"run", "--media", media, "--server", url, "--settings", dir / "none"},
       8,
       "not a readable file"},
      {"settings others may read",
       {"run", "--media", media, "--server", url, "--settings", dir / "open-settings.ini"},
       8,
       "chmod 600"},
      {"media is a file",
       {"run", "--media", dir / "plain-file", "--server", url},
       3,
       "is not a directory"},
      {"plug-in missing",
       {"run", "--media", media, "--server", url, "--plugin", dir / "none.so"},
       5,
       "build the wherewit target"},
      {"plug-in that does not load",
       {"run", "--media", media, "--server", url, "--plugin", dir / "not-a-plugin.so"},
       5,
       "0x80004005 E_FAIL"},
      {"status of a missing media path", {"status", "--media", dir / "none"}, 3, "none"},
      {"status of an unknown library",
       {"status", "--media", dir.Path(), "--library", "4"},
       3,
       "has no library 4"},
      {"status of a library that cannot be opened",
       {"status", "--media", dir / "damaged"},
       3,
       "damaged cannot be opened (the mediadb line above says why)"},
      {"import without photos", {"import", "--media", media}, 2, "name at least one"},
      {"import of a missing path",
       {"import", "--media", media, dir / "nowhere"},
       8,
       "does not exist"},
      {"import of a folder without photos",
       {"import", "--media", media, dir / "no-photos"},
       0,
       "no-photos holds no photos"},
      {"import with a bad library id",
       {"import", "--media", media, "--library", "one", "x"},
       2,
       "--library needs a library id"},
  };
  for (const Case& c : cases) {
    // Each row gets its own run, but all rows share dir, so whatever one run leaves there is seen
    // by the next.
    Result r = RunHost(c.args);
    EXPECT_EQ(r.code, c.code) << c.what << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\nstderr: " << r.err;
  }
}

// Help that was asked for goes to stdout with code 0, unlike the errors above, which are looked
// for in stderr.
TEST(Cli, HelpListsTheExitCodesAndTheKnownResults) {
  Result r = RunHost({"--help"});
  EXPECT_EQ(r.code, 0);
  // The texts are matched literally, including the spaces around the 5 in its table row, so a
  // change to the help layout has to be made here too.
  for (const char* text :
       {"exit codes:", "  5  run: the plug-in failed to load or attach", "0x80004002", "0x80004005",
        "0x80070057", "0x8007000E", "0x80040009", "0x80040154", "summary done=N"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  // Help after a command wins over its missing arguments: status is given no --media here and
  // still ends with 0.
  EXPECT_EQ(RunHost({"status", "--help"}).code, 0);
}

}  // namespace
}  // namespace hostapp_test
