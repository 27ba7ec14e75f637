// Image file names by extension.
#include "devhost/app/ImageFiles.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace wherewit_host {
namespace {

// Tells photos by extension alone, without opening the file; entries must be lower case with their
// dot to match.
const char* const kImageExtensions[] = {".jpg",  ".jpeg", ".jpe", ".tif", ".tiff", ".png",
                                        ".webp", ".dng",  ".cr2", ".nef", ".arw",  ".orf",
                                        ".rw2",  ".pef",  ".srw", ".raf", ".heic", ".heif"};

}  // namespace

bool IsImageName(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // Taking unsigned char keeps bytes above 127 from reaching tolower as negative numbers, which is
  // undefined behaviour.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* e : kImageExtensions)
    if (ext == e) return true;
  return false;
}

}  // namespace wherewit_host
