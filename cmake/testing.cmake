# The tests' own code: mostly GoogleTest expansion that compiles twice as fast unoptimised and
# runs briefly. The sanitizers' checks are the code under test's (its libraries keep them); in
# the tests' own code the undefined-behaviour checks were a third of compiling it and the
# address checks a fifth of the rest. The programs still run under the address sanitizer's
# runtime, so test code that speaks to it (leak suppressions, its allocator's figures) asks
# for TF_UNDER_ADDRESS_SANITIZER. Without line tables: a failed check names its own file and
# line, and a sanitizer's report of the code under test keeps the libraries' lines; the tables
# were a twentieth of compiling a test unit.
set(TF_TEST_CODE_OPTIONS $<$<CONFIG:Debug>:-O0> $<$<CONFIG:Debug>:-g0>
    $<$<BOOL:${TF_SANITIZE}>:-fno-sanitize=undefined>
    $<$<BOOL:${TF_SANITIZE}>:-fno-sanitize=address>
    $<$<BOOL:${TF_SANITIZE}>:-DTF_UNDER_ADDRESS_SANITIZER=1>)

if(TF_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  # One precompiled header of what nearly every test includes, made once and taken by every
  # test program: parsing GoogleTest and nlohmann-json is a fifth of compiling a test file.
  # It is built as a program so that its code model (-fPIE) is the tests' own.
  file(WRITE ${CMAKE_BINARY_DIR}/tf_test_pch_main.cpp "int main() { return 0; }\n")
  add_executable(tf_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/tf_test_pch_main.cpp)
  target_link_libraries(tf_test_pch PRIVATE GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
  target_compile_options(tf_test_pch PRIVATE ${TF_TEST_CODE_OPTIONS})
  target_compile_definitions(tf_test_pch PRIVATE
    TF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TF_BINARY_DIR="${CMAKE_BINARY_DIR}")
  tf_warnings(tf_test_pch)
  set_target_properties(tf_test_pch PROPERTIES UNITY_BUILD OFF)
  set(TF_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring>
    <deque> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional>
    <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant>
    <vector>)
  target_precompile_headers(tf_test_pch PRIVATE ${TF_TEST_PCH_HEADERS})
endif()

# tf_test_pch_variant(name LIBS ...): the shared header made again for test programs whose
# libraries change the code model or the macros it is compiled with (Qt asks for -fPIC); they
# name it with PCH_FROM.
function(tf_test_pch_variant name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/tf_test_pch_main.cpp)
  target_link_libraries(${name} PRIVATE ${P_LIBS} GTest::gmock GTest::gtest
                        nlohmann_json::nlohmann_json)
  target_compile_options(${name} PRIVATE ${TF_TEST_CODE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    TF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TF_BINARY_DIR="${CMAKE_BINARY_DIR}")
  tf_warnings(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_precompile_headers(${name} PRIVATE ${TF_TEST_PCH_HEADERS})
endfunction()

# tf_test_cost(<var> <slots> <locked>): the ctest COST of a case that takes <slots> slots and,
# when <locked> is true, a RESOURCE_LOCK. ctest starts cases in descending cost and passes
# over one wider than the slots left free, giving those to narrower ones: a wide case queued
# behind the short ones waits until they are all done and then runs alone. Wider cases
# therefore come first, each that ends handing its slots to the next, and a lock's holders
# come before the cases that need none.
function(tf_test_cost out slots locked)
  if(slots GREATER_EQUAL 4 OR locked)
    math(EXPR _cost "100 + 50 * ${slots}")
    set(${out} ${_cost} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# tf_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [USES lib3] [LABELS l] [RESOURCE_LOCK r]
#             [PROCESSORS n] [HEAVY filter [HEAVY_PROCESSORS n] [LONG]] [TIMEOUT s]
#             [LOCKED filter CASE_LOCK r [LOCKED_PROCESSORS n]] [NO_PCH | PCH_FROM target])
# One GoogleTest binary; each test case becomes its own ctest entry so tests run in
# parallel and any single one can be run alone. TF_SOURCE_DIR and TF_BINARY_DIR are
# compile definitions of every test; TF_SOURCE_DIR is also in the environment. USES names
# libraries whose headers the test includes but which reach its link line through LIBS
# already (naming them in LIBS would put them on the line twice). RESOURCE_LOCK names what the
# test's cases hold alone (fixed ports, say): ctest runs no two holders at once. PROCESSORS is
# what one case keeps busy, in ctest's slots (see scripts/test: a core is four slots), so that
# cases that stream and encode do not starve each other while cases that mostly wait share
# the cores. HEAVY is a GoogleTest filter ("Suite.*:Other.Case") of the cases that keep cores
# busy (streams, encodes, a browser); they take HEAVY_PROCESSORS slots (default 4: a core)
# and the program's other cases PROCESSORS. NO_PCH leaves out the shared precompiled header,
# for a program that must include something before GoogleTest; PCH_FROM takes a variant of it
# (tf_test_pch_variant) instead. LOCKED is a filter of cases that hold CASE_LOCK alone (a fixed
# socket, say) while the program's other cases need nothing of it; they take LOCKED_PROCESSORS
# slots (default PROCESSORS) and count as neither heavy nor light. LONG says the heavy cases
# run longest (most of a minute on two cores): they start before the other cases of their
# width, so that the run does not end with one of them alone.
function(tf_add_test name)
  if(NOT TF_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_PCH;LONG"
                        "PROCESSORS;HEAVY;HEAVY_PROCESSORS;TIMEOUT;PCH_FROM;LOCKED;CASE_LOCK;LOCKED_PROCESSORS"
                        "SOURCES;LIBS;USES;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test programs may give the leak checker the one list of other libraries' allocations.
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main tf_library_leaks)
  # Past a crash of the leak checker itself at the end, the program's own exit status stands.
  if(TF_SANITIZE)
    target_link_libraries(${name} PRIVATE tf_leak_check_crash)
  endif()
  foreach(_used IN LISTS T_USES)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${_used},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_definitions(${name} PRIVATE
    TF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TF_BINARY_DIR="${CMAKE_BINARY_DIR}")
  tf_warnings(${name})
  target_compile_options(${name} PRIVATE ${TF_TEST_CODE_OPTIONS})
  # A test program starts once for each case; linked at a fixed address it has no relocations
  # to apply to its data, which saves a sixth of every start.
  target_link_options(${name} PRIVATE -no-pie)
  # The shared header holds nlohmann-json, whose instances are compiled in a library of their
  # own (cmake/dependencies.cmake).
  if(T_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${T_PCH_FROM})
    target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
  elseif(NOT T_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM tf_test_pch)
    target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
  endif()
  set(_props ENVIRONMENT "TF_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_TIMEOUT)
    list(APPEND _props TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  set(_light ${_props})
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  list(APPEND _light PROCESSORS ${T_PROCESSORS})
  set(_locked OFF)
  if(T_RESOURCE_LOCK)
    set(_locked ON)
  endif()
  tf_test_cost(_cost ${T_PROCESSORS} ${_locked})
  if(_cost)
    list(APPEND _light COST ${_cost})
  endif()
  # Each program's cases are listed as it is linked, beside the rest of the build: listed when
  # ctest starts, the programs ran one after another for two minutes with a core idle.
  # The locked cases are a group of their own, left out of the heavy and light filters.
  set(_not_locked "")
  set(_light_filter "")
  if(T_LOCKED)
    if(NOT T_CASE_LOCK)
      message(FATAL_ERROR "tf_add_test(${name}): LOCKED needs CASE_LOCK")
    endif()
    if(NOT T_LOCKED_PROCESSORS)
      set(T_LOCKED_PROCESSORS ${T_PROCESSORS})
    endif()
    set(_case_locks ${T_RESOURCE_LOCK} ${T_CASE_LOCK})
    tf_test_cost(_cost ${T_LOCKED_PROCESSORS} ON)
    gtest_discover_tests(${name} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60
      TEST_FILTER "${T_LOCKED}" PROPERTIES ${_props} RESOURCE_LOCK "${_case_locks}"
      PROCESSORS ${T_LOCKED_PROCESSORS} COST ${_cost})
    set(_not_locked "-${T_LOCKED}")
    set(_light_filter "-${T_LOCKED}")
  endif()
  if(T_LONG AND NOT T_HEAVY)
    message(FATAL_ERROR "tf_add_test(${name}): LONG needs HEAVY")
  endif()
  if(T_HEAVY)
    if(NOT T_HEAVY_PROCESSORS)
      set(T_HEAVY_PROCESSORS 4)
    endif()
    tf_test_cost(_cost ${T_HEAVY_PROCESSORS} ${_locked})
    if(T_LONG)
      if(NOT _cost)
        set(_cost 0)
      endif()
      math(EXPR _cost "${_cost} + 25")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60
      TEST_FILTER "${T_HEAVY}${_not_locked}" PROPERTIES ${_props} PROCESSORS ${T_HEAVY_PROCESSORS}
      COST ${_cost})
    if(T_LOCKED)
      set(_light_filter "-${T_HEAVY}:${T_LOCKED}")
    else()
      set(_light_filter "-${T_HEAVY}")
    endif()
  endif()
  if(_light_filter)
    gtest_discover_tests(${name} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60
      TEST_FILTER "${_light_filter}" PROPERTIES ${_light})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 60 PROPERTIES ${_light})
  endif()
endfunction()

# tf_test_uses_engine(target): a test that runs our engine as its peer (src/testsupport's
# engine_host) gets the binary's path as TF_ENGINE_PATH and is built after it.
function(tf_test_uses_engine target)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
    add_dependencies(${target} tallowfen-engine)
    if(TARGET tf_engine_failure_report)
      target_link_libraries(${target} PRIVATE tf_engine_failure_report)
    endif()
  endif()
endfunction()
