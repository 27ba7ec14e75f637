// wherewit-host export: writes the place of every photo that has one into
// XMP, where photo managers read it: photoshop:City, photoshop:Country and,
// when the place data has it, Iptc4xmpCore:CountryCode.
//
// - By default into a sidecar beside the photo, named after the photo's
//   whole file name: a.jpg -> a.jpg.xmp (so a.jpg and a.cr2 never share
//   one). --in-place writes into the photo's own metadata instead; exiv2
//   rewrites only the metadata segments, never the image data.
// - City and country come from the place data ("city", "country",
//   "country_code", as the places service replies); without them the place
//   text "City, Country" is split at its last comma (a text without one is
//   the city). A country code is written only from the place data.
// - Idempotent: a file whose fields already hold these values is not
//   written again; a field this command owns that the place no longer has
//   is removed. A photo without a place is left alone. A file that cannot
//   be read or written is named and skipped (exit code 1).
#include <cjson/cJSON.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <optional>

#include "devhost/app/App.h"
#include "devhost/mediadb/MediaStore.h"

namespace wherewit_host {
namespace {

const char kCityKey[] = "Xmp.photoshop.City";
const char kCountryKey[] = "Xmp.photoshop.Country";
const char kCodeKey[] = "Xmp.iptc.CountryCode";

struct Fields {
  std::optional<std::string> city, country, code;
  bool operator==(const Fields& o) const {
    return city == o.city && country == o.country && code == o.code;
  }
};

std::optional<std::string> JsonText(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  if (!cJSON_IsString(item) || !item->valuestring[0]) return std::nullopt;
  return std::string(item->valuestring);
}

bool ValidCountryCode(const std::string& code) {
  if (code.size() < 2 || code.size() > 3) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

Fields FieldsOf(const std::string& place, const std::string& placeData) {
  Fields f;
  if (!placeData.empty()) {
    cJSON* data = cJSON_ParseWithLength(placeData.data(), placeData.size());
    if (cJSON_IsObject(data)) {
      f.city = JsonText(data, "city");
      f.country = JsonText(data, "country");
      f.code = JsonText(data, "country_code");
      if (f.code && !ValidCountryCode(*f.code)) f.code.reset();
      if (f.code)
        for (char& c : *f.code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    cJSON_Delete(data);
  }
  if (!f.city && !f.country) {
    const size_t comma = place.rfind(", ");
    if (comma == std::string::npos) {
      f.city = place;
    } else {
      f.city = place.substr(0, comma);
      f.country = place.substr(comma + 2);
    }
  }
  return f;
}

Fields Read(const Exiv2::XmpData& xmp) {
  Fields f;
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end()) return std::nullopt;
    return it->toString();
  };
  f.city = get(kCityKey);
  f.country = get(kCountryKey);
  f.code = get(kCodeKey);
  return f;
}

void Put(Exiv2::XmpData& xmp, const char* key, const std::optional<std::string>& value) {
  auto it = xmp.findKey(Exiv2::XmpKey(key));
  if (it != xmp.end()) xmp.erase(it);
  if (value) xmp[key] = *value;
}

enum class Outcome { kWritten, kUnchanged, kFailed };

Outcome Export(const std::string& photo, bool inPlace, const Fields& fields, std::string* why) {
  try {
    struct stat st {};
    if (::stat(photo.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *why = "the photo is not there";
      return Outcome::kFailed;
    }
    Exiv2::Image::AutoPtr image;
    if (inPlace) {
      image = Exiv2::ImageFactory::open(photo);
    } else {
      const std::string sidecar = photo + ".xmp";
      struct stat sst {};
      if (::lstat(sidecar.c_str(), &sst) == 0) {
        if (!S_ISREG(sst.st_mode)) {
          *why = sidecar + " is not a plain file";
          return Outcome::kFailed;
        }
        image = Exiv2::ImageFactory::open(sidecar);
      } else {
        image = Exiv2::ImageFactory::create(Exiv2::ImageType::xmp, sidecar);
      }
    }
    if (!image.get()) {
      *why = "exiv2 cannot open it";
      return Outcome::kFailed;
    }
    image->readMetadata();
    Exiv2::XmpData xmp = image->xmpData();
    if (Read(xmp) == fields) return Outcome::kUnchanged;
    Put(xmp, kCityKey, fields.city);
    Put(xmp, kCountryKey, fields.country);
    Put(xmp, kCodeKey, fields.code);
    image->setXmpData(xmp);
    image->writeMetadata();
    return Outcome::kWritten;
  } catch (const std::exception& e) {
    *why = e.what();
    return Outcome::kFailed;
  }
}

}  // namespace

int ExportCommand(int argc, char** argv) {
  OptionSpec spec;
  spec.withValue = {"--media", "--library"};
  spec.flags = {"--sidecar", "--in-place", "--quiet"};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 2, spec, &args, &error)) {
    Error("export: %s (see wherewit-host --help)", error.c_str());
    return kExitUsage;
  }
  const std::string* media = args.Value("--media");
  if (!media) {
    Error("export: --media DIR is required");
    return kExitUsage;
  }
  const bool inPlace = args.Has("--in-place");
  if (inPlace && args.Has("--sidecar")) {
    Error("export: --sidecar and --in-place exclude each other");
    return kExitUsage;
  }
  std::optional<int64_t> only;
  if (!ParseLibraryOption(args, "export", &only)) return kExitUsage;
  const bool quiet = args.Has("--quiet");
  if (!CheckMediaPath(*media, false, false)) return kExitMedia;

  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
  devhost::mediadb::MediaStore store(*media, LogMediaDbLine);
  store.Load();
  std::vector<int64_t> ids;
  if (!SelectLibraries(store, *media, "export", only, &ids)) return kExitMedia;
  int64_t written = 0, unchanged = 0, noPlace = 0, failed = 0;
  for (int64_t id : ids) {
    devhost::mediadb::Library* lib = store.Find(id);
    if (!lib) continue;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(lib->handle(),
                           "SELECT path, ifnull(place, ''), ifnull(place_data, '') FROM files "
                           "WHERE path IS NOT NULL ORDER BY asset_id, id",
                           -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      continue;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const std::string place = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      const std::string data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      if (place.empty()) {
        ++noPlace;
        continue;
      }
      std::string why;
      switch (Export(path, inPlace, FieldsOf(place, data), &why)) {
        case Outcome::kWritten:
          ++written;
          break;
        case Outcome::kUnchanged:
          ++unchanged;
          break;
        case Outcome::kFailed:
          ++failed;
          Warn("export: %s: not written: %s", Printable(path).c_str(), Printable(why).c_str());
          break;
      }
    }
    sqlite3_finalize(stmt);
  }
  store.Shutdown();
  if (!quiet)
    std::printf(
        "exported the places %s: %lld written, %lld already up to date, %lld failed; "
        "%lld photos without a place left alone\n",
        inPlace ? "into the photos" : "into sidecars (PHOTO.EXT.xmp)",
        static_cast<long long>(written), static_cast<long long>(unchanged),
        static_cast<long long>(failed), static_cast<long long>(noPlace));
  std::printf("export written=%lld unchanged=%lld failed=%lld no_place=%lld\n",
              static_cast<long long>(written), static_cast<long long>(unchanged),
              static_cast<long long>(failed), static_cast<long long>(noPlace));
  return failed ? kExitPartial : kExitOk;
}

}  // namespace wherewit_host
