// wherewit-host's messages on standard error: errors, warnings, the media
// database's lines, and the progress line they must not stick to.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "devhost/app/App.h"

namespace wherewit_host {

namespace {
std::atomic<bool> g_progressLineShown{false};

void Message(const char* kind, const char* format, va_list args) {
  std::string line = "wherewit-host: ";
  line += kind;
  char buffer[2048];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  line += buffer;
  ErrorLine(line);
}
}  // namespace

bool SetProgressLineShown(bool shown) {
  return g_progressLineShown.exchange(shown);
}

void ErrorLine(const std::string& line) {
  std::string text;
  if (g_progressLineShown.exchange(false)) text = "\r\x1b[K";
  text += line;
  text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message("error: ", format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Message("warning: ", format, args);
  va_end(args);
}

void LogMediaDbLine(const std::string& line) {
  std::fprintf(stderr, "wherewit-host: mediadb: %s\n", line.c_str());
}

}  // namespace wherewit_host
