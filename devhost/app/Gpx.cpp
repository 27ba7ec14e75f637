// GPX tracks read with expat, and the position at a moment.
#include "devhost/app/Gpx.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "devhost/app/CameraClock.h"

namespace wherewit_host {
namespace {

// Element names as expat gives them with namespace processing: the
// namespace and the local name, one space apart.
const char kGpx10[] = "http://www.topografix.com/GPX/1/0";
const char kGpx11[] = "http://www.topografix.com/GPX/1/1";

// The local name of an element of either GPX namespace, or "" for anything
// else.
std::string GpxName(const char* name, bool* gpx) {
  const char* space = std::strchr(name, ' ');
  *gpx = false;
  // A name without a space is in no namespace at all, so even a root written as plain gpx is
  // refused when it lacks its xmlns.
  if (!space) return std::string();
  const std::string ns(name, space);
  *gpx = ns == kGpx10 || ns == kGpx11;
  return *gpx ? std::string(space + 1) : std::string();
}

// Leaves value untouched on failure. text is null when the attribute is missing. strtod also reads
// "nan" and "inf", so the finite check has to refuse them; the limit itself is allowed, so 90
// passes as a latitude and 90.5 does not.
bool ParseCoordinate(const char* text, double limit, double* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || !std::isfinite(v) || std::fabs(v) > limit) return false;
  *value = v;
  return true;
}

// The state of one parse, handed to the three handlers as expat's user data. Points gather in
// segment, and EndSegment moves them to segments, which LoadText takes over once the parse has
// succeeded.
struct Reader {
  XML_Parser parser = nullptr;
  std::string name;  // for messages
  std::string error;
  bool sawRoot = false;
  int depth = 0;
  bool inSegment = false;
  bool inPoint = false;
  bool inTime = false;
  bool pointHasTime = false;
  std::string timeText;
  TrackPoint point;
  std::vector<TrackPoint> segment;
  std::vector<std::vector<TrackPoint>> segments;

  // Keeps the first failure only, since handlers can still be called after the stop. Stopping
  // makes XML_Parse return an error, which ends the loop in LoadText.
  void Fail(const std::string& what) {
    if (!error.empty()) return;
    error = name + ":" + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " + what;
    XML_StopParser(parser, XML_FALSE);
  }
  // Never stores an empty segment: PositionAt calls front() and back() without checking. The
  // clear() puts the moved-from vector back into a known state.
  void EndSegment() {
    if (!segment.empty()) segments.push_back(std::move(segment));
    segment.clear();
  }
};

void XMLCALL Start(void* data, const XML_Char* element, const XML_Char** attributes) {
  Reader& r = *static_cast<Reader*>(data);
  bool gpx = false;
  const std::string local = GpxName(element, &gpx);
  // Counted for foreign elements too, before they are skipped, because End lowers it for each one;
  // the root is the element that brings it to 1.
  ++r.depth;
  if (r.depth == 1) {
    if (local != "gpx") {
      r.Fail(std::string("not a GPX file (its root element is \"") + element +
             "\", not gpx of the GPX 1.0 or 1.1 namespace)");
      return;
    }
    r.sawRoot = true;
    return;
  }
  if (!gpx) return;
  // Closes whatever a segment still open has gathered, so points of two segments are never joined.
  if (local == "trkseg") {
    r.EndSegment();
    r.inSegment = true;
  } else if (local == "trkpt" && r.inSegment && !r.inPoint) {
    r.inPoint = true;
    // point is reused, so its utc still holds the previous point's time until this one's is read;
    // the flag keeps that old time from being stored.
    r.pointHasTime = false;
    const char* lat = nullptr;
    const char* lon = nullptr;
    // expat gives names and values in turn, ended by a null name.
    for (int i = 0; attributes[i]; i += 2) {
      if (std::strcmp(attributes[i], "lat") == 0) lat = attributes[i + 1];
      if (std::strcmp(attributes[i], "lon") == 0) lon = attributes[i + 1];
    }
    if (!ParseCoordinate(lat, 90.0, &r.point.lat) || !ParseCoordinate(lon, 180.0, &r.point.lon))
      r.Fail("a trkpt without a usable lat and lon (degrees, -90..90 and -180..180)");
  } else if (local == "time" && r.inPoint) {
    r.inTime = true;
    r.timeText.clear();
  }
}

void XMLCALL End(void* data, const XML_Char* element) {
  Reader& r = *static_cast<Reader*>(data);
  bool gpx = false;
  const std::string local = GpxName(element, &gpx);
  --r.depth;
  if (!gpx) return;
  if (local == "time" && r.inTime) {
    r.inTime = false;
    std::string text = r.timeText;
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (!ParseIsoTime(text, &r.point.utc)) {
      r.Fail("a trkpt time that is not a date and time (\"" + text.substr(0, 40) +
             "\"; expected like 2024-05-01T10:00:00Z)");
      return;
    }
    r.pointHasTime = true;
  } else if (local == "trkpt" && r.inPoint) {
    r.inPoint = false;
    // A point without a time can't be placed on the track and is dropped without an error.
    if (r.pointHasTime) r.segment.push_back(r.point);
  } else if (local == "trkseg") {
    r.inSegment = false;
    r.EndSegment();
  }
}

// expat may hand over one text in several pieces, so they are appended and parsed only at the end
// tag. The size check stops a huge time element from growing the buffer without end.
void XMLCALL Characters(void* data, const XML_Char* text, int length) {
  Reader& r = *static_cast<Reader*>(data);
  if (r.inTime && r.timeText.size() < 200) r.timeText.append(text, static_cast<size_t>(length));
}

}  // namespace

