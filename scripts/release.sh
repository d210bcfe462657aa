#!/usr/bin/env bash
# Builds the program as it ships and lays it out for the download server.
#
#   bash scripts/release.sh [--build-dir DIR] [--out DIR] [--signing-key FILE]
#                           [--windows [code-signing options]] [-DNAME=VALUE ...]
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
#                       dependency builds of scripts/windows/deps.sh. Also
#                       makes a per-user installer for each
#                       (windows/<arch>/tesselctl.msi, scripts/windows/msi.sh)
#                       and the winget manifest set of both
#                       (winget/, scripts/windows/winget_manifest.sh)
#   code-signing options, for --windows: sign both programs and both
#                       installers with Authenticode (SHA-256,
#                       scripts/windows/sign.sh), the programs before they are
#                       packaged, so the checksums, the release statements and
#                       the installers hold the signed programs:
#     --code-signing-pkcs12 FILE               certificate and key as PKCS#12
#     --code-signing-cert FILE --code-signing-key FILE   or as a PEM pair
#     --code-signing-password-file FILE        their passphrase (first line)
#     --code-signing-timestamp URL             an RFC 3161 timestamp server
#     --code-signing FILE                      any of them from a file, one
#                       "name value" a line (pkcs12, cert, key, password-file,
#                       timestamp)
#                       The key, the PKCS#12 file and the passphrase lie
#                       outside the repository and are never printed. Without
#                       a certificate the Windows files are made unsigned, and
#                       one line says so.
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
code_signing=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build="${2:?--build-dir needs a directory}"; shift 2 ;;
    --out) out="${2:?--out needs a directory}"; shift 2 ;;
    --signing-key) signing_key="${2:?--signing-key needs a file}"; shift 2 ;;
    --windows) windows=1; shift ;;
    # scripts/windows/sign.sh's options, each a file but the timestamp server.
    --code-signing-pkcs12) code_signing+=(--pkcs12 "$(realpath -m -- "${2:?$1 needs a file}")"); shift 2 ;;
    --code-signing-cert) code_signing+=(--cert "$(realpath -m -- "${2:?$1 needs a file}")"); shift 2 ;;
    --code-signing-key) code_signing+=(--key "$(realpath -m -- "${2:?$1 needs a file}")"); shift 2 ;;
    --code-signing-password-file) code_signing+=(--password-file "$(realpath -m -- "${2:?$1 needs a file}")"); shift 2 ;;
    --code-signing) code_signing+=(--settings "$(realpath -m -- "${2:?$1 needs a file}")"); shift 2 ;;
    --code-signing-timestamp) code_signing+=(--timestamp "${2:?$1 needs a URL}"); shift 2 ;;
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

# Both Windows dependency builds, the installer's tools and the
# code-signing credentials are looked at before anything is built, so that a
# release is never half made.
win_archs=()
[[ "$windows" -eq 1 || ${#code_signing[@]} -eq 0 ]] || fail "the code-signing options sign the Windows files: give --windows"
if [[ "$windows" -eq 1 ]]; then
  require_tools "install msitools and wixl (scripts/windows/setup.sh)" wixl msiinfo msibuild
  [[ ${#code_signing[@]} -eq 0 ]] || bash "$repo/scripts/windows/sign.sh" --check "${code_signing[@]}"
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
installers=()
for arch in "${win_archs[@]}"; do
  echo
  bash "$repo/scripts/windows/build.sh" "$arch" "${settings[@]}"
  for name in "${shared[@]}"; do
    [[ "$(setting_of "$repo/build-win-$arch" "$name")" == "$(setting "$name")" ]] ||
      fail "build-win-$arch has $name=$(setting_of "$repo/build-win-$arch" "$name"), not $(setting "$name")"
  done
  # Signed where it was built, before anything reads it: the checksum, the
  # release statement and the installer all hold the signed program.
  exe="$repo/build-win-$arch/shipped/tesselctl.exe"
  msi="$repo/build-win-$arch/shipped/tesselctl.msi"
  [[ ${#code_signing[@]} -gt 0 ]] && bash "$repo/scripts/windows/sign.sh" "${code_signing[@]}" "$exe"
  bash "$repo/scripts/windows/msi.sh" "$arch" "$exe" "$msi"
  [[ ${#code_signing[@]} -gt 0 ]] && bash "$repo/scripts/windows/sign.sh" "${code_signing[@]}" "$msi"
  binaries+=("$exe")
  installers+=("$arch" "$msi")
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

# The installers beside the builds, each copied in under a temporary name and
# renamed, as package_release.sh does, then the winget manifests that name
# their digests.
source "$repo/scripts/windows/installer.sh"
winget=""
for ((i = 0; i < ${#installers[@]}; i += 2)); do
  served="$out/windows/$(download_arch "${installers[i]}")/tesselctl.msi"
  mkdir -p "$(dirname "$served")"
  cp -- "${installers[i + 1]}" "$served.tmp"
  mv -f -- "$served.tmp" "$served"
  packaged+=("$served")
done
if [[ ${#installers[@]} -gt 0 ]]; then
  echo
  winget="$(bash "$repo/scripts/windows/winget_manifest.sh" --release-date "${released%%T*}" "$out" "$download_base")"
  echo "$winget"
fi
echo
echo "upload, in this order (each build before the checksum that names it, the index last):"
for file in "${packaged[@]}"; do
  echo "  $file  ->  $download_base/${file#"$out"/}"
done
echo "  $out/url-schema.json  ->  $index_url"
if [[ -n "$winget" ]]; then
  winget=${winget#winget manifest set }
  echo "then submit ${winget% (submit this folder)} to winget's package repository"
fi
if [[ -z "$signing_key" && -n "$(setting TESSELCTL_UPDATE_PUBLIC_KEYS)" ]]; then
  echo "warning: these builds trust release keys, but this release is not signed: give --signing-key," \
    "or installed builds with keys will refuse it" >&2
fi
if [[ "$windows" -eq 1 && ${#code_signing[@]} -eq 0 ]]; then
  echo "note: the Windows programs and installers are not signed: no code-signing certificate was given" \
    "(--code-signing-pkcs12, --code-signing-cert and --code-signing-key, or --code-signing)" >&2
fi
