// wherewit-host report: one self-contained HTML page of the media database:
// a world map with one mark per place-cache cell, coloured by the status of
// its photos, a table of the places (with their state, when the place data
// names one) with their photo counts and the photos that failed, with their
// coordinates.
//
// The page loads nothing: the country outlines are projected here and
// written into it as SVG, its style is inline and its Content-Security-Policy
// forbids every fetch. Every text from the database (places, paths) and
// from the outline file is escaped; each is isolated (<bdi>, or the Unicode
// isolates in tooltips), so that a right-to-left name never turns the text
// beside it around, and its embeddings and overrides are shown as '?'.
//
// The page replaces --out whole (a new file beside it, renamed over it). An
// --out that is a file of the media database (library-*, anything below the
// media directory), or an existing file that is no page this command wrote
// (a library, a photo), is refused.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

#include "devhost/app/App.h"
#include "devhost/app/CachePrecision.h"
#include "devhost/app/FileReplacement.h"
#include "devhost/app/PlaceSource.h"
#include "devhost/app/WorldMap.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {
namespace {

// Mark classes, in the order a cell of mixed photos takes its colour: the
// first one the cell has (what needs attention wins over what is done).
enum Kind { kFailed, kInProgress, kWaiting, kOther, kDone, kKinds };
// Turns the rows of the chosen libraries into one HTML page with an SVG map and two tables.
// ReportCommand reads the country outlines first, then gathers the photos of each library into one
// vector and groups those with GPS into cells by library and truncated position. Once the store is
// shut down, it works only from these copies: it adds up totals, appends the page to a single
// string and writes that out. The order of Kind runs through all of this, as it indexes the arrays
// here and the counts, and decides a mark's colour.
const char* const kKindNames[kKinds] = {"Failed", "In_Progress", "waiting", "other", "Done"};
// Indexed by Kind like the arrays around it, so a new kind needs an entry at the same place in all
// three. These texts are for readers; kKindNames goes into the data-status attributes.
const char* const kKindLabels[kKinds] = {"Failed", "In_Progress", "waiting",
                                         "other (placed elsewhere, other status)", "Done"};
const char* const kKindColours[kKinds] = {"#d7301f", "#f29e0c", "#2b7bba", "#8c8c8c", "#1a9641"};

struct Photo {
  int64_t library = 0;
  std::string path;
  double lat = 0, lon = 0;
  bool gps = false;
  Kind kind = kWaiting;
  std::string place;
  std::string state;   // the place data's "state", "" without one
  std::string source;  // where the position came from: photo, gpx, nearby
};

// SQLite returns a null pointer for a NULL column, and building a std::string from that would be
// undefined; NULL therefore reads as an empty string.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* t = sqlite3_column_text(stmt, column);
  return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

// The "state" text of place data (a JSON object), "" without one.
std::string StateOf(const std::string& placeData) {
  if (placeData.empty()) return "";
  cJSON* data = cJSON_ParseWithLength(placeData.data(), placeData.size());
  const cJSON* state = cJSON_GetObjectItemCaseSensitive(data, "state");
  std::string out = cJSON_IsString(state) ? state->valuestring : "";
  cJSON_Delete(data);
  return out;
}

bool ReadPhotos(sqlite3* db, int64_t library, std::vector<Photo>* photos) {
  sqlite3_stmt* stmt = nullptr;
  // A position without a recorded source is the photo's own.
  const std::string sql =
      std::string("SELECT path, lat, long, ifnull(wherewit_status, ''), ifnull(place, ''), ") +
      (HasPositionSource(db) ? "ifnull(position_source, 'photo')" : "'photo'") +
      ", ifnull(place_data, '') FROM files ORDER BY asset_id, id";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Photo p;
    p.library = library;
    p.path = ColumnText(stmt, 0);
    p.gps =
        sqlite3_column_type(stmt, 1) != SQLITE_NULL && sqlite3_column_type(stmt, 2) != SQLITE_NULL;
    p.lat = sqlite3_column_double(stmt, 1);
    p.lon = sqlite3_column_double(stmt, 2);
    const std::string status = ColumnText(stmt, 3);
    p.place = ColumnText(stmt, 4);
    p.source = ColumnText(stmt, 5);
    p.state = StateOf(ColumnText(stmt, 6));
    if (status == "Done")
      p.kind = kDone;
    else if (status == "Failed")
      p.kind = kFailed;
    else if (status == "In_Progress")
      p.kind = kInProgress;
    else if (status.empty() && p.place.empty())
      p.kind = kWaiting;
    else
      p.kind = kOther;
    photos->push_back(std::move(p));
  }
  sqlite3_finalize(stmt);
  return true;
}

