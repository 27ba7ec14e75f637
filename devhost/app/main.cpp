// wherewit-host: the development host's program. Imports photos into a media
// library, runs the plug-in on it, shows the result (status, an HTML report),
// takes places set by hand and writes the places into the photos' XMP. `wherewit-host
// --help` lists the commands, their options and the exit codes.
#include <cstdio>
#include <cstring>
#include <string>

#include "devhost/app/App.h"

namespace {

// What --help prints around the commands' parts: the words on the media
// database before them, the exit codes and the HRESULTs after them.
const char kHelpIntro[] =
    "DIR is the media database: a directory of library-<id>.sqlite files (made when\n"
    "missing by run and import).\n";
// The numbers are typed by hand here, while the commands return the kExit constants, so a change
// to one needs the same change in the other. The heading at the end has to stay last: Help prints
// the result table directly after this text.
const char kHelpExitCodes[] =
    "exit codes:\n"
    "  0  success\n"
    "  1  import: some files could not be read (the others were imported);\n"
    "     export: some files could not be written (the others were)\n"
    "  2  bad command line (also a --server URL without the final \"/\" or not\n"
    "     http:// or https://)\n"
    "  3  the media path cannot be used (missing for status, not a directory, not\n"
    "     readable or writable, a library that cannot be opened, another run\n"
    "     working on it)\n"
    "  4  run: no server URL (no --server and none in the --config file)\n"
    "  5  run: the plug-in failed to load or attach (its HRESULT is printed);\n"
    "     --version: it failed to load\n"
    "  6  run --until-idle: the host went idle with files still \"In_Progress\"\n"
    "  7  run: the plug-in left memory blocks or host objects behind (report printed)\n"
    "  8  a file named on the command line cannot be read or is invalid (--config,\n"
    "     --settings, --registry, an import PATH, a set-place PATH not in the\n"
    "     library, report's --atlas or --out)\n"
    "  9  resolve: the places service could not be started (Node.js or its npm\n"
    "     packages missing: the message says which command installs them) or\n"
    "     ended during the run\n"
    "  10 resolve: stopped by SIGINT or SIGTERM before the end\n"
    "\n"
    "HRESULTs the host explains:\n";

// Declared ahead because the two need each other: the table below holds the address of Help, and
// Help walks the table to collect the commands' texts. The other run functions come from the
// wherewit_host namespace, through App.h.
int Help(int argc, char** argv);

// Every command, in the order the usage and the help list them: the names
// the command line gives (the first is the one the usage shows), its usage
// lines, its part of the help (none for --help itself), the function that
// runs it, and whether it is answered as the first word before a --help
// among the arguments is looked for (--version, --help). A new command is
// one row here: usage, help and dispatch all read this table.
struct Command {
  // A row with fewer spellings leaves the remaining entries null, which Names skips. The --help
  // row fills all three, so a fourth spelling needs a larger array. For the lookup the spellings
  // are equal; their order matters to the reader of the table only.
  const char* names[3];
  // Usage joins these texts with nothing between them, so each one brings its own indentation and
  // ends with a newline. A missing newline would run the next command's usage into the same line.
  const char* usage;
  // Null leaves the command out of the detailed part of the help, though its usage line is still
  // printed. A text that is given must end with a newline: Help puts one newline before each part,
  // and together they make the blank line between two commands.
  const char* help;
  // Gets the arguments of main unchanged, with the command word still at index 1, so a command's
  // own options begin at index 2, where StatusCommand starts its parsing. What it returns becomes
  // the exit code of the process.
  int (*run)(int argc, char** argv);
  // Decides which of the two passes in main can run the row. With true the command wins over a
  // --help further on: "--version --help" prints the version. With false a --help among the
  // arguments wins: "run --help" prints the help and loads no plug-in.
  bool first;
};
// Within a pass the first row that has the word is taken, so no spelling may appear in two rows.
// The usage and help texts are plain literals that nothing compares with the options a command
// accepts. A new option therefore has to be added in both places: the status row, for instance,
// names --media, --library, --json and --counts, the same four that StatusCommand puts in its
// OptionSpec.
const Command kCommands[] = {
    {{"resolve"},
     "  wherewit-host resolve [--media DIR] [--server URL --settings FILE] [--export]\n"
     "                        [--report FILE.html] [--locale xx-YY] [--retry-failed]\n"
     "                        [--quiet] [--service-dir DIR] [--plugin PATH] PATH...\n",
     "resolve  your photos in one command: imports PATH (as import does) into DIR\n"
     "         (default $XDG_DATA_HOME/wherewit, else ~/.local/share/wherewit), starts\n"
     "         the local places service on a free loopback port with signing keys of\n"
     "         its own (made once: DIR/.wherewit-host/places-settings.ini, mode 600;\n"
     "         its log: DIR/.wherewit-host/places-service.log), runs the plug-in until\n"
     "         idle with the progress line, stops the service, prints the summary\n"
     "         line and the counts, writes the report page (DIR/report.html, or\n"
     "         --report FILE.html) and prints its path. A second resolve asks the\n"
     "         service only for what is new; with nothing new no service is started.\n"
     "         The service is found in --service-dir DIR, else\n"
     "         $WHEREWIT_PLACES_SERVICE_DIR, else the places-service directory the\n"
     "         build was configured with; Node.js is \"node\" on PATH or $WHEREWIT_NODE.\n"
     "         No service outlives resolve: it is stopped at the end, at Ctrl-C or\n"
     "         SIGTERM, and when wherewit-host is killed; a service that ends during\n"
     "         the run stops the run. Files not resolved then are taken up by the next\n"
     "         resolve. Its exit code is that of the step that failed (import, run,\n"
     "         report, export, below), or 9 or 10.\n"
     "  --server URL --settings FILE  use this running service and its settings file\n"
     "                     instead of starting one\n"
     "  --export           then write the places into sidecars, as export does\n"
     "  --locale, --retry-failed, --quiet, --plugin, --time-scale, --debug-level\n"
     "                     as for run\n",
     wherewit_host::ResolveCommand,
     false},
    {{"run"},
     "  wherewit-host run --media DIR [--server URL] [--settings FILE] [--locale xx-YY]\n"
     "                    [--debug-level N] [--config FILE] [--time-scale F]\n"
     "                    [--until-idle] [--retry-failed] [--quiet] [--plugin PATH]\n"
     "                    [--registry FILE.reg] [--commit-window MS]\n"
     "                    [--commit-callbacks N]\n",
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
     "  --commit-window MS group commit: the database writes of the callbacks that\n"
     "                     end within MS milliseconds (default 100, at most 1000) are\n"
     "                     committed together; 0 commits each callback's writes on\n"
     "                     their own. A crash (kill -9, power) loses at most the\n"
     "                     writes not yet committed: their files stay \"In_Progress\"\n"
     "                     or without status and the next start takes them up.\n"
     "                     SIGINT and SIGTERM commit everything before the end.\n"
     "  --commit-callbacks N  commit a group after N callbacks at the latest\n"
     "                     (default 1000)\n"
     "  --until-idle       stop once no file is \"In_Progress\" and nothing is pending\n"
     "  --retry-failed     first give every file marked \"Failed\" (coordinates, no\n"
     "                     place) its \"no status\" back, so that it is resolved again;\n"
     "                     a run does not take up a \"Failed\" file by itself (files\n"
     "                     fail after HTTP 401, keys that are not the service's, or\n"
     "                     HTTP 404, a wrong --server)\n"
     "  --quiet            no progress or information lines\n"
     "  --plugin PATH      the plug-in library to load\n",
     wherewit_host::RunCommand,
     false},
    {{"import"},
     "  wherewit-host import --media DIR [--library N] [--quiet] [--reset-manual]\n"
     "                       [--gpx TRACK.gpx]... [--camera-offset +HH:MM]\n"
     "                       [--camera-drift SECONDS] [--gpx-max-gap MINUTES]\n"
     "                       [--from-nearby MINUTES] PATH...\n",
     "import   reads the GPS position and the creation date (EXIF) of the photos in\n"
     "         PATH (directories are walked recursively) into library N (default 1).\n"
     "         Photos without a usable GPS position are imported without coordinates,\n"
     "         so they are never resolved. A path already in the library is passed\n"
     "         over unless its GPS position changed (edited in another program,\n"
     "         added or removed): then its new coordinates are written and its place,\n"
     "         place data and status cleared, so that the next run resolves it again.\n"
     "         A place set by hand (set-place) stays, with the new coordinates;\n"
     "         --reset-manual clears it as well. New files get the next free asset\n"
     "         ids. Prints a line\n"
     "           import imported=N gps=N no_gps=N bad_gps=N already=N unreadable=N\n"
     "                  moved=N kept_manual=N\n"
     "         (moved: files already there whose position changed; kept_manual: of\n"
     "         those, places set by hand that were kept; gpx, nearby: positions\n"
     "         found below). The library records where each position came from\n"
     "         (files.position_source: photo, gpx or nearby).\n"
     "  --gpx TRACK.gpx    (repeatable) GPX 1.0 or 1.1 tracks, as phones and GPS\n"
     "                     loggers record them: a photo without a GPS position of\n"
     "                     its own gets the track's position at the moment it was\n"
     "                     taken, interpolated between the two track points around\n"
     "                     it; none when they are more than --gpx-max-gap apart or\n"
     "                     the moment lies outside every track. A track that is not\n"
     "                     well-formed GPX is refused with its file and line, and\n"
     "                     nothing is imported (exit code 8).\n"
     "  --camera-offset +HH:MM  the camera clock's UTC offset. EXIF times are the\n"
     "                     camera's local clock and tracks record UTC; a photo's own\n"
     "                     OffsetTimeOriginal wins. Without either the photo's time\n"
     "                     is taken as UTC (and import says so).\n"
     "  --camera-drift SECONDS  how far the camera's clock was ahead (negative:\n"
     "                     behind); taken off every photo's time\n"
     "  --gpx-max-gap MINUTES  the largest gap between two track points that is\n"
     "                     bridged (default 5)\n"
     "  --from-nearby MINUTES  a photo still without a position, taken within\n"
     "                     MINUTES of photos of the same camera (make and model)\n"
     "                     among those imported that have one (their own or a\n"
     "                     track's), gets the position between the nearest earlier\n"
     "                     and later one, or the nearer one's when only one side\n"
     "                     has one; never from another camera. Off by default.\n"
     "         A position found from a track or nearby photos stays through later\n"
     "         imports; it goes into the library only, and into the photo only with\n"
     "         export --write-gps.\n",
     wherewit_host::ImportCommand,
     false},
    {{"status"},
     "  wherewit-host status --media DIR [--library N] [--json] [--counts]\n",
     "status   counts by status and every file with its place, as a table, or with\n"
     "         --json as one JSON document; --counts leaves out the files. A place\n"
     "         set by hand shows as \"hand-set\" (JSON: place_source \"manual\"),\n"
     "         and every position where it came from (photo, gpx, nearby).\n",
     wherewit_host::StatusCommand,
     false},
    {{"set-place"},
     "  wherewit-host set-place --media DIR [--library N] [--city C] [--state S]\n"
     "                          [--country C] [--country-code CC] PATH \"Place\"\n"
     "  wherewit-host set-place --media DIR [--library N] --clear PATH\n",
     "set-place  gives the photo PATH (as imported) the place \"Place\" by hand in\n"
     "         every library that holds it (or library N): status \"Done\" and\n"
     "         files.place_source \"manual\". The plug-in only takes files without a\n"
     "         place, and the media database never lets a write of the plug-in\n"
     "         change a file set by hand, so a run never replaces it, also one that\n"
     "         had asked for it already. --city, --state, --country and\n"
     "         --country-code become its place data (what export writes). Texts\n"
     "         with control or format characters (bidirectional overrides and\n"
     "         marks, zero-width spaces, U+FFFE) are refused (exit code 2). --clear\n"
     "         removes the place, so that the next run resolves the photo. A photo\n"
     "         a running run is resolving (\"In_Progress\") is refused (exit code 3).\n",
     wherewit_host::SetPlaceCommand,
     false},
    {{"export"},
     "  wherewit-host export --media DIR [--library N] [--sidecar | --in-place]\n"
     "                       [--sidecar-name full|base] [--write-gps] [--quiet]\n",
     "export   writes the place of every photo that has one into XMP as photo\n"
     "         managers read it: photoshop:City, photoshop:Country and, when the\n"
     "         place data has them, photoshop:State and Iptc4xmpCore:CountryCode\n"
     "         (from the place data, or the place \"City, Country\" split at its\n"
     "         last comma). --sidecar (the default) writes PHOTO.EXT.xmp beside the\n"
     "         photo; --in-place writes into the photo's own metadata (never its\n"
     "         image data). Files already up to date are not written again; photos\n"
     "         without a place are left alone.\n"
     "         A file is replaced whole or not at all: the new one is written beside\n"
     "         it (hidden, .NAME.wherewit-XXXXXX, its mode and owner), flushed to\n"
     "         disk and read back (the new place, every other XMP property, EXIF and\n"
     "         IPTC entry it had) before it is renamed over it; a failed step (a full\n"
     "         disk) leaves the old file, and a killed export leaves the old file\n"
     "         and a hidden one that the next export removes. Other tools'\n"
     "         properties (ratings, keywords, edit history) are kept. Left as they\n"
     "         are, named and counted failed (exit code 1): a place with text XMP\n"
     "         cannot carry (control characters, tab, line breaks, U+FFFE, U+FFFF,\n"
     "         invalid UTF-8: give it a place with set-place), a file whose XMP does\n"
     "         not parse, a sidecar that is no plain file or no XMP, a photo whose\n"
     "         GPS position is not the library's (moved since the import: import\n"
     "         it again), and with --in-place a photo without write permission\n"
     "         (also for root) or one you may not write.\n"
     "  --sidecar-name base  name the sidecar PHOTO.xmp (what several raw\n"
     "                     converters read) instead of PHOTO.EXT.xmp (full, the\n"
     "                     default); a photo whose PHOTO.xmp another image file of\n"
     "                     the same name stem in its directory would share (a.jpg\n"
     "                     beside a.cr2) is refused and named\n"
     "  --write-gps        also write the library's position into the photo's EXIF\n"
     "                     (GPS tags, WGS-84) when it came from a GPX track or nearby\n"
     "                     photos (import --gpx, --from-nearby), only into photos\n"
     "                     that have no GPS tags at all, replaced whole as above\n"
     "         Prints\n"
     "           export written=N unchanged=N failed=N no_place=N gps_written=N\n",
     wherewit_host::ExportCommand,
     false},
    {{"refresh"},
     "  wherewit-host refresh --media DIR --data-version V [--library N] [--dry-run]\n"
     "                        [--quiet]\n",
     "refresh  gives every place the plug-in found under another data version of\n"
     "         the places service than V back to \"no place\", and removes the\n"
     "         cached places of other versions, so that the next run asks the\n"
     "         service once per cache cell, not once per photo. V is the service's\n"
     "         current data version, the second line of\n"
     "           node places-service/src/cli.js --version   (data_version V)\n"
     "         A place without a data version counts as older. Places set by hand\n"
     "         and places another program wrote stay; no photo or sidecar is\n"
     "         touched. --dry-run only counts. Prints\n"
     "           refresh photos=N cells=N cache_rows=N kept_manual=N dry_run=0|1\n",
     wherewit_host::RefreshCommand,
     false},
    {{"cache-precision"},
     "  wherewit-host cache-precision --media DIR [--library N] [DIGITS]\n",
     "cache-precision  shows, or sets to DIGITS (1 to 7), the decimal digits of the\n"
     "         coordinates that the plug-in keeps for its place cache (the\n"
     "         library's cloud_user setting; default 4). One cache cell costs one\n"
     "         request: 4 digits are cells of about 11 m, 3 about 110 m, 2 about\n"
     "         1 km. Fewer digits send fewer requests, but every photo of a\n"
     "         coarser cell gets the place of the first one asked for. Places found\n"
     "         already stay; the cached places of the old cells no longer answer.\n",
     wherewit_host::CachePrecisionCommand,
     false},
    {{"report"},
     "  wherewit-host report --media DIR --out FILE.html [--library N] [--title T]\n"
     "                       [--atlas FILE]\n",
     "report   writes one self-contained HTML page (no script, nothing loaded from\n"
     "         the net): a world map with the country outlines (Natural Earth,\n"
     "         --atlas FILE or the world-atlas package installed by \"npm ci\" in\n"
     "         devhost/report), one mark per place-cache cell of the photos with GPS,\n"
     "         with its count and the colour of its status (Failed over In_Progress\n"
     "         over waiting over Done when a cell has several), the positions by\n"
     "         where they came from (photo, gpx, nearby), the places (and their\n"
     "         states) with their photo counts and the failed photos with their\n"
     "         coordinates. Every name is isolated (a right-to-left name never turns\n"
     "         its neighbours around; overrides show as '?') and long ones wrap.\n"
     "         The page replaces FILE whole; refused (exit code 8): a FILE of the\n"
     "         media database (DIR/library-*, anything below DIR) and an existing\n"
     "         FILE that is no earlier report (a library, a photo, any other\n"
     "         file, a link).\n",
     wherewit_host::ReportCommand,
     false},
    {{"--version", "version"},
     "  wherewit-host --version [--plugin PATH]\n",
     "--version  prints \"wherewit-host VERSION\" and the version the plug-in\n"
     "         (default the built libwherewit.so, or --plugin PATH) reports, its\n"
     "         packed fields major.minor.release.build (the major field is 4 bits\n"
     "         wide) and the number itself.\n",
     wherewit_host::VersionCommand,
     true},
    {{"--help", "-h", "help"}, "  wherewit-host --help\n", nullptr, Help, true},
};

// Compares whole words, with upper and lower case distinct: "version" finds the --version row, but
// "Version" or "stat" finds none. There are no abbreviations, so adding a command cannot change
// what an existing word means.
bool Names(const Command& c, const std::string& word) {
  // Goes over all three entries, the null ones of a short row included.
  for (const char* name : c.names) {
    // The null test has to come first, because comparing a std::string with a null pointer is
    // undefined.
    if (name != nullptr && word == name) return true;
  }
  return false;
}

// Built anew from the table at each call, for three uses: a start without arguments, an unknown
// command, and the head of the help. The first two send it to standard error, the help to standard
// output.
std::string Usage() {
  std::string text = "usage:\n";
  // The rows are taken in table order, and --help is among them, as its usage text is set although
  // its help text is null.
  for (const Command& c : kCommands) text += c.usage;
  return text;
}

// The arguments are ignored, so "run --help" prints the help of all commands and not just that of
// run. They are in the signature because the table stores this function with the same pointer type
// as the others.
int Help(int /*argc*/, char** /*argv*/) {
  // Usage ends with a newline, so the one added here makes the blank line before the words on DIR.
  std::string text = Usage() + "\n" + kHelpIntro;
  for (const Command& c : kCommands) {
    // A null help text must be skipped, since appending a null pointer to a string is undefined.
    // The newline is made a std::string first because two character pointers cannot be added.
    if (c.help != nullptr) text += std::string("\n") + c.help;
  }
  text += std::string("\n") + kHelpExitCodes;
  // Help that was asked for is the result of the command, so it goes to standard output, where it
  // can be piped into a pager. Both writes go to the same stream, which keeps the table behind its
  // heading.
  std::fputs(text.c_str(), stdout);
  std::fputs(wherewit_host::ResultTable().c_str(), stdout);
  // Success also when the help was asked for in the middle of another command line: "export
  // --help" exits with 0 and exports nothing.
  return wherewit_host::kExitOk;
}

}  // namespace

