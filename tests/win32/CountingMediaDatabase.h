// The development host's media database object with its Close calls
// counted, so that the test host can tell that the plug-in closes the
// database it opened when its last reference goes.
#pragma once

#include <memory>

#include "host/Host.h"

namespace devhost {
namespace mediadb {
class MediaStore;
}
}  // namespace devhost

namespace win32host {

// A new database object on store (one reference) that forwards every call
// to devhost/mediadb's and adds one to *closes at each Close.
IQXMediaDatabase* NewCountingMediaDatabase(std::shared_ptr<devhost::mediadb::MediaStore> store,
                                           int* closes);

}  // namespace win32host
