/*
 * Turns printf-style messages into prefixed lines, drops trailing newlines, keeps a copy while
 * capture is on and hands each line to the sink or standard error. One mutex guards the sink, the
 * capture flag and the captured lines.
 */
#include "devhost/Log.h"

#include <cstdarg>
#include <cstdio>

namespace devhost {

Logger::Logger() = default;

void Logger::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void Logger::SetCapture(bool capture) {
  std::lock_guard<std::mutex> lock(mutex_);
  capture_ = capture;
}

std::vector<std::string> Logger::Captured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return captured_;
}

void Logger::ClearCaptured() {
  std::lock_guard<std::mutex> lock(mutex_);
  captured_.clear();
}

bool Logger::Saw(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& line : captured_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void Logger::Log(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    text = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // For 600 characters, n is 600: 601 bytes leave room for the terminator, which is then cut
    // off.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, copy);
    text.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  Line(text);
}

void Logger::Line(const std::string& text) {
  std::string line = "devhost: " + text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  Sink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capture_) captured_.push_back(line);
    // Copied so that it runs unlocked; a sink that logs would otherwise deadlock.
    sink = sink_;
  }
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

}  // namespace devhost
