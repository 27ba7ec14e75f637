/*
 * Builds a small JPEG in memory, writes it to disk and has exiv2 add the EXIF tags to that file.
 * WritePhoto needs this order because exiv2 opens an existing image by its path. GpsTags only
 * prepares a tag list for WritePhoto and checks no values, so tests can describe damaged positions
 * too.
 */
#include "ExifPhoto.h"

#include "testkit/TempDir.h"

namespace hostapp_test {
namespace {

// An 8x8 grey baseline JPEG (one component, one DC and one AC code).
std::string TinyJpeg() {
  std::string b = "\xFF\xD8\xFF\xDB";
  // The explicit lengths matter: these literals contain zero bytes, and a string built from the
  // bare literal would end at the first one.
  b += std::string("\x00\x43\x00", 3) + std::string(64, '\x01');
  b += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
  for (char cls : {'\x00', '\x10'}) {
    b += std::string("\xFF\xC4\x00\x14", 4) + cls + '\x01' + std::string(15, '\0') + '\0';
  }
  b += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x3F\xFF\xD9", 13);
  return b;
}

}  // namespace

void WritePhoto(const std::string& path, const std::vector<Tag>& tags) {
  testkit::WriteFile(path, TinyJpeg(), 0644);
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif;
  for (const Tag& t : tags) {
    Exiv2::Value::AutoPtr v = Exiv2::Value::create(t.type);
    // The text is parsed by the type chosen above: as unsigned rationals, "48/1 51/1" becomes two
    // fractions.
    v->read(t.value);
    exif.add(Exiv2::ExifKey(t.key), v.get());
  }
  image->setExifData(exif);
  image->writeMetadata();
}

std::vector<Tag> GpsTags(const std::string& lat, const std::string& latRef, const std::string& lon,
                         const std::string& lonRef) {
  std::vector<Tag> tags;
  if (!lat.empty()) tags.push_back({"Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, lat});
  if (!latRef.empty()) tags.push_back({"Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, latRef});
  if (!lon.empty()) tags.push_back({"Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, lon});
  if (!lonRef.empty()) tags.push_back({"Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, lonRef});
  return tags;
}

}  // namespace hostapp_test
