// The few kernel32 functions the MSVC-ABI host calls, declared here: the
// host is built without a Windows SDK and without a C runtime.
#pragma once

typedef unsigned int Size;  // size_t of a 32-bit MSVC program
typedef void* Handle;
typedef void* Module;

#define WINAPI_IMPORT extern "C" __declspec(dllimport)

WINAPI_IMPORT void __stdcall ExitProcess(unsigned int code);
WINAPI_IMPORT int __stdcall FreeLibrary(Module module);
WINAPI_IMPORT char* __stdcall GetCommandLineA();
WINAPI_IMPORT Module __stdcall GetModuleHandleA(const char* name);
WINAPI_IMPORT void* __stdcall GetProcAddress(Module module, const char* name);
WINAPI_IMPORT Handle __stdcall GetStdHandle(unsigned int which);
WINAPI_IMPORT void* __stdcall HeapAlloc(Handle heap, unsigned int flags, Size bytes);
WINAPI_IMPORT Handle __stdcall HeapCreate(unsigned int options, Size initial, Size maximum);
WINAPI_IMPORT int __stdcall HeapFree(Handle heap, unsigned int flags, void* block);
WINAPI_IMPORT Module __stdcall LoadLibraryA(const char* path);
WINAPI_IMPORT int __stdcall WriteFile(Handle file, const void* data, unsigned int bytes,
                                      unsigned int* written, void* overlapped);

constexpr unsigned int kStdOutputHandle = static_cast<unsigned int>(-11);
