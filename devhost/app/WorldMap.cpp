// Country outlines from TopoJSON, projected with the Natural Earth
// projection (Šavrič, Jenny, Patterson, Petrovič, Hurni 2011: polynomials in
// the latitude, a pseudo-cylindrical map with rounded corners).
#include "devhost/app/WorldMap.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wherewit_host {
namespace {

// Turns TopoJSON text into SVG path data for a world map. ReadCountries parses the document and
// has DecodeArcs expand the shared arcs into degrees first, because the geometries name arcs only
// by index. AppendPolygon and AppendRing then join those arcs into rings, make their longitudes
// continuous and send the points through Project. Raw, Scale and HalfHeight supply the projection
// for both the countries and the outline, so the two fit together. No state is kept between calls.
constexpr double kPi = 3.14159265358979323846;

// Unscaled projection of (lambda, phi) in radians; y grows northwards.
MapPoint Raw(double lambda, double phi) {
  const double phi2 = phi * phi;
  const double phi4 = phi2 * phi2;
  MapPoint p;
  p.x = lambda * (0.8707 - 0.131979 * phi2 +
                  phi4 * (-0.013791 + phi4 * (0.003971 * phi2 - 0.001529 * phi4)));
  p.y =
      phi * (1.007226 + phi2 * (0.015085 + phi4 * (-0.044475 + 0.028874 * phi2 - 0.005916 * phi4)));
  return p;
}

double Scale() {
  return kMapWidth / (2.0 * Raw(kPi, 0).x);
}

// Distance from the equator to a pole, about 260, so the whole map is about 520 high.
double HalfHeight() {
  return Raw(0, kPi / 2).y * Scale();
}

void AppendPoint(std::string* out, char command, const MapPoint& p) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%.1f,%.1f", command, p.x, p.y);
  *out += buf;
}

// One arc of the topology as longitude/latitude pairs (decoded from its
// quantized, delta-encoded positions when the topology has a transform).
using Ring = std::vector<std::pair<double, double>>;

bool DecodeArcs(const cJSON* topology, std::vector<Ring>* arcs) {
  double sx = 1, sy = 1, tx = 0, ty = 0;
  const bool quantized = cJSON_IsObject(cJSON_GetObjectItem(topology, "transform"));
  if (quantized) {
    const cJSON* t = cJSON_GetObjectItem(topology, "transform");
    const cJSON* scale = cJSON_GetObjectItem(t, "scale");
    const cJSON* translate = cJSON_GetObjectItem(t, "translate");
    // cJSON gives size 0 for a missing item, so this test also covers an absent scale or translate
    // and protects the reads below.
    if (cJSON_GetArraySize(scale) != 2 || cJSON_GetArraySize(translate) != 2) return false;
    sx = cJSON_GetArrayItem(scale, 0)->valuedouble;
    sy = cJSON_GetArrayItem(scale, 1)->valuedouble;
    tx = cJSON_GetArrayItem(translate, 0)->valuedouble;
    ty = cJSON_GetArrayItem(translate, 1)->valuedouble;
  }
  const cJSON* list = cJSON_GetObjectItem(topology, "arcs");
  if (!cJSON_IsArray(list)) return false;
  const cJSON* arc = nullptr;
  cJSON_ArrayForEach(arc, list) {
    if (!cJSON_IsArray(arc)) return false;
    Ring ring;
    // The deltas start afresh in each arc, so the running position must be reset here.
    double x = 0, y = 0;
    const cJSON* position = nullptr;
    cJSON_ArrayForEach(position, arc) {
      const cJSON* px = cJSON_GetArrayItem(position, 0);
      const cJSON* py = cJSON_GetArrayItem(position, 1);
      if (!cJSON_IsNumber(px) || !cJSON_IsNumber(py)) return false;
      if (quantized) {
        // The sum is kept in quantized units and scaled only for output. With scale 0.01 and
        // translate -180, the x values 100 and 5 give -179 and then -178.95.
        x += px->valuedouble;
        y += py->valuedouble;
        ring.emplace_back(x * sx + tx, y * sy + ty);
      } else {
        ring.emplace_back(px->valuedouble, py->valuedouble);
      }
    }
    arcs->push_back(std::move(ring));
  }
  return true;
}

