// Debug levels and diagnostic lines on standard output.
//
// The texts of the lines, odd spelling and spacing included ("Enquing",
// "Retry-Delay", two blanks before a delay), are kept word for word on
// purpose: people who run the host in a console and their scripts match on
// them. Do not correct them.
#pragma once

#include <cstdint>

#include "host/HostServices.h"
#include "support/CQXByteString.h"

// Reads one debug-level property into *level: first as an integer, then as a
// text scanned with "%lx". Each read that succeeds replaces the level.
void ReadDebugLevel(IQXPropertyRegistry* registry, const char* name, uint32_t* level);

// The plug-in object's lines: "wherewit: " then the message, then a flush.
// Nothing is written when level is 0. Numbers in the message are written
// as in the "C" locale whatever the process locale (PlainFormat), here and
// in the requestor's lines.
void LogPluginLine(uint32_t level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The requestor's lines: "wherewit:<tick count> " then the message, then a
// flush. Nothing is written when level is 0.
void LogRequestorLine(uint32_t level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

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