// Text for HTML element content and quoted attribute values; invalid UTF-8,
// control bytes and bidirectional embeddings, overrides and isolates become
// '?' first.
std::string Html(const std::string& text) {
  std::string out;
  for (char c : Printable(WithoutDirectionControls(text))) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// format must take exactly one double. The text is cut at 63 characters, which is ample for the
// coordinates and sizes printed here.
std::string Number(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// The photos of one library that share a truncated position, drawn as one mark. counts adds up to
// total, whereas the numbers in places may add up to less, because photos without a place are not
// entered there.
struct Cell {
  int64_t library = 0;
  double lat = 0, lon = 0;
  int64_t counts[kKinds] = {};
  int64_t total = 0;
  std::map<std::string, int64_t> places;
};

const char kStyle[] =
    "body{font:14px/1.4 system-ui,sans-serif;margin:16px 24px;color:#222;background:#fff}"
    "h1{font-size:20px;margin:0 0 4px}h2{font-size:16px;margin:20px 0 6px}"
    ".summary span{margin-right:14px;white-space:nowrap}"
    ".swatch{display:inline-block;width:10px;height:10px;border-radius:50%;margin-right:4px;"
    "vertical-align:baseline}"
    "svg{width:100%;max-width:1100px;height:auto;display:block}"
    ".sphere{fill:#dfeef7;stroke:#9bb;stroke-width:.6}"
    ".country{fill:#f4f1e8;stroke:#a9a493;stroke-width:.35}"
    ".mark circle{stroke:#fff;stroke-width:.8;fill-opacity:.9}"
    ".mark text{font:bold 7px sans-serif;fill:#fff;text-anchor:middle;dominant-baseline:central;"
    "pointer-events:none}"
    "table{border-collapse:collapse;margin-bottom:8px}"
    "th,td{border-bottom:1px solid #ddd;padding:2px 10px;text-align:left;vertical-align:top}"
    "td.count,td.lat,td.long{text-align:right;font-variant-numeric:tabular-nums}"
    "td.place,td.state,td.path{overflow-wrap:anywhere;min-width:8em}"
    "bdi{unicode-bidi:isolate}"
    // A table without rows shows no header; a line says why instead.
    "table:not(:has(td)){display:none}"
    ".none{color:#555;margin:0 0 8px}"
    ".columns{display:flex;flex-wrap:wrap;gap:0 40px}"
    ".columns section{min-width:0;max-width:100%}";

// How every page this command writes begins: an existing --out that begins
// otherwise is not replaced.
const char kPageStart[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'\">\n";

// A text in an element of its own direction.
std::string Isolated(const std::string& text) {
  return "<bdi>" + Html(text) + "</bdi>";
}

// The same for a tooltip (no markup there): FIRST STRONG ISOLATE ... POP
// DIRECTIONAL ISOLATE around the escaped text.
std::string IsolatedText(const std::string& text) {
  // U+2068 and U+2069 in UTF-8, spelled as bytes.
  static const char kFirstStrongIsolate[] = {'\xE2', '\x81', '\xA8', '\0'};
  static const char kPopIsolate[] = {'\xE2', '\x81', '\xA9', '\0'};
  return kFirstStrongIsolate + Html(text) + kPopIsolate;
}

std::string RealDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Whether the page may go to out: not over a file of the media database (a
// library-* file of the media directory, anything below it), and not over a
// file that is no earlier page of this command. A new page beside the
// libraries is fine (resolve writes its page there). *st and *exists tell
// the file found there. Prints the reason when not.
bool UsableOutput(const std::string& out, const std::string& media, struct stat* st, bool* exists) {
  const size_t slash = out.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash ? slash : 1);
  const std::string realDir = RealDirectory(dir);
  if (realDir.empty()) {
    Error("report: %s cannot be written: its directory %s is not there", Printable(out).c_str(),
          Printable(dir).c_str());
    return false;
  }
  const std::string realMedia = RealDirectory(media);
  const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  if (!realMedia.empty() && ((realDir == realMedia && name.compare(0, 8, "library-") == 0) ||
                             realDir.compare(0, realMedia.size() + 1, realMedia + "/") == 0)) {
    Error("report: %s is a file of the media database %s; write the page somewhere else",
          Printable(out).c_str(), Printable(media).c_str());
    return false;
  }
  *exists = ::lstat(out.c_str(), st) == 0;
  if (!*exists) return true;
  std::string start;
  if (S_ISREG(st->st_mode)) {
    const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      char buf[sizeof kPageStart];
      const ssize_t n = ::read(fd, buf, sizeof kPageStart - 1);
      if (n > 0) start.assign(buf, static_cast<size_t>(n));
      ::close(fd);
    }
  }
  if (start == kPageStart) return true;
  const char* what = !S_ISREG(st->st_mode) ? "is no plain file"
                     : start.compare(0, 16, std::string("SQLite format 3\0", 16)) == 0
                         ? "is an SQLite database (a library?)"
                         : "is no page wherewit-host report wrote (a photo, another file)";
  Error("report: %s %s; it is left as it is: give --out a new file or an earlier report",
        Printable(out).c_str(), what);
  return false;
}

// What the command line asks for.
struct ReportOptions {
  std::string media;
  std::string out;
  std::optional<int64_t> only;
  std::string atlas;
  std::string title;
};

// Reads the options; false (after the message) for a bad command line.
bool ReadReportOptions(int argc, char** argv, ReportOptions* options) {
  OptionSpec spec;
  spec.withValue = {"--media", "--out", "--library", "--atlas", "--title"};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("report: %s (see wherewit-host --help)", error.c_str());
    return false;
  }
  const std::string* media = args.Value("--media");
  const std::string* out = args.Value("--out");
  if (!media || !out || out->empty()) {
    Error("report: --media DIR and --out FILE.html are required");
    return false;
  }
  if (!ParseLibraryOption(args, "report", &options->only)) return false;
  options->media = *media;
  options->out = *out;
  options->atlas = args.Value("--atlas") ? *args.Value("--atlas") : WHEREWIT_WORLD_ATLAS;
  options->title = args.Value("--title") ? *args.Value("--title") : "wherewit: " + *media;
  return true;
}

// Reads the country outlines of the atlas file into *countries (its text
// into *topo); false after the message.
bool ReadOutlines(const std::string& atlas, std::string* topo, std::vector<Country>* countries) {
  std::string error;
  if (!ReadWholeFile(atlas, topo, &error)) {
    Error(
        "report: the country outlines cannot be read: %s (run \"npm ci\" in devhost/report, "
        "or give --atlas FILE, a world-atlas countries-*.json)",
        error.c_str());
    return false;
  }
  if (!ReadCountries(*topo, countries, &error)) {
    Error("report: %s: %s", Printable(atlas).c_str(), error.c_str());
    return false;
  }
  return true;
}

using Cells = std::map<std::tuple<int64_t, double, double>, Cell>;

// Reads the photos of the libraries asked for, and puts those with GPS into
// their place-cache cells; false (after the message) when the libraries
// cannot be read.
bool ReadLibraries(const std::string& media, const std::optional<int64_t>& only,
                   std::vector<Photo>* photos, Cells* cells) {
  devhost::mediadb::MediaStore store(media, LogMediaDbLine);
  store.Load();
  std::vector<int64_t> ids;
  if (!SelectLibraries(store, media, "report", only, &ids)) return false;
  if (!only) {
    const std::vector<int64_t> leftOut = LibrariesLeftOut(media, store.LibraryIds());
    if (!leftOut.empty())
      Warn("report: library %lld in %s cannot be opened and is left out of the page%s",
           static_cast<long long>(leftOut.front()), Printable(media).c_str(),
           leftOut.size() > 1 ? ", and others" : "");
  }
  for (int64_t id : ids) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib) continue;
    const size_t first = photos->size();
    if (!ReadPhotos(lib->handle(), id, photos)) continue;
    const int32_t precision = LibraryPrecision(lib->handle());
    for (size_t i = first; i < photos->size(); ++i) {
      const Photo& p = (*photos)[i];
      if (!p.gps) continue;
      const double lat = CacheCoordinate(p.lat, precision);
      const double lon = CacheCoordinate(p.lon, precision);
      Cell& c = (*cells)[{id, lat, lon}];
      c.library = id;
      c.lat = lat;
      c.lon = lon;
      ++c.counts[p.kind];
      ++c.total;
      if (!p.place.empty()) ++c.places[p.place];
    }
  }
  store.Shutdown();
  return true;
}