// The date and time must fill exactly 19 characters, as 2024-05-01T10:00:00 does;
// 2024-5-1T10:00:00 ends at 17 and is refused. A fraction and a zone may follow. utc is set only
// on success.
bool ParseIsoTime(const std::string& text, double* utc) {
  int y, mo, d, h, mi, s, used = 0;
  // NOLINTNEXTLINE(cert-err34-c): the field widths keep every number in range
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
          6 ||
      used != 19)
    return false;
  int64_t clock = 0;
  if (!ClockSeconds(y, mo, d, h, mi, s, &clock)) return false;
  double fraction = 0;
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    double scale = 0.1;
    ++at;
    const size_t digits = at;
    // For ".25" this adds 2 * 0.1 and 5 * 0.01.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == digits) return false;
  }
  int zone = 0;
  const std::string rest = text.substr(at);
  // A time with no zone is taken as UTC. An offset is subtracted below: 10:00:00 with an offset of
  // 7200 seconds is 08:00:00 UTC.
  if (!(rest == "Z" || rest.empty()) && !ParseUtcOffset(rest, &zone)) return false;
  *utc = static_cast<double>(clock) - zone + fraction;
  return true;
}

// Adds to the segments already held, and only after every check has passed, so a failed load
// leaves the earlier tracks unchanged.
bool GpxTracks::LoadText(const std::string& text, const std::string& name, std::string* error) {
  // The space is the separator GpxName splits at; the two must agree.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, ' '),
                                                                 XML_ParserFree);
  if (!parser) {
    *error = name + ": out of memory";
    return false;
  }
  Reader r;
  r.parser = parser.get();
  r.name = name;
  XML_SetUserData(parser.get(), &r);
  XML_SetElementHandler(parser.get(), Start, End);
  XML_SetCharacterDataHandler(parser.get(), Characters);
  // In slices, so that a large track is not one int-sized call.
  const size_t kSlice = 1 << 20;
  size_t at = 0;
  bool ok = true;
  // Runs at least once, so an empty text still gets its final call and expat can report it. A text
  // of 2.5 MiB goes in three calls, with only the third marked last.
  do {
    const size_t n = std::min(kSlice, text.size() - at);
    const bool last = at + n == text.size();
    if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(n), last ? 1 : 0) !=
        XML_STATUS_OK) {
      ok = false;
      break;
    }
    at += n;
  } while (at < text.size());
  // The handlers' own message goes first: after Fail, expat would only say that parsing was
  // aborted.
  if (!ok || !r.error.empty()) {
    *error = !r.error.empty()
                 ? r.error
                 : name + ":" + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                       XML_ErrorString(XML_GetErrorCode(parser.get())) + " (not well-formed XML)";
    return false;
  }
  if (!r.sawRoot) {
    *error = name + ":1: empty file, not GPX";
    return false;
  }
  if (r.segments.empty()) {
    *error = name + ": holds no track point with a time (<trkpt> with <time> in <trkseg>)";
    return false;
  }
  for (std::vector<TrackPoint>& segment : r.segments) {
    // PositionAt searches by bisection and needs ascending times. Points with equal times keep
    // their file order.
    std::stable_sort(segment.begin(), segment.end(),
                     [](const TrackPoint& a, const TrackPoint& b) { return a.utc < b.utc; });
    segments_.push_back(std::move(segment));
  }
  return true;
}

bool GpxTracks::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": cannot be read";
    return false;
  }
  return LoadText(text, path, error);
}

void GpxTracks::Add(GpxTracks&& other) {
  for (auto& s : other.segments_) segments_.push_back(std::move(s));
  other.segments_.clear();
}

size_t GpxTracks::points() const {
  size_t n = 0;
  for (const auto& s : segments_) n += s.size();
  return n;
}

// Linear in degrees, taking the short way across the 180th meridian. From 179 to -179, dlon is
// -358 and becomes 2; at f = 0.75 the longitude is 180.5, which wraps to -179.5.
Position Between(const Position& a, const Position& b, double f) {
  double dlon = b.lon - a.lon;
  if (dlon > 180) dlon -= 360;
  if (dlon < -180) dlon += 360;
  double lon = a.lon + f * dlon;
  if (lon > 180) lon -= 360;
  if (lon < -180) lon += 360;
  return Position{a.lat + f * (b.lat - a.lat), lon};
}

// Gives nothing for a moment outside every segment or in too wide a gap. Where segments overlap,
// the narrowest gap around the moment wins, and the earlier segment on a tie.
std::optional<Position> GpxTracks::PositionAt(double utc, double maxGapSeconds) const {
  std::optional<Position> best;
  double bestGap = 0;
  for (const std::vector<TrackPoint>& s : segments_) {
    if (utc < s.front().utc || utc > s.back().utc) continue;
    auto after = std::lower_bound(s.begin(), s.end(), utc,
                                  [](const TrackPoint& p, double t) { return p.utc < t; });
    // An exact hit returns at once, whatever the gap limit or an earlier candidate.
    if (after->utc == utc) return Position{after->lat, after->lon};
    const TrackPoint& b = *after;
    // after is not the first point here, since utc is neither before nor equal to the front. So a
    // exists, a.utc < utc < b.utc, and the division by gap is never by zero.
    const TrackPoint& a = *(after - 1);
    const double gap = b.utc - a.utc;
    if (gap > maxGapSeconds || (best && gap >= bestGap)) continue;
    best = Between(Position{a.lat, a.lon}, Position{b.lat, b.lon}, (utc - a.utc) / gap);
    bestGap = gap;
  }
  return best;
}

}  // namespace wherewit_host
