#!/usr/bin/env bash
# Cross-builds the program for Windows: build-win-<arch>/tesselctl.exe, and
# its stripped copy to ship, build-win-<arch>/shipped/tesselctl.exe.
#
#   scripts/windows/build.sh x86_64|i686 [extra cmake arguments]
#
# The same CMake project as on Linux, configured with the mingw-w64 toolchain
# file and the static libraries of scripts/windows/deps.sh; tests and
# benchmarks are off, and the host's protoc and grpc_cpp_plugin generate the
# registry code. Runs at the lowest priority.
#
# Environment (all optional):
#   TESSELCTL_WIN_DEPS       prefix of the dependency build (<root>/<arch>)
#   TESSELCTL_WIN_DEPS_ROOT  <root>, its parent, if only that is moved
#                            (~/.cache/tesselctl/win-deps, or under XDG_CACHE_HOME)
#   JOBS                     parallel jobs (the number of processors)
#   KEEP_GOING=1             compile everything that compiles and list every
#                            failure, instead of stopping at the first one
#   TARGETS                  the targets to build (tesselctl); e.g.
#                            "tesselctl tesselctl_loopback" adds the build with
#                            loopback endpoints (build-win-<arch>/loopback/) that
#                            tests/windows runs under Wine
set -euo pipefail

usage_tail=" [cmake arguments]"
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
shift

build=$repo/build-win-$arch

if [[ ! -f "$prefix/.tesselctl-deps" ]]; then
  echo "no finished dependency build in $prefix: run scripts/windows/deps.sh $arch first" >&2
  exit 1
fi

nice -n 19 cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-$arch.cmake" \
  -DTESSELCTL_WIN_DEPS="$prefix" \
  -DTESSELCTL_WERROR=ON -DTESSELCTL_BUILD_TESTS=OFF -DTESSELCTL_BUILD_BENCH=OFF \
  "$@"

keep_going=()
[[ "${KEEP_GOING:-0}" == 1 ]] && keep_going=(-- -k 0)
read -r -a targets <<<"${TARGETS:-tesselctl}"
nice -n 19 cmake --build "$build" -j "$jobs" --target "${targets[@]}" "${keep_going[@]}"
echo "built ${targets[*]} in $build"

# The file to ship: the program without its debugging sections.
if [[ -f "$build/tesselctl.exe" ]]; then
  mkdir -p "$build/shipped"
  "$arch-w64-mingw32-strip" --strip-all -o "$build/shipped/tesselctl.exe" "$build/tesselctl.exe"
  echo "shipped copy $build/shipped/tesselctl.exe ($(stat -c %s "$build/shipped/tesselctl.exe") bytes)"
fi
