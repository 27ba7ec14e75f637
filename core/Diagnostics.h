// Debug levels and diagnostic lines on standard output.
#pragma once

#include <cstdint>

#include "host/HostServices.h"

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
