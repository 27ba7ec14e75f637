// What differs between a Linux and a Windows host: loading the module,
// its address ranges, the LangID preference and the environment.
#pragma once

#include <string>

#include "host/Host.h"

namespace docshost {

class PluginModule {
 public:
  // Loads the module and finds QVBCreateInstance; the error in *error.
  bool Load(const std::string& path, std::string* error);
  // Tells the operators the module's address ranges.
  bool PublishRanges(std::string* error);
  QVBCreateInstanceFn Factory() const { return factory_; }
  bool Unload();

 private:
  void* handle_ = nullptr;
  QVBCreateInstanceFn factory_ = nullptr;
};

// The host application's LangID preference, where the plug-in reads it: the
// Windows registry, or on Linux a registry export named by
// WHEREWIT_REGISTRY (written into dir).
bool SetLanguagePreference(const std::string& dir, const std::string& version,
                           const std::string& locale, std::string* error);

// A new private scratch directory.
std::string MakeScratchDir();
void RemoveScratch(const std::string& dir, const char* const* names);
// Writes a file readable and writable by its owner only.
bool WritePrivateFile(const std::string& path, const std::string& text);
void SetEnv(const char* name, const std::string& value);
std::string RandomKey(size_t length);

}  // namespace docshost
