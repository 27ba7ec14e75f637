# Cross-build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WHEREWIT_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "MinGW-w64 tool prefix")
# Debian ships two thread models: the default (win32) has no std::mutex or
# std::thread; "-posix" has them, on winpthreads (linked statically). The
# plug-in uses neither; the Win32 test host does.
set(WHEREWIT_MINGW_THREADS "" CACHE STRING "MinGW compiler variant suffix: empty or -posix")
set(CMAKE_C_COMPILER ${WHEREWIT_MINGW_PREFIX}-gcc${WHEREWIT_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${WHEREWIT_MINGW_PREFIX}-g++${WHEREWIT_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${WHEREWIT_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WHEREWIT_MINGW_PREFIX} ${WHEREWIT_WIN32_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# cJSON marks its functions __declspec(dllexport) on Windows unless told
# otherwise; linked statically into wherewit.dll they would all become
# exports beside QVBCreateInstance. The same definition reaches the cJSON
# build and every file that includes cJSON.h.
# mbed TLS is built with MBEDTLS_PLATFORM_MEMORY, so that its allocations
# (the HMAC context of every signed request) go through the functions the
# plug-in sets at load (core/module/ModuleInit.cpp) instead of msvcrt's
# calloc and free; the plug-in's files see the same configuration.
set(CMAKE_C_FLAGS_INIT "-DCJSON_HIDE_SYMBOLS -DMBEDTLS_PLATFORM_MEMORY")
set(CMAKE_CXX_FLAGS_INIT "-DCJSON_HIDE_SYMBOLS -DMBEDTLS_PLATFORM_MEMORY")
# Nothing of the MinGW runtime is left for the host process to provide.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
