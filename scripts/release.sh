#!/usr/bin/env bash
# Builds the program as it ships and lays it out for the download server.
#
#   bash scripts/release.sh [--build-dir DIR] [--out DIR] [--signing-key FILE] [--windows] [-DNAME=VALUE ...]
#
#   --build-dir DIR     the build directory (default: build-release in the repository)
#   --out DIR           the folder to serve (default: release in the build
#                       directory); see scripts/package_release.sh
#   --signing-key FILE  sign each build's release statement with this Ed25519
#                       private key (PEM; see the README on keeping it); the
#                       builds must have release keys (-DTESSELCTL_UPDATE_PUBLIC_KEYS,
#                       given here or kept by the build directory), which is
#                       looked at before anything is built
#   --windows           also build tesselctl.exe for x86-64 and 32-bit x86
#                       (scripts/windows/build.sh, into build-win-<arch>) and
#                       package both into the same folder; needs the finished
#                       dependency builds of scripts/windows/deps.sh
#   -DNAME=VALUE        CMake settings, passed on as given to every build: the
#                       endpoints (TESSELCTL_REGISTRY_ADDRESS, TESSELCTL_KEYCLOAK_URL,
#                       TESSELCTL_UPDATE_INDEX_URL, TESSELCTL_DOWNLOAD_BASE, ...)
#                       and release keys (TESSELCTL_UPDATE_PUBLIC_KEYS) as in
#                       every build, or one of the defaults below
#
# The build is optimised (Release) with link-time optimisation, has the C++
# libraries, OpenSSL and zlib linked from static archives as in every build
# (TESSELCTL_STATIC_DEPS), and is stripped. Link-time optimisation only
# reaches our own code (Debian's archives hold no LTO objects), but it makes
# the stripped file some 2% smaller at the same start-up time. Settings given
# here override these defaults; a build directory keeps the settings of its
# earlier runs, so endpoints given once stay until changed.
#
# Every build of one run carries the same release time (TESSELCTL_RELEASE_TIME):
# the time the run started, UTC, or SOURCE_DATE_EPOCH when that is set, or
# the one given with -DTESSELCTL_RELEASE_TIME=YYYY-MM-DDTHH:MM:SSZ. The
# signed statements repeat it, and a build refuses an update released before it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build="$repo/build-release"
out=""
signing_key=""
windows=0
settings=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build="${2:?--build-dir needs a directory}"; shift 2 ;;
    --out) out="${2:?--out needs a directory}"; shift 2 ;;
    --signing-key) signing_key="${2:?--signing-key needs a file}"; shift 2 ;;
    --windows) windows=1; shift ;;
    -D?*) settings+=("$1"); shift ;;
    -D) settings+=("-D${2:?-D needs NAME=VALUE}"); shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
# Relative to where the script was started, like every other path argument.
build="$(realpath -m -- "$build")"
out="$(realpath -m -- "${out:-$build/release}")"
# The value of one cache setting of a build directory, as the build used it.
setting_of() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

if [[ -n "$signing_key" ]]; then
  signing_key="$(realpath -m -- "$signing_key")"
  [[ -f "$signing_key" && -r "$signing_key" ]] || fail "$signing_key is not a readable file"
  # A signed build without release keys would take any update that matches
  # its checksum, and so would every installation of it, for good:
  # scripts/package_release.sh refuses to sign one, and nothing is built
  # for it. The keys are the ones given here, or else the build directory's.
  keys=""
  given=0
  for setting in "${settings[@]}"; do
    case "$setting" in
      -DTESSELCTL_UPDATE_PUBLIC_KEYS=* | -DTESSELCTL_UPDATE_PUBLIC_KEYS:*=*) keys="${setting#*=}"; given=1 ;;
    esac
  done
  if [[ "$given" -eq 0 && -f "$build/CMakeCache.txt" ]]; then
    keys="$(setting_of "$build" TESSELCTL_UPDATE_PUBLIC_KEYS)"
  fi
  [[ -n "${keys//[,; ]/}" ]] ||
    fail "--signing-key needs builds with release keys, or they would check no update they take: give" \
      "-DTESSELCTL_UPDATE_PUBLIC_KEYS=<public key> (scripts/release_public_key.sh prints it)"
fi

