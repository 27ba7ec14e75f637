// The world map of `wherewit-host report`: country outlines read from a
// TopoJSON topology (Natural Earth, as the world-atlas package ships it) and
// drawn as SVG paths in the Natural Earth projection. The projection is done
// here, when the page is made, so the page itself needs no script.
#pragma once

#include <string>
#include <vector>

namespace wherewit_host {

struct MapPoint {
  double x = 0;
  double y = 0;
};

// The Natural Earth projection of (longitude, latitude) in degrees, scaled
// so that the map is kMapWidth wide with (0, 0) at its top left corner.
constexpr double kMapWidth = 1000.0;
double MapHeight();
MapPoint Project(double longitude, double latitude);

struct Country {
  std::string name;  // from the topology, not escaped
  std::string path;  // SVG path data, already projected
};

// Reads the "countries" object of a TopoJSON file; false with *error set
// when the file is not one.
bool ReadCountries(const std::string& topoJson, std::vector<Country>* countries,
                   std::string* error);

// SVG path data of the map's outline (the edge of the projected globe).
std::string OutlinePath();

}  // namespace wherewit_host
