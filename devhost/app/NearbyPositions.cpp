// Positions interpolated between the photos of one camera.
#include "devhost/app/NearbyPositions.h"

#include <algorithm>
#include <map>

namespace wherewit_host {

// Gives photos without a position one worked out from photos of the same camera close in time. A
// first pass collects, per camera, the indexes of the photos that have a position and sorts them
// by clock; a second pass searches that list for the neighbours of each photo still lacking one.
// The lists are complete before the first position is written, so a position filled in here never
// becomes an anchor.
int64_t FillFromNearby(std::vector<NearbyPhoto>* photos, int64_t maxSeconds) {
  // The photos of each camera that have a position, in clock order.
  std::map<std::string, std::vector<size_t>> anchors;
  for (size_t i = 0; i < photos->size(); ++i) {
    const NearbyPhoto& p = (*photos)[i];
    if (!p.camera.empty() && p.hasClock && p.position) anchors[p.camera].push_back(i);
  }
  for (auto& entry : anchors)
    std::stable_sort(entry.second.begin(), entry.second.end(),
                     [&](size_t a, size_t b) { return (*photos)[a].clock < (*photos)[b].clock; });
  int64_t filled = 0;
  for (NearbyPhoto& p : *photos) {
    if (p.position || p.camera.empty() || !p.hasClock) continue;
    auto it = anchors.find(p.camera);
    if (it == anchors.end()) continue;
    const std::vector<size_t>& list = it->second;
    // The first anchor later than the photo, and the one before it.
    auto later = std::upper_bound(list.begin(), list.end(), p.clock,
                                  [&](int64_t t, size_t i) { return t < (*photos)[i].clock; });
    const NearbyPhoto* before = nullptr;
    const NearbyPhoto* after = nullptr;
    if (later != list.begin()) {
      const NearbyPhoto& b = (*photos)[*(later - 1)];
      // The limit is inclusive, and an anchor with the photo's own clock counts as before, at
      // distance 0.
      if (p.clock - b.clock <= maxSeconds) before = &b;
    }
    if (later != list.end()) {
      const NearbyPhoto& a = (*photos)[*later];
      if (a.clock - p.clock <= maxSeconds) after = &a;
    }
    if (!before && !after) continue;
    Position at;
    // A photo at 125 between anchors at 100 and 200 gets the fraction 25 / 100 = 0.25.
    if (before && after && after->clock > before->clock) {
      at = Between(*before->position, *after->position,
                   static_cast<double>(p.clock - before->clock) /
                       static_cast<double>(after->clock - before->clock));
    } else {
      at = *(before ? before : after)->position;
    }
    p.position = at;
    p.found = true;
    ++filled;
  }
  return filled;
}

}  // namespace wherewit_host
