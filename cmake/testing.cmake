if(TF_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
endif()

# tf_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [USES lib3] [LABELS l] [RESOURCE_LOCK r])
# One GoogleTest binary; each test case becomes its own ctest entry so tests run in
# parallel and any single one can be run alone. TF_SOURCE_DIR and TF_BINARY_DIR are
# compile definitions of every test; TF_SOURCE_DIR is also in the environment. USES names
# libraries whose headers the test includes but which reach its link line through LIBS
# already (naming them in LIBS would put them on the line twice). RESOURCE_LOCK names what the
# test's cases hold alone (fixed ports, say): ctest runs no two holders at once.
function(tf_add_test name)
  if(NOT TF_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;USES;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  foreach(_used IN LISTS T_USES)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${_used},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_definitions(${name} PRIVATE
    TF_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TF_BINARY_DIR="${CMAKE_BINARY_DIR}")
  tf_warnings(${name})
  # The code under test keeps -O1; the tests' own code is mostly GoogleTest expansion that
  # compiles twice as fast unoptimised and runs briefly.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  set(_props ENVIRONMENT "TF_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()

# tf_test_uses_engine(target): a test that runs our engine as its peer (src/testsupport's
# engine_host) gets the binary's path as TF_ENGINE_PATH and is built after it.
function(tf_test_uses_engine target)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
    add_dependencies(${target} tallowfen-engine)
  endif()
endfunction()
