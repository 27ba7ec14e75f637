// Photos for the import and run tests: a tiny JPEG with the EXIF tags a test
// gives, written by exiv2.
#pragma once

#include <exiv2/exiv2.hpp>
#include <string>
#include <vector>

namespace hostapp_test {

// One EXIF tag as (key, type, value text).
struct Tag {
  const char* key;
  Exiv2::TypeId type;
  std::string value;
};

// Writes an 8x8 grey JPEG with tags at path (mode 644, parents made).
void WritePhoto(const std::string& path, const std::vector<Tag>& tags);

// The GPS position tags; an empty text leaves its tag out.
std::vector<Tag> GpsTags(const std::string& lat, const std::string& latRef, const std::string& lon,
                         const std::string& lonRef);

}  // namespace hostapp_test
