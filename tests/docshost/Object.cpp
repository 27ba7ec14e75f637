#include "Object.h"

#include <cstdio>
#include <set>

namespace docshost {
namespace {
Tracked* g_first = nullptr;
int g_live = 0;
int g_failures = 0;
}  // namespace

Tracked::Tracked(const char* kind) : kind_(kind), next_(g_first) {
  if (g_first) g_first->prev_ = this;
  g_first = this;
  ++g_live;
}

Tracked::~Tracked() {
  if (prev_) prev_->next_ = next_;
  if (next_) next_->prev_ = prev_;
  if (g_first == this) g_first = next_;
  --g_live;
}

int Tracked::Live() {
  return g_live;
}

std::string Tracked::Describe() {
  std::string text;
  for (Tracked* t = g_first; t; t = t->next_) {
    text += std::string("  ") + t->kind_ + " (count " + std::to_string(t->Count()) + ")\n";
  }
  return text;
}

void Fail(const std::string& what) {
  ++g_failures;
  std::fprintf(stdout, "docshost: FAIL %s\n", what.c_str());
  std::fflush(stdout);
}

int Failures() {
  return g_failures;
}

void Note(const std::string& what) {
  static std::set<std::string>* seen = new std::set<std::string>();
  if (seen->insert(what).second) {
    std::fprintf(stdout, "docshost: %s\n", what.c_str());
    std::fflush(stdout);
  }
}

std::string IidName(const QXGUID& iid) {
  struct Known {
    const QXGUID* iid;
    const char* name;
  };
  static const Known known[] = {
      {&QXIID_IUnknown, "IUnknown"},
      {&QXIidOf<IQXObjectFactory>(), "IQXObjectFactory"},
      {&QXIidOf<IQXPropertyRegistry>(), "IQXPropertyRegistry"},
      {&QXIidOf<IQXCallbackScheduler>(), "IQXCallbackScheduler"},
      {&QXIidOf<IQXEventScheduler>(), "IQXEventScheduler"},
      {&QXIidOf<IQXValues>(), "IQXValues"},
      {&QXIidOf<IQXValues2>(), "IQXValues2"},
      {&QXIidOf<IQXValueMap>(), "IQXValueMap"},
      {&QXIidOf<IQXDBValues>(), "IQXDBValues"},
      {&QXIidOf<IQXCloudErrorSink>(), "IQXCloudErrorSink"},
      {&QXIidOf<IQXContextService>(), "IQXContextService"},
      {&QXIidOf<IQXPluginLocator>(), "IQXPluginLocator"},
      {&QXIidOf<IQXFileFactory>(), "IQXFileFactory"},
      {&QXIidOf<IQXFileAccess>(), "IQXFileAccess"},
      {&QXIidOf<IQXFileStatQuery>(), "IQXFileStatQuery"},
      {&QXIidOf<IQXRequestHolder>(), "IQXRequestHolder"},
      {&QXIidOf<IQXHTTPObjectReuse>(), "IQXHTTPObjectReuse"},
      {&QXIidOf<IQXRequestTimeout>(), "IQXRequestTimeout"},
      {&QXIidOf<IQXPlugin>(), "IQXPlugin"},
      {&QXIidOf<IQXCallback>(), "IQXCallback"},
      {&QXIidOf<IQXPropWatchResponse>(), "IQXPropWatchResponse"},
      {&QXIidOf<IQXFileResponse>(), "IQXFileResponse"},
      {&QXIidOf<IQXFileStatResponse>(), "IQXFileStatResponse"},
      {&QXIidOf<IQXDBCondition>(), "IQXDBCondition"},
      {&QXIidOf<IQXDBFilter>(), "IQXDBFilter"},
      {&QXIidOf<IQXDBSortOrder>(), "IQXDBSortOrder"},
      {&CLSID_QXMediaDatabase, "CLSID_QXMediaDatabase"},
      {&CLSID_QXDBSort, "CLSID_QXDBSort"},
      {&CLSID_QXByteBuffer, "CLSID_QXByteBuffer"},
      {&CLSID_QXRequestInfo, "CLSID_QXRequestInfo"},
  };
  for (const Known& k : known) {
    if (QXIsEqualGUID(*k.iid, iid)) return k.name;
  }
  char text[48];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-...}", static_cast<unsigned>(iid.Data1),
                static_cast<unsigned>(iid.Data2), static_cast<unsigned>(iid.Data3));
  return text;
}

}  // namespace docshost
