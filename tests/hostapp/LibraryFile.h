// A library of the host's media directory as the tests make it (photos
// imported by wherewit-host) and read it (straight from its SQLite file).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ExifPhoto.h"
#include "testkit/TempDir.h"

namespace hostapp_test {

// One row of the library's files table.
struct Row {
  int64_t assetId;
  std::string path;
  bool hasCoords;
  double lat, lon;
  int64_t created;
  std::string status, place;
};

// The files of the library file, by asset id; empty when it cannot be read.
std::vector<Row> ReadLibrary(const std::string& file);

// Runs sql on the library file (as the plug-in would have written).
void Exec(const std::string& file, const std::string& sql);

// Writes the given photos (each with its tags) below dir/photos and imports
// them into library 1 of media.
void ImportPhotos(const testkit::TempDir& dir, const std::string& media,
                  const std::vector<std::pair<std::string, std::vector<Tag>>>& photos);

}  // namespace hostapp_test
