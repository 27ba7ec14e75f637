// Base of the host's file-system plug-ins (the libcurl "http" one, the
// scripted one, the Win32 test host's socket one): one object that answers
// IUnknown, IQXPlugin and IQXFileFactory and describes itself with a fixed
// text. A file system adds AttachContext and CreateFileObject.
#pragma once

#include <cstdint>

#include "devhost/ComObject.h"
#include "devhost/stubs/FileSystem.h"
#include "host/FileSystem.h"
#include "host/PluginInterfaces.h"

namespace devhost {
namespace net {

class FileSystemPlugin : public ComObject<IQXPlugin, FileFactoryStub> {
 public:
  FileSystemPlugin(const char* className, ObjectRole role, const char* description,
                   int32_t loadMultiple)
      : ComObject(className, role), description_(description), loadMultiple_(loadMultiple) {}

  HRESULT QXCALL DescribePlugin(int32_t* loadMultiple, const char** description,
                                const char** legalNotice, const char** moreInfo,
                                uint32_t* version) override {
    if (loadMultiple) *loadMultiple = loadMultiple_;
    if (description) *description = description_;
    if (legalNotice) *legalNotice = "";
    if (moreInfo) *moreInfo = "";
    if (version) *version = 1;
    return QX_S_OK;
  }

 protected:
  void* FindInterface(const QXGUID& iid) override {
    if (iid == IUnknown::iid || iid == IQXPlugin::iid) return static_cast<IQXPlugin*>(this);
    if (iid == IQXFileFactory::iid) return static_cast<IQXFileFactory*>(this);
    return nullptr;
  }

 private:
  const char* description_;
  int32_t loadMultiple_;
};

}  // namespace net
}  // namespace devhost