// The counts the page shows.
struct Totals {
  int64_t byKind[kKinds] = {};
  int64_t withGps = 0;
  std::map<std::string, int64_t> sources;  // positions by where they came from
  // By place and state: one name in two states is two places.
  std::map<std::pair<std::string, std::string>, int64_t> placeCounts;
  std::vector<const Photo*> failed;
};

Totals CountPhotos(const std::vector<Photo>& photos) {
  Totals t;
  for (const Photo& p : photos) {
    // The tables hold every photo, with GPS or not (a place can be set by
    // hand on one without); the map and its counts those with GPS.
    if (!p.place.empty()) ++t.placeCounts[{p.place, p.state}];
    if (p.kind == kFailed) t.failed.push_back(&p);
    if (!p.gps) continue;
    ++t.withGps;
    ++t.byKind[p.kind];
    ++t.sources[p.source];
  }
  return t;
}

// The page's head, its title and the summary lines: counts by status and
// positions by where they came from.
void AppendSummary(const std::string& title, size_t photoCount, size_t cellCount, const Totals& t,
                   std::string* html) {
  *html += kPageStart;
  *html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           IsolatedText(title) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
  *html += "<h1>" + Isolated(title) + "</h1>\n<p class=\"summary\" id=\"summary\">";
  *html += "<span>" + std::to_string(photoCount) + " photos, " + std::to_string(t.withGps) +
           " with GPS in " + std::to_string(cellCount) + " cells:</span>";
  for (int k = kDone; k >= 0; --k) {
    if (k == kOther && t.byKind[k] == 0) continue;
    *html += "<span data-status=\"" + std::string(kKindNames[k]) +
             "\"><i class=\"swatch\" style=\"background:" + kKindColours[k] + "\"></i>" +
             Html(kKindLabels[k]) + " <b class=\"n\">" + std::to_string(t.byKind[k]) +
             "</b></span>";
  }
  *html += "</p>\n";
  // Where the positions came from: the photos' own GPS, a GPS track
  // (import --gpx) or the photos taken around the same time (--from-nearby).
  *html += "<p class=\"summary\" id=\"positions\"><span>Positions:</span>";
  const char* const kSources[][2] = {{kPositionPhoto, "from the photos"},
                                     {kPositionGpx, "from GPS tracks"},
                                     {kPositionNearby, "from photos taken nearby in time"}};
  for (const auto& source : kSources) {
    auto it = t.sources.find(source[0]);
    *html += std::string("<span data-source=\"") + source[0] + "\">" + source[1] +
             " <b class=\"n\">" + std::to_string(it == t.sources.end() ? 0 : it->second) +
             "</b></span>";
  }
  *html += "</p>\n";
}

