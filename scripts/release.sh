#!/usr/bin/env bash
# Builds the program as it ships and lays it out for the download server.
#
#   bash scripts/release.sh [--build-dir DIR] [--out DIR] [-DNAME=VALUE ...]
#
#   --build-dir DIR  the build directory (default: build-release in the repository)
#   --out DIR        the folder to serve (default: release in the build
#                    directory); see scripts/package_release.sh
#   -DNAME=VALUE     CMake settings, passed on as given: the endpoints
#                    (TESSELCTL_REGISTRY_ADDRESS, TESSELCTL_KEYCLOAK_URL,
#                    TESSELCTL_UPDATE_INDEX_URL, TESSELCTL_DOWNLOAD_BASE, ...)
#                    as in every build, or one of the defaults below
#
# The build is optimised (Release) with link-time optimisation, has the C++
# libraries, OpenSSL and zlib linked from static archives as in every build
# (TESSELCTL_STATIC_DEPS), and is stripped. Link-time optimisation only
# reaches our own code (Debian's archives hold no LTO objects), but it makes
# the stripped file some 2% smaller at the same start-up time. Settings given
# here override these defaults; a build directory keeps the settings of its
# earlier runs, so endpoints given once stay until changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

build="$root/build-release"
out=""
settings=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build="${2:?--build-dir needs a directory}"; shift 2 ;;
    --out) out="${2:?--out needs a directory}"; shift 2 ;;
    -D?*) settings+=("$1"); shift ;;
    -D) settings+=("-D${2:?-D needs NAME=VALUE}"); shift 2 ;;
    -h | --help) sed -n '2,20s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
# Relative to where the script was started, like every other path argument.
build="$(realpath -m -- "$build")"
out="$(realpath -m -- "${out:-$build/release}")"

cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
  -DTESSELCTL_STATIC_DEPS=ON \
  -DTESSELCTL_BUILD_TESTS=OFF \
  -DTESSELCTL_BUILD_BENCH=OFF \
  "${settings[@]}" >/dev/null
cmake --build "$build" --target tesselctl -j "$(nproc)"

# The value of one cache setting of the build directory, as the build used it.
setting() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# Stripped beside the build, so the build directory's own program keeps its
# symbols for a look at a crash of the shipped one.
shipped="$build/shipped/tesselctl"
mkdir -p "$(dirname "$shipped")"
strip --strip-all -o "$shipped" "$build/tesselctl"

# A run of the shipped file: its own HOME, and no daily update check, which
# would ask the real update server.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
version="$(HOME="$home" "$shipped" version --updatecheck=false)"

echo
echo "$version, built with:"
for name in TESSELCTL_REGISTRY_ADDRESS TESSELCTL_KEYCLOAK_URL TESSELCTL_KEYCLOAK_REALM \
  TESSELCTL_UPDATE_INDEX_URL TESSELCTL_DOWNLOAD_BASE TESSELCTL_JAVA_PACKAGE_PREFIX \
  CMAKE_BUILD_TYPE CMAKE_INTERPROCEDURAL_OPTIMIZATION TESSELCTL_STATIC_DEPS; do
  printf '  %-34s %s\n' "$name" "$(setting "$name")"
done
echo
bash "$root/scripts/package_release.sh" \
  --index-url "$(setting TESSELCTL_UPDATE_INDEX_URL)" \
  --download-base "$(setting TESSELCTL_DOWNLOAD_BASE)" \
  "$shipped" "$out"
