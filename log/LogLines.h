// The diagnostic lines on standard output.
//
// The texts of the lines, odd spelling and spacing included ("Enquing",
// "Retry-Delay", two blanks before a delay), are kept word for word on
// purpose: people who run the host in a console and their scripts match on
// them. Do not correct them.
#pragma once

#include <cstdint>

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
