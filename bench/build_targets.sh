# Sourced by the bench scripts: `bench_build <build-dir or ""> <target>...`
# sets $root and $build (default: build/ of the repository), configures the
# build directory when it has never been configured, and builds the targets.
bench_build() {
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  build="${1:-$root/build}"
  shift
  case "$build" in /*) ;; *) build="$root/$build" ;; esac
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DTESSELCTL_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build" --target "$@" -j2 >/dev/null
}
