// The ".reg" export reader (POSIX side): any file content named by
// WHEREWIT_REGISTRY, read for the application's version key and then a
// preference below the version read (so a value from the file becomes part
// of the next key path). Values must come back zero-terminated inside their
// buffer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/RegistryRead.h"
#include "requests/Preference.h"
#include "testkit/TempDir.h"

namespace {

const char* g_path = nullptr;

void CheckValue(const char (&value)[kRegistryValueSize + 1]) {
  if (value[kRegistryValueSize] != '\0') abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const testkit::TempDir dir("wherewit-fuzz-registry");
  static const std::string path = dir / "registry.reg";
  g_path = path.c_str();
  setenv("WHEREWIT_REGISTRY", g_path, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(g_path, "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);

  char value[kRegistryValueSize + 1];
  ReadClassesRootDefaultValue("Software\\Hollisfen\\Brimwave\\CurrentVersion", value);
  CheckValue(value);
  ReadClassesRootDefaultValue("a", value);
  CheckValue(value);
  char preference[kRegistryValueSize + 1];
  if (ReadPreference("LangID", preference)) CheckValue(preference);
  unlink(g_path);
  return 0;
}
