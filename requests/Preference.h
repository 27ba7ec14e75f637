// Preferences of the host application, kept in the registry under
// HKEY_CLASSES_ROOT, and the process-wide locale taken from "LangID".
#pragma once

#include "platform/RegistryRead.h"

// Reads the preference name of the application's current version into
// value. False, with value left as it was, when the name is missing or
// empty, or the version or the preference cannot be read.
bool ReadPreference(const char* name, char (&value)[kRegistryValueSize + 1]) noexcept;

// The "LangID" preference, read until it is non-empty and then kept for
// the life of the process; "" while it is missing or empty. Filled at most
// once even when several threads ask together: a thread that finds another
// one reading gets "" this time.
const char* ProcessLocale() noexcept;

// Forgets the kept locale so that the next ProcessLocale reads again. For
// tests only; not safe while another thread uses the locale.
void ForgetProcessLocale() noexcept;
