// wherewit-host: the development host's program. Imports photos into a media
// library, runs the plug-in on it and shows the result. `wherewit-host
// --help` lists the commands, their options and the exit codes.
#include <cstdio>
#include <cstring>
#include <string>

#include "devhost/app/App.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  wherewit-host run --media DIR [--server URL] [--settings FILE] [--locale xx-YY]\n"
    "                    [--debug-level N] [--config FILE] [--time-scale F]\n"
    "                    [--until-idle] [--retry-failed] [--quiet] [--plugin PATH]\n"
    "                    [--registry FILE.reg]\n"
    "  wherewit-host import --media DIR [--library N] [--quiet] PATH...\n"
    "  wherewit-host status --media DIR [--library N] [--json] [--counts]\n"
    "  wherewit-host --help\n";

const char kHelp[] =
    "\n"
    "DIR is the media database: a directory of library-<id>.sqlite files (made when\n"
    "missing by run and import).\n"
    "\n"
    "run      loads the plug-in (default: the built libwherewit.so), attaches it and\n"
    "         resolves the places of every library in DIR, also of files another\n"
    "         process adds later, until SIGINT or SIGTERM (then it releases the\n"
    "         plug-in and commits; files left \"In_Progress\" are taken up again at\n"
    "         the next start). Progress goes to standard error (one updated line on\n"
    "         a terminal, a plain line every few seconds otherwise). At the end it\n"
    "         prints on standard output one line\n"
    "           summary done=N failed=N in_progress=N waiting=N no_gps=N total=N\n"
    "                   cache_hits=N requests=N request_failures=N\n"
    "         (file counts over all libraries at the end; cache_hits: files that\n"
    "         became Done with no service request since the previous completed\n"
    "         file; requests: HTTP requests the host's http file system opened).\n"
    "  --server URL       the places service's base URL, set as\n"
    "                     config.CloudManager.ServerMediaURL. The plug-in appends\n"
    "                     \"v1/system/places\" to it as it is, so it must end with \"/\"\n"
    "                     (refused otherwise, also in the --config file). A server that\n"
    "                     cannot be reached at start is warned about; its requests are\n"
    "                     retried with back-off.\n"
    "  --settings FILE    the signing settings file (mode 600), given to the plug-in as\n"
    "                     WHEREWIT_SETTINGS: the file the places service was started\n"
    "                     with, so that both use the same keys\n"
    "  --locale xx-YY     the host application's LangID preference: written into\n"
    "                     DIR/.wherewit-host/registry.reg (REGEDIT4, mode 600), which\n"
    "                     the plug-in reads through WHEREWIT_REGISTRY\n"
    "  --registry FILE    use this .reg file instead (not with --locale)\n"
    "  --debug-level N    config.DebugLevel (decimal or 0x hex); the plug-in's lines go\n"
    "                     to standard output\n"
    "  --config FILE      host properties, one \"name = value\" a line (a decimal value\n"
    "                     makes an integer, anything else a string; quotes optional;\n"
    "                     '#' starts a comment line). Applied at start and again\n"
    "                     whenever the file changes (only changed values are set;\n"
    "                     removed lines leave their property as it is). --server and\n"
    "                     --debug-level win over the file. --properties is the same.\n"
    "  --time-scale F     multiply every delay the plug-in schedules by F (tests)\n"
    "  --until-idle       stop once no file is \"In_Progress\" and nothing is pending\n"
    "  --retry-failed     first give every file marked \"Failed\" (coordinates, no\n"
    "                     place) its \"no status\" back, so that it is resolved again;\n"
    "                     a run does not take up a \"Failed\" file by itself (files\n"
    "                     fail after HTTP 401, keys that are not the service's, or\n"
    "                     HTTP 404, a wrong --server)\n"
    "  --quiet            no progress or information lines\n"
    "  --plugin PATH      the plug-in library to load\n"
    "\n"
    "import   reads the GPS position and the creation date (EXIF) of the photos in\n"
    "         PATH (directories are walked recursively) into library N (default 1).\n"
    "         Photos without a usable GPS position are imported without coordinates,\n"
    "         so they are never resolved. A path already in the library is passed\n"
    "         over; new files get the next free asset ids. Prints a line\n"
    "           import imported=N gps=N no_gps=N bad_gps=N already=N unreadable=N\n"
    "\n"
    "status   counts by status and every file with its place, as a table, or with\n"
    "         --json as one JSON document; --counts leaves out the files.\n"
    "\n"
    "exit codes:\n"
    "  0  success\n"
    "  1  import: some files could not be read (the others were imported)\n"
    "  2  bad command line (also a --server URL without the final \"/\" or not\n"
    "     http:// or https://)\n"
    "  3  the media path cannot be used (missing for status, not a directory, not\n"
    "     readable or writable, a library that cannot be opened, another run\n"
    "     working on it)\n"
    "  4  run: no server URL (no --server and none in the --config file)\n"
    "  5  run: the plug-in failed to load or attach (its HRESULT is printed)\n"
    "  6  run --until-idle: the host went idle with files still \"In_Progress\"\n"
    "  7  run: the plug-in left memory blocks or host objects behind (report printed)\n"
    "  8  a file named on the command line cannot be read or is invalid (--config,\n"
    "     --settings, --registry, an import PATH)\n"
    "\n"
    "HRESULTs the host explains:\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace wherewit_host;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "--version" || command == "version") return VersionCommand(argc, argv);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    std::fputs(ResultTable().c_str(), stdout);
    return kExitOk;
  }
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      std::fputs(ResultTable().c_str(), stdout);
      return kExitOk;
    }
  }
  if (command == "run") return RunCommand(argc, argv);
  if (command == "import") return ImportCommand(argc, argv);
  if (command == "status") return StatusCommand(argc, argv);
  if (command == "report") return ReportCommand(argc, argv);
  if (command == "set-place") return SetPlaceCommand(argc, argv);
  if (command == "export") return ExportCommand(argc, argv);
  std::fprintf(stderr, "wherewit-host: error: unknown command \"%s\"\n%s",
               Printable(command).c_str(), kUsage);
  return kExitUsage;
}
