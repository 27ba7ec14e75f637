// Stub bases of the network file system's interfaces (host/FileSystem.h):
// each fills the reserved slots of its interface once, with QX_E_NOTIMPL, so
// that a stand-in derives from it and writes only the operations it does.
#pragma once

#include "host/FileSystem.h"

namespace devhost {

class PluginLocatorStub : public IQXPluginLocator {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved6() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved7() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved9() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved10() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved11() override { return QX_E_NOTIMPL; }
};

class FileFactoryStub : public IQXFileFactory {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
};

class FileAccessStub : public IQXFileAccess {
 public:
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved8() override { return QX_E_NOTIMPL; }
};

class RequestInfoStub : public IQXRequestInfo {
 public:
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
};

class RequestTimeoutStub : public IQXRequestTimeout {
 public:
  HRESULT QXCALL Reserved3() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved4() override { return QX_E_NOTIMPL; }
  HRESULT QXCALL Reserved5() override { return QX_E_NOTIMPL; }
};

}  // namespace devhost
