# How the test programs are built and handed to CTest.
#
# Every test carries labels, so that a run picks what it needs (ctest -L LABEL, -LE LABEL):
#   unit     in one process: the core's and the verdict cache's tests, the fuzz replays
#   cli      velbrin-scan and the core's scan run as child processes: command line and faults
#   gui      the window
#   python   the Python package's pytest suite
#   install  cmake --install, and the Debian package
#   slow     what ./test.sh --quick leaves out: the Debian package (cpack and apt-get, a minute)
# COST makes CTest start the long tests first, before it has timed them once, so that they do
# not end up running alone at the end.

# Test programs' own code is compiled for a quick build (the test build compiles twice as much
# code as the programs): what the tests exercise is the core and the programs, which keep the
# build type's flags; the tests' own code (the test files, the fixtures of tests/support, the fuzz
# targets' replays and seed writer, the helper programs the tests start) prepares fixtures and
# compares. Line tables are enough for a failure's or a sanitizer's stack trace. In the sanitizer
# build the tests' own code is not optimised at all: every memory access and every operation is
# still instrumented (an optimiser can only take checks away), and GCC compiles instrumented code
# at -O0 in less than half the time it takes at -O1. OPTIMISED keeps -O1 there too, for code the
# tests run over and over (the fixtures build their files byte by byte): unoptimised, it would
# cost the tests more time than it saves the build.
#
#   velbrin_test_code(TARGET [OPTIMISED])
function(velbrin_test_code target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OPTIMISED" "" "")
  if(VELBRIN_SANITIZE AND NOT arg_OPTIMISED)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0;-g1>)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1;-g1>)
  endif()
endfunction()

# GoogleTest's main, compiled once for every test program. In the sanitizer build GoogleTest's and
# GoogleMock's headers are precompiled with it, once for all the GoogleTest programs
# (velbrin_add_gtest), whose files all include them: reading them is a fifth of what an
# instrumented test file costs. Not in the other builds, whose test code is optimised: there GCC
# 12 warns, through a precompiled header, of the standard library's own std::string code
# (-Warray-bounds) where it does not otherwise. A flag of a program that made the precompiled
# header unusable is a warning (-Winvalid-pch), and so an error with VELBRIN_WERROR.
function(velbrin_test_main_library)
  add_library(velbrin_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(velbrin_test_main PUBLIC velbrin_core GTest::gtest GTest::gmock)
  if(VELBRIN_SANITIZE)
    target_precompile_headers(velbrin_test_main PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  velbrin_test_code(velbrin_test_main)
endfunction()

# A GoogleTest program as CTest tests: the whole program as one test, or, with SHARDS N, as N
# tests that run side by side, each a share of the cases (GoogleTest's sharding). A test per case
# would start the program once for each of hundreds of cases, which costs more than most cases
# take. A case that skips is listed by ./test.sh at the end of its run.
#
#   velbrin_add_gtest(TARGET LABELS label... [SHARDS N] [TIMEOUT SECONDS] [COST N]
#                     [ENVIRONMENT NAME=value...])
function(velbrin_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHARDS;TIMEOUT;COST" "LABELS;ENVIRONMENT")
  target_link_libraries(${target} PRIVATE velbrin_test_main)
  if(VELBRIN_SANITIZE)
    target_precompile_headers(${target} REUSE_FROM velbrin_test_main)
  endif()
  velbrin_test_code(${target})
  if(NOT arg_SHARDS)
    set(arg_SHARDS 1)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  if(NOT arg_COST)
    set(arg_COST 0)
  endif()
  if(arg_SHARDS EQUAL 1)
    add_test(NAME ${target} COMMAND ${target})
    set(names ${target})
    if(arg_ENVIRONMENT)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
  else()
    set(names)
    math(EXPR last "${arg_SHARDS} - 1")
    foreach(index RANGE 0 ${last} 1)
      math(EXPR number "${index} + 1")
      set(name ${target}.${number}of${arg_SHARDS})
      add_test(NAME ${name} COMMAND ${target})
      set(shard_environment GTEST_TOTAL_SHARDS=${arg_SHARDS} GTEST_SHARD_INDEX=${index}
                            ${arg_ENVIRONMENT}
      )
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${shard_environment}")
      list(APPEND names ${name})
    endforeach()
  endif()
  set_tests_properties(
    ${names} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT} COST ${arg_COST}
  )
endfunction()
