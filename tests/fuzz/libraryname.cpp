// The PropertyAdded name scan "DBLibraries.Library_<id>": any property name
// a host announces. A name that is accepted must hold the number given
// back; one that is refused leaves the id alone.
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/LibraryName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* name = static_cast<char*>(malloc(size + 1));
  memcpy(name, data, size);
  name[size] = '\0';

  int64_t id = 0x5A5A5A5A;
  if (ParseLibraryName(name, &id)) {
    // The prefix was there and the number printed back appears after it
    // (up to a leading '+', zeros and white space).
    const char kPrefix[] = "DBLibraries.Library_";
    if (strncmp(name, kPrefix, sizeof(kPrefix) - 1) != 0) abort();
    char* end = nullptr;
    const char* digits = name + sizeof(kPrefix) - 1;
    errno = 0;
    const long long wanted = strtoll(digits, &end, 10);
    if (errno == 0 && end != digits && wanted != id) abort();
  } else if (id != 0x5A5A5A5A) {
    abort();
  }
  free(name);
  return 0;
}
