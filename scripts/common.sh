# Shared by scripts/run and scripts/test (sourced): configure and build quietly, with a few
# lines of progress; the whole output goes to the build folder's configure.log and build.log.

# tf_configure <build folder> <cmake arguments...>
tf_configure() {
  local build="$1"
  shift
  mkdir -p "$build"
  echo "configure: $build"
  if ! cmake -S "$root" -B "$build" -G Ninja "$@" >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    return 1
  fi
}

# tf_build <build folder> [cmake --build arguments...]
tf_build() {
  local build="$1" status
  shift
  set +e
  NINJA_STATUS="[%f/%t] " cmake --build "$build" "$@" 2>&1 |
    python3 "$root/scripts/progress" build "$build/build.log"
  status=${PIPESTATUS[0]}
  set -e
  if [[ $status -ne 0 ]]; then
    echo "build: failed (whole output: $build/build.log)" >&2
  fi
  return "$status"
}

# tf_build_bundle [cmake --build arguments...]: the optimised app bundle in build/release, which
# scripts/run runs.
tf_build_bundle() {
  tf_configure "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTF_BUILD_TESTS=OFF
  tf_build "$root/build/release" --target app_bundle "$@"
}
