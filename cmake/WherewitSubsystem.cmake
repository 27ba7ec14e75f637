# wherewit_part_includes(<target> <part> PUBLIC|INTERFACE)
# Gives <target> and whoever links it the include path of one part of the
# plug-in, and of no other: a directory of the build holding only the link
# <part> -> the part's sources, so that "part/File.h" is found there. A part
# reaches another part's headers only by linking that part's target.
function(wherewit_part_includes target part scope)
  set(dir ${PROJECT_BINARY_DIR}/parts/${part})
  # Made again at every configure, so that it always points into this tree.
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${part} ${dir}/${part} SYMBOLIC)
  target_include_directories(${target} ${scope} ${dir})
endfunction()

# wherewit_subsystem(<target> [SOURCES_DIR dir...])
# A static library of every .cpp file in the current directory (and the
# directories named), with the include path of its own part. It links
# nothing: the part's CMakeLists.txt names what it uses, PUBLIC what its
# headers include, PRIVATE what only its .cpp files include
# (scripts/check-deps.py holds the links to the includes).
function(wherewit_subsystem target)
  cmake_parse_arguments(ARG "" "" "SOURCES_DIR" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir IN LISTS ARG_SOURCES_DIR)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// no sources yet\n")
    endif()
    set(sources ${stub})
  endif()
  add_library(${target} STATIC ${sources})
  file(RELATIVE_PATH part ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  wherewit_part_includes(${target} ${part} PUBLIC)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()