# The release time of this run, unless one was given.
released=""
for setting in "${settings[@]}"; do
  case "$setting" in
    -DTESSELCTL_RELEASE_TIME=* | -DTESSELCTL_RELEASE_TIME:*=*) released="${setting#*=}" ;;
  esac
done
if [[ -z "$released" ]]; then
  released="$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%Y-%m-%dT%H:%M:%SZ)"
  settings+=("-DTESSELCTL_RELEASE_TIME=$released")
fi

# Both Windows dependency builds are looked for before anything is built,
# so that a release is never half made.
win_archs=()
if [[ "$windows" -eq 1 ]]; then
  # scripts/windows/build.sh would take that one prefix for both processors.
  [[ -z "${TESSELCTL_WIN_DEPS:-}" ]] ||
    fail "TESSELCTL_WIN_DEPS names one processor's prefix; set TESSELCTL_WIN_DEPS_ROOT for --windows"
  win_archs=("${windows_processors[@]}")
  for arch in "${win_archs[@]}"; do
    prefix="$win_deps_root/$arch"
    [[ -f "$prefix/.tesselctl-deps" ]] ||
      fail "no finished Windows dependency build in $prefix: run scripts/windows/deps.sh $arch first"
  done
fi

cmake -S "$repo" -B "$build" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
  -DTESSELCTL_STATIC_DEPS=ON \
  -DTESSELCTL_BUILD_TESTS=OFF \
  -DTESSELCTL_BUILD_BENCH=OFF \
  "${settings[@]}" >/dev/null
cmake --build "$build" --target tesselctl -j "$jobs"

setting() {
  setting_of "$build" "$1"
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

# What the builds of one release must share: the Windows build directories
# keep settings of their own, and a build that asks another server, or
# trusts other keys, must not ship beside this one.
shared=(TESSELCTL_REGISTRY_ADDRESS TESSELCTL_KEYCLOAK_URL TESSELCTL_KEYCLOAK_REALM
  TESSELCTL_UPDATE_INDEX_URL TESSELCTL_DOWNLOAD_BASE TESSELCTL_JAVA_PACKAGE_PREFIX
  TESSELCTL_UPDATE_PUBLIC_KEYS TESSELCTL_RELEASE_TIME TESSELCTL_DOWNLOAD_CAP)
echo
echo "$version, built with:"
for name in "${shared[@]}" CMAKE_BUILD_TYPE CMAKE_INTERPROCEDURAL_OPTIMIZATION TESSELCTL_STATIC_DEPS; do
  printf '  %-34s %s\n' "$name" "$(setting "$name")"
done

binaries=("$shipped")
for arch in "${win_archs[@]}"; do
  echo
  bash "$repo/scripts/windows/build.sh" "$arch" "${settings[@]}"
  for name in "${shared[@]}"; do
    [[ "$(setting_of "$repo/build-win-$arch" "$name")" == "$(setting "$name")" ]] ||
      fail "build-win-$arch has $name=$(setting_of "$repo/build-win-$arch" "$name"), not $(setting "$name")"
  done
  binaries+=("$repo/build-win-$arch/shipped/tesselctl.exe")
done

signing=()
[[ -n "$signing_key" ]] && signing=(--signing-key "$signing_key")
packaged=()
for binary in "${binaries[@]}"; do
  echo
  report="$(bash "$repo/scripts/package_release.sh" "${signing[@]}" "$binary" "$out")"
  echo "$report"
  # The files of this build in upload order: the build, its statement and
  # signature, and then the checksum that names it.
  served="$(sed -n 's/^  build     //p' <<<"$report")"
  packaged+=("$served")
  [[ -n "$signing_key" ]] && packaged+=("$served.release" "$served.release.sig")
  packaged+=("$served.checksum")
done

index_url="$(setting TESSELCTL_UPDATE_INDEX_URL)"
download_base="$(setting TESSELCTL_DOWNLOAD_BASE)"
echo
echo "upload, in this order (each build before the checksum that names it, the index last):"
for file in "${packaged[@]}"; do
  echo "  $file  ->  $download_base/${file#"$out"/}"
done
echo "  $out/url-schema.json  ->  $index_url"
if [[ -z "$signing_key" && -n "$(setting TESSELCTL_UPDATE_PUBLIC_KEYS)" ]]; then
  echo "warning: these builds trust release keys, but this release is not signed: give --signing-key," \
    "or installed builds with keys will refuse it" >&2
fi
