// A host executable that uses the system's cJSON itself, before, while and
// after the plug-in library is loaded, and unloads the plug-in for real (no
// RTLD_NODELETE). The plug-in's JSON library and its allocation hooks are
// its own: the host's cJSON keeps allocating with malloc, a tree made before
// the load is freed after the unload, and a tree made after the unload does
// not call into the unmapped library.
#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "CountingOperators.h"

COUNTING_SINGLE_OPERATORS
COUNTING_ARRAY_OPERATORS

namespace {

// Parses, prints and checks one document with the host's cJSON.
std::string RoundTrip(const char* json) {
  cJSON* tree = cJSON_Parse(json);
  if (!tree) return "(parse failed)";
  char* text = cJSON_PrintUnformatted(tree);
  std::string out = text ? text : "(print failed)";
  cJSON_free(text);
  cJSON_Delete(tree);
  return out;
}

long PluginBlocks() {
  return counting::single.news + counting::array.news;
}

TEST(BindingJsonIsolation, HostCjsonKeepsItsAllocatorAcrossLoadAndUnload) {
  cJSON* before = cJSON_Parse("{\"made\":\"before the load\",\"ids\":[1,2,3]}");
  ASSERT_NE(before, nullptr);

  void* handle = dlopen(WHEREWIT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto factory = reinterpret_cast<QVBCreateInstanceFn>(dlsym(handle, "QVBCreateInstance"));
  ASSERT_NE(factory, nullptr);
  plugin_library::rangeCount = 0;
  dl_iterate_phdr(plugin_library::Record, reinterpret_cast<void*>(factory));
  ASSERT_GT(plugin_library::rangeCount, 0);

  // The plug-in is alive and allocates from this host.
  const long atLoad = PluginBlocks();
  IUnknown* object = nullptr;
  ASSERT_EQ(factory(&object), QX_S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_GT(PluginBlocks(), atLoad) << "the plug-in object did not come from the host";

  // While it is loaded, the host's own cJSON work makes no block through the
  // plug-in (its hooks would send it to the host's operators from there).
  const long beforeHostJson = PluginBlocks();
  EXPECT_EQ(RoundTrip("{\"made\":\"during the load\",\"x\":1.5}"),
            "{\"made\":\"during the load\",\"x\":1.5}");
  void* raw = cJSON_malloc(24);
  ASSERT_NE(raw, nullptr);
  cJSON_free(raw);
  EXPECT_EQ(PluginBlocks(), beforeHostJson)
      << "the host's cJSON allocates through the plug-in's hooks";

  object->Release();
  EXPECT_EQ(counting::single.live + counting::array.live, 0);
  EXPECT_EQ(counting::single.mismatches + counting::array.mismatches, 0);
  ASSERT_EQ(dlclose(handle), 0) << dlerror();
  ASSERT_EQ(dlopen(WHEREWIT_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the plug-in stayed loaded: nothing below would be shown";
  plugin_library::rangeCount = 0;

  // After the unload: the old tree goes back to malloc's free, a new one is
  // made and freed without the plug-in.
  cJSON_Delete(before);
  EXPECT_EQ(RoundTrip("{\"made\":\"after the unload\",\"ok\":true}"),
            "{\"made\":\"after the unload\",\"ok\":true}");
}

}  // namespace