// The world map: the country outlines and one mark per cell.
void AppendMap(const std::vector<Country>& countries, const Cells& cells, std::string* html) {
  const double height = MapHeight();
  *html += "<svg id=\"map\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
           Number("%.0f", kMapWidth) + " " + Number("%.1f", height) +
           "\" role=\"img\" aria-label=\"world map of the photos\">\n";
  const std::string outline = OutlinePath();
  *html += "<defs><clipPath id=\"globe\"><path d=\"" + outline + "\"/></clipPath></defs>\n";
  *html += "<path class=\"sphere\" d=\"" + outline +
           "\"/>\n<g id=\"countries\" clip-path=\"url(#globe)\">\n";
  for (const Country& c : countries)
    *html +=
        "<path class=\"country\" d=\"" + c.path + "\"><title>" + Html(c.name) + "</title></path>\n";
  *html += "</g>\n<g id=\"marks\">\n";
  // Bigger marks first, so that a small one beside them stays visible.
  std::vector<const Cell*> ordered;
  ordered.reserve(cells.size());
  for (const auto& entry : cells) ordered.push_back(&entry.second);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Cell* a, const Cell* b) { return a->total > b->total; });
  for (const Cell* c : ordered) {
    int kind = kDone;
    for (int k = 0; k < kKinds; ++k)
      if (c->counts[k]) {
        kind = k;
        break;
      }
    const MapPoint at = Project(c->lon, c->lat);
    const double r = 3.2 + 1.6 * std::sqrt(static_cast<double>(c->total - 1));
    // The tooltip, one escaped line each (a place name's own line ends were
    // made '?' by Html), every place isolated.
    std::string title = Html(std::to_string(c->total) + (c->total == 1 ? " photo" : " photos") +
                             " at " + Number("%.4f", c->lat) + ", " + Number("%.4f", c->lon));
    for (int k = 0; k < kKinds; ++k)
      if (c->counts[k])
        title += "&#10;" + std::string(kKindNames[k]) + ": " + std::to_string(c->counts[k]);
    for (const auto& [place, n] : c->places)
      title += "&#10;" + IsolatedText(place) + " (" + std::to_string(n) + ")";
    *html += "<g class=\"mark\" data-status=\"" + std::string(kKindNames[kind]) +
             "\" data-count=\"" + std::to_string(c->total) + "\" data-library=\"" +
             std::to_string(c->library) + "\" data-lat=\"" + Number("%.6f", c->lat) +
             "\" data-long=\"" + Number("%.6f", c->lon) + "\"><circle cx=\"" +
             Number("%.1f", at.x) + "\" cy=\"" + Number("%.1f", at.y) + "\" r=\"" +
             Number("%.1f", r) + "\" fill=\"" + kKindColours[kind] + "\"/>";
    if (c->total > 1)
      *html += "<text x=\"" + Number("%.1f", at.x) + "\" y=\"" + Number("%.1f", at.y) + "\">" +
               std::to_string(c->total) + "</text>";
    *html += "<title>" + title + "</title></g>\n";
  }
  *html += "</g>\n</svg>\n";
}

