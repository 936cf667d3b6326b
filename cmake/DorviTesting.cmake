# dorvi_unit_test(<name> SOURCES ... LIBS ...)
#   A GoogleTest program run headless under ctest, label "unit". The target dorvi_unit_tests
#   builds every such program and what it links: all that `ctest -L unit` runs.
# dorvi_e2e_test(<name> SOURCES ... LIBS ... [ARGS ...] [TIMEOUT s] [SESSION_ENV VAR=VALUE ...]
#                [RESOURCE_LOCK name ...])   e.g. RESOURCE_LOCK port3000 for tests that serve on loopback port 3000
#   A program run inside a private desktop session (Xvfb, session D-Bus, window
#   manager; see tests/e2e/with-session), label "e2e".
set(DORVI_WITH_SESSION "${CMAKE_CURRENT_LIST_DIR}/../tests/e2e/with-session")

function(dorvi_unit_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  dorvi_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT TARGET dorvi_unit_tests)
    add_custom_target(dorvi_unit_tests)
  endif()
  add_dependencies(dorvi_unit_tests ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit TIMEOUT ${T_TIMEOUT})
endfunction()

function(dorvi_e2e_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS;SESSION_ENV;RESOURCE_LOCK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_SOURCES)
    add_executable(${name} ${T_SOURCES})
    dorvi_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(cmd $<TARGET_FILE:${name}>)
  else()
    set(cmd)
  endif()
  add_test(NAME ${name}
    COMMAND env ${T_SESSION_ENV} "${DORVI_WITH_SESSION}" ${cmd} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()

# dorvi_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program (not run by ctest).
function(dorvi_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  dorvi_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  # bench/bench_report.h
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/bench")
endfunction()
