// The product version, written once. CMakeLists.txt reads the four numbers
// below for project(VERSION); the plug-in's client version header, the
// packed version DescribePlugin reports and the host program's --version
// all derive from them. To change the version, change these lines only.
#pragma once

#include <cstdint>

#define WHEREWIT_VERSION_MAJOR 20
#define WHEREWIT_VERSION_MINOR 0
#define WHEREWIT_VERSION_RELEASE 1
#define WHEREWIT_VERSION_BUILD 306

#define WHEREWIT_VERSION_STR2(n) #n
#define WHEREWIT_VERSION_STR(n) WHEREWIT_VERSION_STR2(n)
// "20.0.1.306"
// clang-format off
#define WHEREWIT_VERSION_TEXT                          \
  WHEREWIT_VERSION_STR(WHEREWIT_VERSION_MAJOR) "."     \
  WHEREWIT_VERSION_STR(WHEREWIT_VERSION_MINOR) "."     \
  WHEREWIT_VERSION_STR(WHEREWIT_VERSION_RELEASE) "."   \
  WHEREWIT_VERSION_STR(WHEREWIT_VERSION_BUILD)
// clang-format on

// The host's packing of a version into 32 bits: major << 28, minor << 20,
// release << 12, build. The major field is 4 bits wide, so major 20 is
// reported as 20 & 0xF = 4; that is the value the host has always been given
// and it is kept on purpose (the field is not to be widened). The other
// fields must fit their widths.
constexpr uint32_t QXPackVersion(uint32_t major, uint32_t minor, uint32_t release, uint32_t build) {
  return ((major & 0xFu) << 28) | ((minor & 0xFFu) << 20) | ((release & 0xFFu) << 12) |
         (build & 0xFFFu);
}

constexpr uint32_t kWherewitPackedVersion =
    QXPackVersion(WHEREWIT_VERSION_MAJOR, WHEREWIT_VERSION_MINOR, WHEREWIT_VERSION_RELEASE,
                  WHEREWIT_VERSION_BUILD);

// Every field but the major one comes back whole from the packed value.
static_assert((kWherewitPackedVersion >> 28) == (WHEREWIT_VERSION_MAJOR & 0xFu),
              "major field of the packed version");
static_assert(((kWherewitPackedVersion >> 20) & 0xFFu) == WHEREWIT_VERSION_MINOR,
              "the minor version does not fit its 8 bits");
static_assert(((kWherewitPackedVersion >> 12) & 0xFFu) == WHEREWIT_VERSION_RELEASE,
              "the release number does not fit its 8 bits");
static_assert((kWherewitPackedVersion & 0xFFFu) == WHEREWIT_VERSION_BUILD,
              "the build number does not fit its 12 bits");
