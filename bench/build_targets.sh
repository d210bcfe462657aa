# Sourced by the bench scripts after scripts/lib.sh: `bench_build <build-dir
# or ""> <target>...` sets $build (default: build/ of the repository),
# configures the build directory when it has never been configured, and
# builds the targets.
bench_build() {
  build="${1:-$repo/build}"
  shift
  case "$build" in /*) ;; *) build="$repo/$build" ;; esac
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build" -DTESSELCTL_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build" --target "$@" -j "$jobs" >/dev/null
}
