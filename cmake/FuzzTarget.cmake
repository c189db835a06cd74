# libFuzzer targets, built with clang beside the project's g++ build.
#
# orvane_fuzz_target(<name> SOURCES <files>... HEADERS_FROM <folders>...)
# builds the program <name> from SOURCES with -fsanitize=fuzzer,address,undefined
# when a clang++ is found that links libFuzzer and compiles the project's
# C++ (clang 16 or later: clang 14 cannot use libstdc++'s std::expected).
# Without one the target is left out; with one it is built on request
# (`cmake --build build --target <name>`, the program then in
# <name>.dir of the build folder: a sanitized clang build of the project's
# templates takes minutes). ORVANE_FUZZ_CLANG names the compiler to
# use instead of searching.
#
# Clang before 19 does not announce the concepts level that libstdc++ 12
# asks of it before it offers std::expected, though clang 16 and later
# implement it; the macro is set for them.

set(ORVANE_FUZZ_CLANG "" CACHE FILEPATH "clang++ that builds the libFuzzer targets (searched when empty)")
set(ORVANE_FUZZ_FLAGS -std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L)

function(orvane_find_fuzz_clang out)
  if(ORVANE_FUZZ_CLANG)
    set(candidates "${ORVANE_FUZZ_CLANG}")
  else()
    set(candidates clang++ clang++-19 clang++-18 clang++-17 clang++-16)
  endif()
  set(probe "${CMAKE_BINARY_DIR}/fuzz_probe.cpp")
  file(WRITE "${probe}" [=[
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
std::expected<std::string, std::string> text() { return "x"; }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return text()->size() == 1 ? 0 : 1; }
]=])
  foreach(candidate IN LISTS candidates)
    find_program(path_${candidate} NAMES "${candidate}" NO_CACHE)
    if(NOT path_${candidate})
      continue()
    endif()
    execute_process(COMMAND "${path_${candidate}}" ${ORVANE_FUZZ_FLAGS} -fsanitize=fuzzer "${probe}" -o "${CMAKE_BINARY_DIR}/fuzz_probe"
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      set(${out} "${path_${candidate}}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

if(NOT DEFINED ORVANE_FUZZ_CLANG_FOUND)
  orvane_find_fuzz_clang(found)
  set(ORVANE_FUZZ_CLANG_FOUND "${found}" CACHE INTERNAL "clang++ for libFuzzer targets, empty when none")
  if(found)
    message(STATUS "libFuzzer targets: ${found}")
  else()
    message(STATUS "libFuzzer targets: left out (no clang++ 16 or later with libFuzzer)")
  endif()
endif()

function(orvane_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS_FROM" ${ARGN})
  if(NOT ORVANE_FUZZ_CLANG_FOUND)
    return()
  endif()
  set(headers "")
  foreach(folder IN LISTS ARG_HEADERS_FROM)
    file(GLOB found CONFIGURE_DEPENDS "${folder}/*.h")
    list(APPEND headers ${found})
  endforeach()
  set(flags ${ORVANE_FUZZ_FLAGS} -O1 -g -fsanitize=fuzzer,address,undefined)
  set(objects "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(stem "${source}" NAME_WE)
    set(object "${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${stem}.o")
    add_custom_command(
      OUTPUT "${object}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/${name}.dir"
      COMMAND "${ORVANE_FUZZ_CLANG_FOUND}" ${flags} -I "${PROJECT_SOURCE_DIR}/src" -I "${PROJECT_SOURCE_DIR}/tests"
              -c "${source}" -o "${object}"
      DEPENDS "${source}" ${headers}
      COMMENT "Compiling ${stem} for the fuzz target ${name}"
      VERBATIM)
    list(APPEND objects "${object}")
  endforeach()
  set(program "${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${name}")
  add_custom_command(
    OUTPUT "${program}"
    COMMAND "${ORVANE_FUZZ_CLANG_FOUND}" ${flags} ${objects} -o "${program}"
    DEPENDS ${objects}
    COMMENT "Linking the fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS "${program}")
endfunction()