// Appends one ring (a list of arc indexes; ~i is arc i backwards) as a
// closed subpath.
bool AppendRing(const cJSON* indexes, const std::vector<Ring>& arcs, std::string* path) {
  Ring points;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, indexes) {
    if (!cJSON_IsNumber(item)) return false;
    const int index = item->valueint;
    const bool backwards = index < 0;
    // Index -1 is arc 0 backwards and -3 is arc 2 backwards. A plain minus sign could not express
    // arc 0 reversed.
    const size_t arc = static_cast<size_t>(backwards ? ~index : index);
    if (arc >= arcs.size()) return false;
    const Ring& a = arcs[arc];
    for (size_t k = 0; k < a.size(); ++k) {
      // Each arc after the first starts where the one before ended.
      if (k == 0 && !points.empty()) continue;
      points.push_back(backwards ? a[a.size() - 1 - k] : a[k]);
    }
  }
  // Too few points to enclose an area: the ring is left out, but the country does not fail.
  if (points.size() < 3) return true;
  // The topology keeps rings whole across the 180th meridian (they jump
  // from +180 to -180). Longitudes are made continuous, a ring around a
  // pole is closed along the pole, and a ring that reaches past +-180 is
  // drawn a second time 360 degrees over; the map is clipped to the globe.
  for (size_t k = 1; k < points.size(); ++k) {
    // A reference, so that the corrected longitude is what the next point is compared with. After
    // 179, a -179 becomes 181.
    double& lon = points[k].first;
    const double before = points[k - 1].first;
    while (lon - before > 180.0) lon -= 360.0;
    while (lon - before < -180.0) lon += 360.0;
  }
  // An ordinary closed ring comes back to its starting longitude and gives 0; a ring around a pole
  // ends about 360 degrees away.
  const double winding = points.back().first - points.front().first;
  if (std::fabs(winding) > 180.0) {
    double meanLat = 0;
    for (const auto& p : points) meanLat += p.second;
    // Only the sign of the sum is used, so it need not be divided by the number of points.
    const double pole = meanLat < 0 ? -90.0 : 90.0;
    const double last = points.back().first, first = points.front().first;
    // The order matters: to the pole at the last longitude, then along it to the first, from where
    // the closing Z returns to the start.
    points.emplace_back(last, pole);
    points.emplace_back(first, pole);
  }
  double west = points.front().first, east = west;
  for (const auto& p : points) {
    west = std::min(west, p.first);
    east = std::max(east, p.first);
  }
  std::vector<double> shifts = {0.0};
  // A ring from 170 to 190 is drawn again from -190 to -170, so the part past the right edge shows
  // up at the left one.
  if (east > 180.0) shifts.push_back(-360.0);
  if (west < -180.0) shifts.push_back(360.0);
  for (double shift : shifts) {
    for (size_t k = 0; k < points.size(); ++k)
      AppendPoint(path, k == 0 ? 'M' : 'L', Project(points[k].first + shift, points[k].second));
    *path += 'Z';
  }
  return true;
}

// The rings of a polygon, holes included, go into the same path as separate subpaths. After a
// failure the path may already hold some of them.
bool AppendPolygon(const cJSON* rings, const std::vector<Ring>& arcs, std::string* path) {
  if (!cJSON_IsArray(rings)) return false;
  const cJSON* ring = nullptr;
  cJSON_ArrayForEach(ring, rings) {
    if (!cJSON_IsArray(ring) || !AppendRing(ring, arcs, path)) return false;
  }
  return true;
}

}  // namespace

double MapHeight() {
  return 2.0 * HalfHeight();
}

MapPoint Project(double longitude, double latitude) {
  MapPoint p = Raw(longitude * kPi / 180.0, latitude * kPi / 180.0);
  const double s = Scale();
  // Moves the origin from the centre to the top left corner. y is subtracted because SVG counts
  // downwards: (0, 0) in degrees lands at about (500, 260).
  return {kMapWidth / 2.0 + p.x * s, HalfHeight() - p.y * s};
}

// On failure the countries finished before the bad geometry stay in the vector, so callers must go
// by the return value. The parsed document belongs to this function and is deleted on both
// outcomes after parsing.
bool ReadCountries(const std::string& topoJson, std::vector<Country>* countries,
                   std::string* error) {
  cJSON* doc = cJSON_ParseWithLength(topoJson.data(), topoJson.size());
  if (!doc) {
    *error = "not JSON";
    return false;
  }
  bool ok = false;
  std::vector<Ring> arcs;
  const cJSON* type = cJSON_GetObjectItem(doc, "type");
  // cJSON_GetObjectItem returns null for a null object, so a missing level falls through to the
  // array check below.
  const cJSON* geometries = cJSON_GetObjectItem(
      cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "objects"), "countries"), "geometries");
  if (!cJSON_IsString(type) || std::string(type->valuestring) != "Topology" ||
      !cJSON_IsArray(geometries)) {
    *error = "not a TopoJSON topology with a \"countries\" object";
  } else if (!DecodeArcs(doc, &arcs)) {
    *error = "its arcs are malformed";
  } else {
    ok = true;
    const cJSON* g = nullptr;
    cJSON_ArrayForEach(g, geometries) {
      const cJSON* gType = cJSON_GetObjectItem(g, "type");
      const cJSON* gArcs = cJSON_GetObjectItem(g, "arcs");
      if (!cJSON_IsString(gType)) continue;  // a null geometry
      Country country;
      const cJSON* name = cJSON_GetObjectItem(cJSON_GetObjectItem(g, "properties"), "name");
      if (cJSON_IsString(name)) country.name = name->valuestring;
      const std::string kind = gType->valuestring;
      if (kind == "Polygon") {
        ok = AppendPolygon(gArcs, arcs, &country.path);
      } else if (kind == "MultiPolygon" && cJSON_IsArray(gArcs)) {
        const cJSON* polygon = nullptr;
        cJSON_ArrayForEach(polygon, gArcs) {
          // The assignment is intended: ok keeps the result for the check after the loop, and the
          // first bad polygon ends it.
          if (!(ok = AppendPolygon(polygon, arcs, &country.path))) break;
        }
      }
      if (!ok) {
        *error = "a geometry refers to arcs it does not have";
        break;
      }
      // Geometries of other kinds, or with only degenerate rings, have drawn nothing and are left
      // out.
      if (!country.path.empty()) countries->push_back(std::move(country));
    }
  }
  cJSON_Delete(doc);
  return ok;
}

std::string OutlinePath() {
  std::string path;
  // Goes up the 180 meridian and down the -180 one in steps of one degree. The poles are straight
  // lines in this projection, so the step between the two runs draws the top edge and the closing
  // Z the bottom one.
  for (int lat = -90; lat <= 90; ++lat)
    AppendPoint(&path, lat == -90 ? 'M' : 'L', Project(180, lat));
  for (int lat = 90; lat >= -90; --lat) AppendPoint(&path, 'L', Project(-180, lat));
  return path + "Z";
}

}  // namespace wherewit_host
