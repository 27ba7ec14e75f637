// The files import takes as photos: by their extension, the image formats
// exiv2 reads (export's base-name sidecars look for the same ones).
#pragma once

#include <filesystem>

namespace wherewit_host {

bool IsImageName(const std::filesystem::path& path);

}  // namespace wherewit_host
