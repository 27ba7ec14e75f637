# Finds the libraries the plug-in and the development host are built on.
find_package(PkgConfig QUIET)

# cJSON. The plug-in carries a private copy: a static library with hidden
# symbols inside the plug-in, so that the allocation hooks it installs at
# load time are its own and never those of a cJSON the host process uses
# (a host's trees would be freed through the plug-in's allocator, and a
# host calling cJSON after the plug-in was unloaded would jump into unmapped
# code). The Windows build gets it from scripts/build-win32.sh; on Linux it
# is compiled here from Debian's source package, which
# scripts/fetch-cjson-source.sh fetches once (to build/deps/cjson).
if(WIN32)
  find_path(CJSON_INCLUDE_DIR cjson/cJSON.h)
  find_library(CJSON_LIBRARY NAMES cjson)
  if(NOT CJSON_INCLUDE_DIR OR NOT CJSON_LIBRARY)
    message(FATAL_ERROR "cJSON not found (scripts/build-win32.sh builds it)")
  endif()
  add_library(dep_cjson INTERFACE)
  target_include_directories(dep_cjson INTERFACE ${CJSON_INCLUDE_DIR})
  target_link_libraries(dep_cjson INTERFACE ${CJSON_LIBRARY})
else()
  set(WHEREWIT_CJSON_SOURCE_DIR "" CACHE PATH
      "cJSON source (the directory of cJSON.c) of the plug-in's private copy; empty: Debian's, fetched")
  set(cjson_source ${WHEREWIT_CJSON_SOURCE_DIR})
  if(NOT cjson_source)
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-cjson-source.sh
                    OUTPUT_VARIABLE cjson_source OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE cjson_fetch)
    if(NOT cjson_fetch EQUAL 0)
      message(FATAL_ERROR "cJSON source not fetched (scripts/fetch-cjson-source.sh; "
                          "or set WHEREWIT_CJSON_SOURCE_DIR)")
    endif()
  endif()
  if(NOT EXISTS ${cjson_source}/cJSON.c OR NOT EXISTS ${cjson_source}/cJSON.h)
    message(FATAL_ERROR "no cJSON.c and cJSON.h in ${cjson_source}")
  endif()
  message(STATUS "Plug-in's private cJSON: ${cjson_source}")
  # The plug-in includes <cjson/cJSON.h>: the private header, ahead of the
  # system's.
  configure_file(${cjson_source}/cJSON.h ${PROJECT_BINARY_DIR}/cjson-private/cjson/cJSON.h
                 COPYONLY)
  add_library(wherewit_cjson STATIC ${cjson_source}/cJSON.c)
  target_include_directories(wherewit_cjson PUBLIC ${PROJECT_BINARY_DIR}/cjson-private)
  set_target_properties(wherewit_cjson PROPERTIES POSITION_INDEPENDENT_CODE ON
                                                  C_VISIBILITY_PRESET hidden)
  # Not this project's code: its warnings are not ours to mend.
  target_compile_options(wherewit_cjson PRIVATE -w)
  # As Debian builds it: the parser swaps '.' for the process locale's
  # decimal point before strtod, so "45.5" stays 45.5 in a host that set a
  # decimal-comma locale.
  target_compile_definitions(wherewit_cjson PRIVATE ENABLE_LOCALES)
  add_library(dep_cjson INTERFACE)
  target_link_libraries(dep_cjson INTERFACE wherewit_cjson)

  # The system's shared cJSON, for host programs and tests that use cJSON
  # themselves (Debian: libcjson-dev).
  find_path(SYSTEM_CJSON_INCLUDE_DIR cjson/cJSON.h)
  find_library(SYSTEM_CJSON_LIBRARY NAMES cjson)
  if(NOT SYSTEM_CJSON_INCLUDE_DIR OR NOT SYSTEM_CJSON_LIBRARY)
    message(FATAL_ERROR "cJSON not found (Debian: libcjson-dev)")
  endif()
  add_library(dep_system_cjson INTERFACE)
  target_include_directories(dep_system_cjson INTERFACE ${SYSTEM_CJSON_INCLUDE_DIR})
  target_link_libraries(dep_system_cjson INTERFACE ${SYSTEM_CJSON_LIBRARY})
endif()

# mbed TLS (only its crypto library is used)
find_path(MBEDTLS_INCLUDE_DIR mbedtls/md.h)
find_library(MBEDCRYPTO_LIBRARY NAMES mbedcrypto)
if(NOT MBEDTLS_INCLUDE_DIR OR NOT MBEDCRYPTO_LIBRARY)
  message(FATAL_ERROR "mbed TLS not found (Debian: libmbedtls-dev)")
endif()
add_library(dep_mbedcrypto INTERFACE)
target_include_directories(dep_mbedcrypto INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(dep_mbedcrypto INTERFACE ${MBEDCRYPTO_LIBRARY})

if(NOT CMAKE_CROSSCOMPILING)
  find_package(SQLite3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(Threads REQUIRED)
  if(WHEREWIT_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(WHEREWIT_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()

# exiv2 (EXIF reading of the host program's import; Debian: libexiv2-dev)
if(NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
  # expat (the GPX tracks of the host program's import --gpx; Debian:
  # libexpat1-dev)
  find_package(EXPAT REQUIRED)
endif()