// The table of places with their photo counts, most photos first; gives the
// number of places.
size_t AppendPlaces(const std::map<std::pair<std::string, std::string>, int64_t>& placeCounts,
                    std::string* html) {
  std::vector<std::pair<std::pair<std::string, std::string>, int64_t>> places(placeCounts.begin(),
                                                                              placeCounts.end());
  std::stable_sort(places.begin(), places.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // The state column only when a place data names one.
  const bool states = std::any_of(places.begin(), places.end(),
                                  [](const auto& p) { return !p.first.second.empty(); });
  *html += "<section><h2>Places (" + std::to_string(places.size()) + ")</h2>\n" +
           (places.empty() ? "<p class=\"none\">No photo has a place yet.</p>\n" : "") +
           "<table id=\"places\"><thead><tr><th>Place</th>" + (states ? "<th>State</th>" : "") +
           "<th>Photos</th></tr></thead><tbody>\n";
  for (const auto& [place, n] : places)
    *html += "<tr><td class=\"place\">" + Isolated(place.first) + "</td>" +
             (states ? "<td class=\"state\">" + Isolated(place.second) + "</td>" : "") +
             "<td class=\"count\">" + std::to_string(n) + "</td></tr>\n";
  *html += "</tbody></table></section>\n";
  return places.size();
}

// The table of the photos that failed, with their coordinates.
void AppendFailed(const std::vector<const Photo*>& failed, std::string* html) {
  *html += "<section><h2>Failed photos (" + std::to_string(failed.size()) + ")</h2>\n" +
           (failed.empty() ? "<p class=\"none\">No photo failed.</p>\n" : "") +
           "<table id=\"failed\"><thead><tr><th>Photo</th><th>Latitude</th>"
           "<th>Longitude</th></tr></thead><tbody>\n";
  for (const Photo* p : failed)
    *html += "<tr><td class=\"path\">" + Isolated(p->path) + "</td><td class=\"lat\">" +
             (p->gps ? Number("%.6f", p->lat) : "-") + "</td><td class=\"long\">" +
             (p->gps ? Number("%.6f", p->lon) : "-") + "</td></tr>\n";
  *html += "</tbody></table></section>\n";
}

// Writes the page beside its final name (a new file, never an existing name
// or a link planted there) and renames it, so that a reader never sees half
// a page and a failed write leaves the earlier page; false after the
// message.
// The flushed page reads back as it was written before it replaces the old one.
bool ReadsBack(const FileReplacement& page, const std::string& html, std::string* why) {
  std::string written;
  if (!ReadWholeFile(page.temp(), &written, why)) return false;
  if (written == html) return true;
  *why = "the written page does not read back as written";
  return false;
}

bool WritePage(const std::string& out, const struct stat* outStat, const std::string& html) {
  FileReplacement page;
  std::string why, note;
  if (!page.Create(out, outStat, 0666, &why) || !page.Write(html.data(), html.size(), &why) ||
      !page.Finish(&why) || !ReadsBack(page, html, &why) || !page.Commit(outStat, &note)) {
    Error("report: %s cannot be written: %s", Printable(out).c_str(),
          Printable(why.empty() ? note : why).c_str());
    return false;
  }
  if (!note.empty()) Warn("report: %s: %s", Printable(out).c_str(), Printable(note).c_str());
  return true;
}

}  // namespace

