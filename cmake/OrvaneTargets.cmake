# Helpers that keep every library and test target built the same way.

set(ORVANE_WARNINGS -Wall -Wextra)

# orvane_library(<name> [DEPS <targets>...] [SOURCES <files>...] [EXCLUDE <files>...])
# Builds every .cpp of the calling folder but main.cpp (or just SOURCES, and
# never EXCLUDE) into the static library orvane_<name>; a folder's main.cpp is
# the entry of the program built there.
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  endif()
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(NOT sources)
    # A package whose sources have not landed yet.
    add_library(orvane_${name} INTERFACE)
    target_include_directories(orvane_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(orvane_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(orvane_${name} STATIC ${sources})
  target_include_directories(orvane_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(orvane_${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_${name} PUBLIC ${ARG_DEPS})
endfunction()

# orvane_test(<prefix> [SHUFFLED] [DEPS <targets>...] [PROGRAMS <MACRO>=<target>...]
#             [LABELS ...] [PROPERTIES ...])
# Builds each *_test.cpp of the calling folder into its own GoogleTest program
# <prefix>_<file stem> (so one broken suite never blocks the others) and
# registers its cases with ctest. Only integration suites name PROGRAMS: each
# built program they start is a dependency, its path the macro's value.
# SHUFFLED also runs each program whole, its cases in one process in a random
# order (<program>.Shuffled; the seed is in its output), so that a case that
# leaves state behind for the next one shows.
function(orvane_test prefix)
  cmake_parse_arguments(ARG "SHUFFLED" "" "DEPS;PROGRAMS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(source IN LISTS sources)
    get_filename_component(stem "${source}" NAME_WE)
    set(target "${prefix}_${stem}")
    add_executable(${target} ${source})
    target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Hundreds of statically linked suites would each carry the debug
    # information of every library they link: gigabytes per build folder.
    # Their symbols stay, so a failure's backtrace still names functions.
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
    # The page's folder, for the suites of the embedded assets.
    target_compile_definitions(${target} PRIVATE ORVANE_FRONTEND_DIST="${ORVANE_FRONTEND_DIST}")
    foreach(program IN LISTS ARG_PROGRAMS)
      string(REPLACE "=" ";" parts "${program}")
      list(GET parts 0 macro)
      list(GET parts 1 programTarget)
      target_compile_definitions(${target} PRIVATE ${macro}="$<TARGET_FILE:${programTarget}>")
      add_dependencies(${target} ${programTarget})
    endforeach()
    # An empty LABELS value would swallow the next property's name.
    set(properties TIMEOUT 120 ${ARG_PROPERTIES})
    if(ARG_LABELS)
      list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    if(ARG_SHUFFLED)
      add_test(NAME ${target}.Shuffled COMMAND ${target} --gtest_shuffle)
      set_tests_properties(${target}.Shuffled PROPERTIES TIMEOUT 600 ${ARG_PROPERTIES})
      if(ARG_LABELS)
        set_tests_properties(${target}.Shuffled PROPERTIES LABELS "${ARG_LABELS}")
      endif()
    endif()
  endforeach()
endfunction()
