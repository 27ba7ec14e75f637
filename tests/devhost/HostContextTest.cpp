// The host context: its services, its identity, the locator and the error sink.
#include <gtest/gtest.h>

#include "devhost/ByteBuffer.h"
#include "devhost/Values.h"
#include "devhost/testing/DevHostFixture.h"

using devhost::HostContext;
using devhost::Service;

namespace {

// Checks the context object through the interfaces a plug-in would use: service queries, object
// identity, plug-in lookup and error reports. The fixture supplies the context and its host-side
// controls, so a test sets state through Host() and observes the effect through Context() or an
// interface pointer. IidOf ties the Service list to the interface ids, letting the first two tests
// cover every entry of kAllServices.
class HostContextTest : public devhost::testing::DevHostFixture {};

const QXGUID& IidOf(Service s) {
  switch (s) {
    case Service::kContextService:
      return IQXContextService::iid;
    case Service::kCallbackScheduler:
      return IQXCallbackScheduler::iid;
    case Service::kEventScheduler:
      return IQXEventScheduler::iid;
    case Service::kPropertyRegistry:
      return IQXPropertyRegistry::iid;
    case Service::kObjectFactory:
      return IQXObjectFactory::iid;
    case Service::kPluginLocator:
      return IQXPluginLocator::iid;
    case Service::kCloudErrorSink:
      return IQXCloudErrorSink::iid;
  }
  // Reached only for a value outside the cases above; it also gives the function a return on every
  // path.
  return IUnknown::iid;
}

}  // namespace

// For each service switched off, all services are queried, which shows both that the one is
// refused and that the others are unaffected.
TEST_F(HostContextTest, EachServiceCanBeSwitchedOffAlone) {
  for (Service off : devhost::kAllServices) {
    Host().EnableService(off, false);
    for (Service s : devhost::kAllServices) {
      // Preset to a non-null value, so the null check below proves that a refused query clears the
      // out pointer.
      void* out = reinterpret_cast<void*>(1);
      HRESULT hr = Context()->QueryInterface(IidOf(s), &out);
      if (s == off) {
        EXPECT_EQ(hr, QX_E_NOINTERFACE) << devhost::ServiceName(s);
        EXPECT_EQ(out, nullptr);
      } else {
        EXPECT_EQ(hr, QX_S_OK) << devhost::ServiceName(s) << " with " << devhost::ServiceName(off)
                               << " off";
        // A successful query hands over a reference, which has to be given back.
        static_cast<IUnknown*>(out)->Release();
      }
    }
    // Restored so that the next round again has exactly one service off.
    Host().EnableService(off, true);
  }
}

// COM identity: asking any interface of an object for IUnknown must give the same pointer, since
// that pointer is how two interfaces are recognised as one object.
TEST_F(HostContextTest, EveryFaceHasTheOneIdentity) {
  ComPtr<IUnknown> identity;
  ASSERT_EQ(Context()->QueryInterface(IUnknown::iid, identity.PutVoid()), QX_S_OK);
  for (Service s : devhost::kAllServices) {
    ComPtr<IUnknown> face, back;
    ASSERT_EQ(Context()->QueryInterface(IidOf(s), face.PutVoid()), QX_S_OK);
    ASSERT_EQ(face->QueryInterface(IUnknown::iid, back.PutVoid()), QX_S_OK);
    EXPECT_EQ(back.Get(), identity.Get()) << devhost::ServiceName(s);
  }
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(Context()->QueryInterface(IQXPlugin::iid, &out), QX_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(HostContext::FromUnknown(Context()), &Host());
  auto values = devhost::Values::Create();
  // An object that is not a host context gives null, not a wrongly cast pointer.
  EXPECT_EQ(HostContext::FromUnknown(values.Get()), nullptr);
}

TEST_F(HostContextTest, FindPluginMatchesEveryGivenPair) {
  auto http = devhost::Values::Create();  // any object serves as a plug-in here
  auto file = devhost::Values::Create();
  Host().Locator().RegisterFileSystem("test-file", file.Get());
  Host().Locator().RegisterFileSystem("test-http", http.Get());
  IQXPluginLocator* locator = &Host();
  // Row 2 shows that names and values match without regard to case. Row 3 has a null second name,
  // so its value "ignored" plays no part. Row 5 names a registered protocol but the wrong type,
  // and one failed pair is enough for no match.
  struct Row {
    const char *n1, *v1, *n2, *v2;
    IUnknown* want;
  } rows[] = {
      {"PluginType", "PLUGIN_FILE_SYSTEM", "FileProtocol", "test-http", http.Get()},
      {"PluginType", "PLUGIN_FILE_SYSTEM", "fileprotocol", "TEST-FILE", file.Get()},
      {"FileProtocol", "test-file", nullptr, "ignored", file.Get()},
      {"PluginType", "PLUGIN_FILE_SYSTEM", "FileProtocol", "ftp", nullptr},
      {"PluginType", "PLUGIN_CODEC", "FileProtocol", "test-http", nullptr},
  };
  for (const Row& r : rows) {
    IUnknown* got = reinterpret_cast<IUnknown*>(1);
    HRESULT hr = locator->FindPlugin(r.n1, r.v1, r.n2, r.v2, nullptr, nullptr, &got);
    EXPECT_EQ(got, r.want) << r.v1 << " " << (r.v2 ? r.v2 : "");
    EXPECT_EQ(QX_SUCCEEDED(hr), r.want != nullptr);
    // A found plug-in comes back with a reference for the caller.
    if (got) got->Release();
  }
}

TEST_F(HostContextTest, CloudErrorSinkKeepsACopyOfEachReport) {
  auto props = devhost::Values::Create();
  props->SetStringValue("Request-URI", "http://127.0.0.1/v1/system/places");
  props->SetIntegerValue("Cloud-ActionType", 8);
  IQXCloudErrorSink* sink = &Host();
  EXPECT_EQ(sink->CloudRequestFailed(static_cast<HRESULT>(0x8004004Cu), props.Get()), QX_S_OK);
  // Changes the same property object after it was reported; the first report must still hold the
  // old address.
  props->SetStringValue("Request-URI", "changed later");
  EXPECT_EQ(sink->CloudRequestFailed(QX_E_FAIL, nullptr), QX_S_OK);

  auto reports = Errors().Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(reports[0].status), 0x8004004Cu);
  // Asked for in lower case although it was set as "Request-URI": names in a report ignore case.
  ASSERT_NE(reports[0].String("request-uri"), nullptr);
  EXPECT_EQ(*reports[0].String("Request-URI"), "http://127.0.0.1/v1/system/places");
  uint32_t action = 0;
  EXPECT_TRUE(reports[0].Integer("Cloud-ActionType", &action));
  EXPECT_EQ(action, 8u);
  // A report without properties is still kept, and marked as such.
  EXPECT_FALSE(reports[1].hadProperties);
  EXPECT_TRUE(Log().Saw("cloud request failed: 0x8004004c"));
}
