// Where the module that holds the plug-in's code lives on disk.
#pragma once

// The path of a file named fileName in the directory of the module (shared
// library, DLL or executable) that contains this code: POSIX finds the
// module with dladdr, Windows with GetModuleHandleExA and
// GetModuleFileNameA. When the module's file name carries no directory,
// the result is fileName alone (relative to the working directory).
//
// Returns NUL-terminated text allocated with new (std::nothrow) char[],
// which the caller frees with delete[]; null when the module cannot be
// found or memory ran out.
char* PathBesideModule(const char* fileName) noexcept;