// Looks at the command line in three steps: the rows marked first, then a --help or -h anywhere
// behind the command word, then the remaining rows. For "status --media DIR --help" the first step
// finds nothing, the second prints the help, and StatusCommand is not reached. Moving the second
// step to the end would start the command before its help was seen.
int main(int argc, char** argv) {
  using namespace wherewit_host;
  // Has to come before argv[1] is read: with no arguments that entry is null, and a std::string
  // cannot be made from a null pointer.
  if (argc < 2) {
    std::fputs(Usage().c_str(), stderr);
    // A start without a command counts as a bad command line, unlike --help, which prints the same
    // usage lines but succeeds.
    return kExitUsage;
  }
  const std::string command = argv[1];
  // First pass: --version and --help with their other spellings. Because the word is matched here,
  // "-h" and "help" as the command word are answered before the scan below.
  for (const Command& c : kCommands) {
    if (c.first && Names(c, command)) return c.run(argc, argv);
  }
  // Begins at 2, as the command word itself was tried above. The scan does not know which options
  // take a value, so a --help or -h standing as a value or as a photo's name also prints the help;
  // a file named -h can be given as ./-h. The bare word "help" is not looked for here: "import
  // help" takes it as a path.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // This comes before the command word is checked, so an unknown command followed by --help
      // also gets the help and exit code 0, not the error below.
      return Help(argc, argv);
    }
  }
  // Second pass: the commands that do the work. Just one of them runs in a process, and main adds
  // nothing after it, so each command has to finish its own output and release what it opened
  // before it returns.
  for (const Command& c : kCommands) {
    // The test on first makes this the complement of the first pass, so that every row belongs to
    // exactly one of the two.
    if (!c.first && Names(c, command)) return c.run(argc, argv);
  }
  // The word comes from the user and may hold bytes that steer a terminal, so Printable replaces
  // them: an escape character before "[2J" shows as "?[2J". The usage is passed as an argument and
  // not as the format, so a percent sign in a command's text would print as it is.
  std::fprintf(stderr, "wherewit-host: error: unknown command \"%s\"\n%s",
               Printable(command).c_str(), Usage().c_str());
  // The same code as for a start without a command: a script can tell a mistyped command from one
  // that ran and failed on its files.
  return kExitUsage;
}
