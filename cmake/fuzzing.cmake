# libFuzzer needs clang, while the rest of the test build uses g++. The fuzz targets are
# therefore built by a second configuration of this same project (TF_FUZZ=ON, clang),
# driven as an external project; it builds only the fuzzers and the library targets they
# link. Each target is run briefly as a ctest.
find_program(TF_CLANGXX clang++)
find_program(TF_CLANG clang)
if(NOT TF_CLANGXX)
  message(STATUS "clang++ not found: fuzz targets are not built")
  return()
endif()
include(${CMAKE_SOURCE_DIR}/fuzz/fuzzers.cmake)
include(ExternalProject)
set(TF_FUZZ_BIN ${CMAKE_BINARY_DIR}/fuzz)
# The build configures the fuzzers' tree; the test run compiles them (fuzzers.build, below).
ExternalProject_Add(fuzzers
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${TF_FUZZ_BIN}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TF_CLANGXX} -DCMAKE_C_COMPILER=${TF_CLANG}
             -DCMAKE_BUILD_TYPE=Debug -DTF_FUZZ=ON -DTF_BUILD_TESTS=OFF -DTF_BUILD_BENCH=OFF
             -DTF_UNITY=${TF_UNITY}
  BUILD_COMMAND ""
  # The inner configuration's chatter goes to its own log (shown when it fails), so its lines
  # do not mix with the outer build's progress.
  LOG_CONFIGURE ON
  LOG_OUTPUT_ON_FAILURE ON
  INSTALL_COMMAND "")
# The test run keeps the cores busy for nine tenths of its time: the rest is cases waiting on a
# browser, a window or a peer. Compiled there at the idle scheduling class, the fuzzers take
# only what the cases leave (a tenth of the whole build's CPU on two cores), and a case never
# waits for them. The runs below need them built first.
# Two jobs at most: the idle time of a two-core run has room for two, and on a larger machine
# more of them would only press on the memory the cases beside them use.
include(ProcessorCount)
ProcessorCount(_fuzz_jobs)
if(_fuzz_jobs LESS 1)
  set(_fuzz_jobs 1)
elseif(_fuzz_jobs GREATER 2)
  set(_fuzz_jobs 2)
endif()
find_program(TF_CHRT chrt REQUIRED)
add_test(NAME fuzzers.build
  COMMAND ${TF_CHRT} --idle 0 ${CMAKE_COMMAND} --build ${TF_FUZZ_BIN} --target fuzzers
          --parallel ${_fuzz_jobs})
# First of all (the highest cost), on one slot; on a busy machine it may take the whole run.
set_tests_properties(fuzzers.build PROPERTIES LABELS fuzz FIXTURES_SETUP fuzzers COST 1000
                     PROCESSORS 1 TIMEOUT 3600)
foreach(f IN LISTS TF_FUZZERS)
  set(_corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${f})
  set(_work ${CMAKE_BINARY_DIR}/fuzz-corpus/${f})
  # Seeds are copied into a scratch corpus so a run never writes into the source tree.
  add_test(NAME fuzz.${f}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${TF_FUZZ_BIN}/${f} -DSEEDS=${_corpus} -DWORK=${_work}
            -P ${CMAKE_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  # A run keeps one core busy for its whole time (four of ctest's slots).
  tf_test_cost(_cost 4 OFF)
  set_tests_properties(fuzz.${f} PROPERTIES LABELS fuzz TIMEOUT 300 PROCESSORS 4 COST ${_cost}
                       FIXTURES_REQUIRED fuzzers)
endforeach()
