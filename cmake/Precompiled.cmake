# What makes the build of the tests quick: precompiled headers and the
# optimisation of the test code itself.
#
# Precompiled headers: much of the time of a build goes into parsing the same
# third-party and standard headers again for every source (googletest, ACE,
# the standard library); a target whose sources share them parses them once
# into a precompiled header that every one of its sources starts from. Only
# third-party and standard headers go in, never our own: a change to one of
# ours rebuilds only what includes it, and the layer views still decide which
# of our headers a layer sees. Each source keeps its own includes and must
# compile without the precompiled header too: configure with -DZUR_PCH=OFF to
# check that.
option(ZUR_PCH "Precompile the common third-party headers of the test programs" ON)

# The code of the test programs (the tests, not the code they test, which is
# built as everything else) carries line tables only (-g1) in the default
# build type: a failure and a sanitizer's report still point at file and
# line, and the tests compile in about two thirds of the time they take with
# full debug information. Empty keeps the build type's flags.
set(ZUR_TEST_CODE_FLAGS "-g1" CACHE STRING
    "Extra flags for the test programs' own sources in RelWithDebInfo builds")

# zur_precompile(TARGET header...)
# Headers are given as for target_precompile_headers, e.g. <gtest/gtest.h>.
function(zur_precompile target)
  if(ZUR_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# zur_test_program(TARGET [SINGLE_SOURCE] [PRECOMPILE header...])
# A googletest program: its code gets ZUR_TEST_CODE_FLAGS, and googletest, the
# standard headers that most tests use and the given headers are precompiled,
# unless the program has a single source (SINGLE_SOURCE), where a precompiled
# header would only add its own build.
function(zur_test_program target)
  cmake_parse_arguments(T "SINGLE_SOURCE" "" "PRECOMPILE" ${ARGN})
  if(ZUR_TEST_CODE_FLAGS)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${ZUR_TEST_CODE_FLAGS}>")
  endif()
  if(T_SINGLE_SOURCE)
    return()
  endif()
  zur_precompile(${target}
    <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <mutex> <set> <sstream> <string> <thread> <utility> <vector>
    <fcntl.h> <signal.h> <sys/socket.h> <sys/stat.h> <sys/wait.h> <unistd.h>
    ${T_PRECOMPILE})
endfunction()

# ccache takes a compilation that starts from a precompiled header into its
# cache only when told that the header's macros and __TIME__ may be ignored;
# without that it compiles each such source every time. When ccache is the
# launcher, it is told so for this build alone (sloppiness set in the
# environment is kept).
if(ZUR_PCH)
  foreach(lang C CXX)
    set(launcher "${CMAKE_${lang}_COMPILER_LAUNCHER}")
    if(launcher MATCHES "(^|/)ccache(;|$)")
      string(REPLACE "," ";" sloppiness "$ENV{CCACHE_SLOPPINESS}")
      list(APPEND sloppiness pch_defines time_macros include_file_mtime include_file_ctime)
      list(REMOVE_DUPLICATES sloppiness)
      list(JOIN sloppiness "," sloppiness)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=${sloppiness}" ${launcher})
    endif()
  endforeach()
endif()
