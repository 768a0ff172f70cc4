# Runs one libFuzzer target for five seconds, from its seed corpus. Each run keeps a core busy
# and CI runs them all on two cores, so the run is short.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(EXISTS ${SEEDS})
  file(GLOB _seeds ${SEEDS}/*)
  if(_seeds)
    file(COPY ${_seeds} DESTINATION ${WORK})
  endif()
endif()
# Also halts on any check that was built to go on after its report.
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1")
execute_process(COMMAND ${FUZZER} -max_total_time=5 -runs=2000000 -timeout=10 -rss_limit_mb=2048 ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed with ${rc}")
endif()
