// Outside text made safe for a diagnostic line.
#pragma once

#include "support/CQXByteString.h"

// Outside text (a place, a path from the environment) made safe for a log
// line: line feed, carriage return and tab become \n, \r and \t; every
// other byte below 0x20, DEL, the C1 controls (U+0080 to U+009F) and every
// byte that is not part of well-formed UTF-8 become \xhh. Printable ASCII
// (the backslash of a Windows path included) and other UTF-8 stay as they
// are, so the text cannot end its line, write a line of its own or drive
// the terminal.
class LogSafeText {
 public:
  explicit LogSafeText(const char* text) noexcept;
  LogSafeText(const LogSafeText&) = delete;
  LogSafeText& operator=(const LogSafeText&) = delete;
  // The escaped text; "" for null, "(text not shown: out of memory)" when
  // there was no memory for it.
  const char* Text() const noexcept;

 private:
  CQXByteString escaped_;
  bool complete_ = false;
};
