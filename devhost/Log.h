// The host's log: one line per message, "devhost: " + text, to a sink
// (standard error unless the configuration gives another). Tests capture
// the lines to check what the host complained about.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace devhost {

class Logger {
 public:
  using Sink = std::function<void(const std::string& line)>;  // line without newline

  Logger();
  void SetSink(Sink sink);  // null: standard error
  void SetCapture(bool capture);
  std::vector<std::string> Captured() const;
  void ClearCaptured();
  // True when a captured line contains `text`.
  bool Saw(const std::string& text) const;

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Line(const std::string& text);

 private:
  mutable std::mutex mutex_;
  Sink sink_;
  bool capture_ = false;
  std::vector<std::string> captured_;
};

}  // namespace devhost
