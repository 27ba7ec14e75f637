#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>
#endif

#include "Platform.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "Operators.h"

namespace docshost {

#ifdef _WIN32

bool PluginModule::Load(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    *error = "LoadLibrary failed with " + std::to_string(GetLastError());
    return false;
  }
  handle_ = module;
  // Through void*: FARPROC's own type says nothing of the export's.
  factory_ = reinterpret_cast<QVBCreateInstanceFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "QVBCreateInstance")));
  if (!factory_) {
    *error = "no export QVBCreateInstance";
    return false;
  }
  return true;
}

bool PluginModule::PublishRanges(std::string* error) {
  const auto* base = static_cast<const unsigned char*>(handle_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE) {
    *error = "the module has no PE header";
    return false;
  }
  const uintptr_t range[1][2] = {
      {reinterpret_cast<uintptr_t>(base),
       reinterpret_cast<uintptr_t>(base) + nt->OptionalHeader.SizeOfImage}};
  SetPluginRanges(range, 1);
  return true;
}

bool PluginModule::Unload() {
  ClearPluginRanges();
  const bool ok = FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
  handle_ = nullptr;
  return ok;
}

bool SetLanguagePreference(const std::string&, const std::string& version,
                           const std::string& locale, std::string* error) {
  auto set = [error](const std::string& key, const std::string& value) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                              nullptr);
    if (rc == ERROR_SUCCESS) {
      rc = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
      RegCloseKey(k);
    }
    if (rc != ERROR_SUCCESS) *error = "registry " + key + ": error " + std::to_string(rc);
    return rc == ERROR_SUCCESS;
  };
  const std::string root = "Software\\Hollisfen\\Brimwave\\";
  return set(root + "CurrentVersion", version) &&
         set(root + version + "\\Preferences\\LangID", locale);
}

std::string MakeScratchDir() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  std::string dir = std::string(base) + "docshost-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

void RemoveScratch(const std::string& dir, const char* const* names) {
  for (; *names; ++names) DeleteFileA((dir + "\\" + *names).c_str());
  RemoveDirectoryA(dir.c_str());
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

void SetEnv(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.c_str());
  _putenv((std::string(name) + "=" + value).c_str());
}

#else

bool PluginModule::Load(const std::string& path, std::string* error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    *error = dlerror();
    return false;
  }
  factory_ = reinterpret_cast<QVBCreateInstanceFn>(dlsym(handle_, "QVBCreateInstance"));
  if (!factory_) {
    *error = "no symbol QVBCreateInstance";
    return false;
  }
  return true;
}

namespace {
struct Search {
  uintptr_t base;
  uintptr_t ranges[8][2];
  int count;
};
int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  bool mine = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (start <= s->base && s->base < start + ph.p_memsz) mine = true;
  }
  if (!mine) return 0;
  for (int i = 0; i < info->dlpi_phnum && s->count < 8; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    s->ranges[s->count][0] = info->dlpi_addr + ph.p_vaddr;
    s->ranges[s->count][1] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
    ++s->count;
  }
  return 1;
}
}  // namespace

bool PluginModule::PublishRanges(std::string* error) {
  Search s{};
  s.base = reinterpret_cast<uintptr_t>(factory_);
  dl_iterate_phdr(FindModule, &s);
  if (s.count == 0) {
    *error = "the module's code segments were not found";
    return false;
  }
  SetPluginRanges(s.ranges, s.count);
  return true;
}

bool PluginModule::Unload() {
  ClearPluginRanges();
  const bool ok = dlclose(handle_) == 0;
  handle_ = nullptr;
  return ok;
}

bool SetLanguagePreference(const std::string& dir, const std::string& version,
                           const std::string& locale, std::string* error) {
  const std::string path = dir + "/brimwave.reg";
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\CurrentVersion]\r\n"
      "@=\"" +
      version +
      "\"\r\n\r\n"
      "[HKEY_CLASSES_ROOT\\Software\\Hollisfen\\Brimwave\\" +
      version +
      "\\Preferences\\LangID]\r\n"
      "@=\"" +
      locale + "\"\r\n";
  if (!WritePrivateFile(path, text)) {
    *error = "cannot write " + path;
    return false;
  }
  SetEnv("WHEREWIT_REGISTRY", path);
  return true;
}

std::string MakeScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/docshost-XXXXXX";
  if (!mkdtemp(&pattern[0])) return std::string();
  return pattern;
}

void RemoveScratch(const std::string& dir, const char* const* names) {
  for (; *names; ++names) unlink((dir + "/" + *names).c_str());
  rmdir(dir.c_str());
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

void SetEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

#endif

std::string RandomKey(size_t length) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+-./:<>?@[]^_{|}~";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
  std::string key;
  for (size_t i = 0; i < length; ++i) key += alphabet[pick(gen)];
  return key;
}

}  // namespace docshost
