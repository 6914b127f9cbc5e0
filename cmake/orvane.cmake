# Small helpers so every package folder reads the same way.
#
#   orvane_package(NAME SOURCES a.cpp ... DEPS ssp_other Boost::json ...)
#       static library ssp_NAME; the repository root is on its include path,
#       so headers are included as "ssp/NAME/header.h".
#   orvane_test(NAME SOURCES x_test.cpp DEPS ... [INTEGRATION])
#       GoogleTest executable registered with CTest; INTEGRATION labels it
#       "integration" (needs Redis, ClickHouse or the running binary).
#   orvane_fuzzer(NAME SOURCES x_fuzz.cpp DEPS ...)
#       libFuzzer target, built with ORVANE_FUZZ (clang). Without it, and with
#       ORVANE_TESTS, the same sources are linked with a plain main() that replays
#       the kept inputs of fuzz/corpus/NAME/, registered as the unit test NAME.

function(orvane_package name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(ssp_${name} STATIC ${ARG_SOURCES})
  target_include_directories(ssp_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(ssp_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(orvane_test name)
  if(NOT ORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "INTEGRATION" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_INTEGRATION)
    set_tests_properties(${name} PROPERTIES LABELS integration)
  else()
    set_tests_properties(${name} PROPERTIES LABELS unit)
  endif()
endfunction()

function(orvane_fuzzer name)
  if(NOT ORVANE_FUZZ AND NOT ORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ORVANE_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_corpus_main.cpp)
    add_test(NAME ${name} COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
