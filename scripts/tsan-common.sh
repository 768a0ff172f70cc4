# Shared by the race checks' scripts and scripts/test (sourced after scripts/common.sh): their
# ThreadSanitizer build folder, the environment their programs run in, and the test run's
# start and end of them. Sourcing it changes nothing else.

tsan_build="$root/build/tsan"

# tsan_configure: build/tsan, only configured; each script builds the programs it runs.
tsan_configure() {
  tf_configure "$tsan_build" -DCMAKE_BUILD_TYPE=Debug -DTF_TSAN=ON -DTF_BUILD_TESTS=ON \
    -DTF_BUILD_BENCH=OFF
}

# tsan_binary <program>: the path of a built test program, or nothing.
tsan_binary() {
  find "$tsan_build" -type f -name "$1" -perm -u+x -print -quit
}

# tsan_environment: any report ends a program with status 66. GLib's slice allocator hands
# memory freed on one thread to another without the calls the sanitizer watches, which it
# would take for races between the memory's two users: with malloc behind it, each new block
# starts afresh. Only the race checks' programs run with these.
tsan_environment() {
  export TSAN_OPTIONS="halt_on_error=1 exitcode=66 \
suppressions=$root/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
  export G_SLICE=always-malloc
}

# tsan_start [ctest arguments...]: the test run builds the race checks beside its cases, at
# the idle scheduling class (scripts/tsan-suites build); a run of chosen cases leaves them out.
tsan_pid=""
tsan_start() {
  if [[ $# -ne 0 ]]; then
    return 0
  fi
  mkdir -p "$tsan_build"
  # A process group of its own, ended with the test run however that ends.
  setsid "$root/scripts/tsan-suites" build >"$tsan_build/suites-build.log" 2>&1 &
  tsan_pid=$!
  trap 'kill -- -"$tsan_pid" 2>/dev/null || true' EXIT
}

# tsan_finish: once the cases are done, waits for the build and runs the race checks; fails
# when either fails.
tsan_finish() {
  if [[ -z $tsan_pid ]]; then
    return 0
  fi
  local built=0
  wait "$tsan_pid" || built=$?
  trap - EXIT
  if [[ $built -ne 0 ]]; then
    cat "$tsan_build/suites-build.log" >&2
    return 1
  fi
  "$root/scripts/tsan-suites" run
}