int ReportCommand(int argc, char** argv) {
  ReportOptions options;
  if (!ReadReportOptions(argc, argv, &options)) return kExitUsage;
  std::string topo;
  std::vector<Country> countries;
  if (!ReadOutlines(options.atlas, &topo, &countries)) return kExitInputFile;
  if (!CheckMediaPath(options.media, false, false)) return kExitMedia;
  struct stat outStat {};
  bool outExists = false;
  if (!UsableOutput(options.out, options.media, &outStat, &outExists)) return kExitInputFile;

  std::vector<Photo> photos;
  Cells cells;
  if (!ReadLibraries(options.media, options.only, &photos, &cells)) return kExitMedia;
  const Totals totals = CountPhotos(photos);

  std::string html;
  html.reserve(topo.size() * 2);
  AppendSummary(options.title, photos.size(), cells.size(), totals, &html);
  AppendMap(countries, cells, &html);
  html += "<div class=\"columns\">\n";
  const size_t places = AppendPlaces(totals.placeCounts, &html);
  AppendFailed(totals.failed, &html);
  html += "</div>\n";
  html += "<p><small>Country outlines: Natural Earth (world-atlas).</small></p>\n</body></html>\n";

  if (!WritePage(options.out, outExists ? &outStat : nullptr, html)) return kExitInputFile;
  std::printf("report %s photos=%zu marks=%zu places=%zu failed=%zu\n",
              Printable(options.out).c_str(), photos.size(), cells.size(), places,
              totals.failed.size());
  return kExitOk;
}

}  // namespace wherewit_host
