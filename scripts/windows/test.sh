#!/usr/bin/env bash
# Runs the Windows programs' tests under Wine: the unit tests of the Windows
# code (tests/windows_unit, cross-built) and the end-to-end tests
# (tests/windows) against the Linux test peers, the installer's among them. For
# each processor it builds the program as it ships and with loopback endpoints
# and the unit tests; the Linux test program and test peers are built once.
# The programs run signed, as a release ships them: before the end-to-end
# tests, copies of them are signed with Authenticode (scripts/windows/sign.sh)
# with a code-signing certificate of a CA made for the run, and
# `osslsigncode verify` must accept each with that signer. Every run gets a
# fresh Wine prefix of its own:
#
#   x86_64  the x86-64 program in a 64-bit prefix
#   i686    the 32-bit x86 program twice: in a 64-bit prefix (WoW64, as it
#           runs on 64-bit Windows) and in a 32-bit prefix (WINEARCH=win32,
#           32-bit Windows)
#
#   scripts/windows/test.sh [x86_64|i686|all] [arguments of the end-to-end tests, e.g. --gtest_filter=*Update*]
#
# Without a processor: all when both dependency builds exist, else the one
# that does. 32-bit Wine needs a kernel that runs 32-bit Linux programs; where
# it does not, the i686 runs say so in one line and are skipped. Not part of
# CI: it needs the Windows dependency builds.
#
# Environment (all optional):
#   UNIT_ARGS       arguments of the unit tests (e.g. --gtest_filter=ReplaceFile.*)
#   LINUX_BUILD     the Linux build directory (build; configured here if new)
#   LINUX_LOCK      lock file held while building there (/tmp/tesselctl-build.lock)
#   WIN_LOCK        lock file held while building a Windows program (/tmp/tesselctl-build-win-<arch>.lock)
#   SKIP_BUILD=1    use the programs as they are
#   TESSELCTL_WIN_DEPS_ROOT  where the dependency builds live (see deps.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

linux_build=${LINUX_BUILD:-$repo/build}
linux_lock=${LINUX_LOCK:-/tmp/tesselctl-build.lock}
wine_dir=/usr/lib/wine
test_program=$linux_build/tests/windows/windows_wine_test

require_tools "install them with scripts/windows/setup.sh" osslsigncode wixl msiinfo msibuild

have_deps() { [[ -f "$win_deps_root/$1/.tesselctl-deps" ]]; }
missing_deps() { echo "no finished dependency build for $1 in $win_deps_root/$1: run scripts/windows/deps.sh $1"; }

processors=()
if is_windows_processor "${1:-}"; then
  processors=("$1")
  shift
elif [[ "${1:-}" == all ]]; then
  processors=("${windows_processors[@]}")
  shift
else
  for arch in "${windows_processors[@]}"; do
    if have_deps "$arch"; then
      processors+=("$arch")
    else
      echo "$(missing_deps "$arch"); its tests are left out"
    fi
  done
fi
for arch in "${processors[@]}"; do
  if ! have_deps "$arch"; then
    missing_deps "$arch" >&2
    exit 1
  fi
done
if [[ ${#processors[@]} -eq 0 ]]; then
  echo "nothing to test: no Windows dependency build is finished" >&2
  exit 1
fi

started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s so far)"; }

# Whether this kernel runs 32-bit x86 programs, which 32-bit Wine is; the
# reason when it does not.
runs_32bit() {
  local why
  if [[ ! -x "$wine_dir/wine" ]]; then
    echo "$wine_dir/wine is missing (wine32:i386, scripts/windows/setup.sh installs it)"
    return 1
  fi
  if ! why=$(/lib/ld-linux.so.2 --version 2>&1 >/dev/null); then
    echo "this kernel does not run 32-bit programs (/lib/ld-linux.so.2 --version: ${why##*: })"
    return 1
  fi
}

if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
  for arch in "${processors[@]}"; do
    phase "$arch: the program, as shipped, with loopback endpoints and with its peers at 0.0.0.0, and its unit tests"
    t=$SECONDS
    flock "${WIN_LOCK:-/tmp/tesselctl-build-win-$arch.lock}" \
      env TARGETS="tesselctl tesselctl_loopback tesselctl_proxied tesselctl_keycloak windows_unit_tests" \
      bash "$repo/scripts/windows/build.sh" "$arch" -DTESSELCTL_BUILD_WINDOWS_UNIT_TESTS=ON
    echo "   $((SECONDS - t)) s"
  done

  phase "Linux test program and test peers in $linux_build"
  t=$SECONDS
  if [[ ! -f "$linux_build/CMakeCache.txt" ]]; then
    flock "$linux_lock" cmake -S "$repo" -B "$linux_build" -DTESSELCTL_WERROR=ON -DTESSELCTL_BUILD_BENCH=OFF
  fi
  flock "$linux_lock" nice -n 5 cmake --build "$linux_build" -j "$jobs" --target windows_wine_test keycloak_test_ca
  echo "   $((SECONDS - t)) s"
fi

work=$(mktemp -d /tmp/tesselctl-wine.XXXXXX)
cleanup() {
  bash "$repo/scripts/keycloak.sh" stop "$work/keycloak" || true
  for prefix in "$work"/*/prefix; do
    [[ -d "$prefix" ]] && WINEPREFIX=$prefix "$wine_dir/wineserver" -k >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The real Keycloak of the case against it, for the whole run, on the port
# the Windows build for it expects (TESSELCTL_TEST_REAL_KEYCLOAK_PORT), with
# a certificate of the tests' CA; stopped when this script ends however it ends.
phase "the real Keycloak"
bash "$repo/tests/keycloak/fixture.sh" start "$work/keycloak" "$linux_build/tests/keycloak/keycloak_test_ca" 31803
export TESSEL_KEYCLOAK_RUN_DIR=$work/keycloak

# run NAME ARCH LOADER WINEARCH: the unit and end-to-end tests of ARCH's
# program under LOADER in a fresh prefix of kind WINEARCH (win64 or win32).
status=0
results=()
run() {
  local name=$1 arch=$2 loader=$3 winearch=$4
  local build=$repo/build-win-$arch dir=$work/$name
  local exe=$build/loopback/tesselctl.exe shipped=$build/tesselctl.exe unit=$build/tests/windows_unit/windows_unit_tests.exe
  local at_keycloak=$build/keycloak/tesselctl.exe
  local file t leg=0
  for file in "$loader" "$exe" "$shipped" "$unit" "$at_keycloak" "$test_program" "$code_signer"; do
    if [[ ! -f "$file" ]]; then
      echo "missing $file" >&2
      status=1
      results+=("$name: not run, $file is missing")
      return
    fi
  done
  mkdir -p "$dir/unit"
  # The tests clear the prefix user's settings between cases: a prefix of
  # the run's own, never a user's.
  export WINEPREFIX=$dir/prefix WINEARCH=$winearch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

  phase "$name: fresh $winearch Wine prefix $WINEPREFIX"
  t=$SECONDS
  "$loader" wineboot --init >"$dir/wineboot.log" 2>&1
  "$wine_dir/wineserver" -w
  echo "   wineboot: $((SECONDS - t)) s"
  # A server that stays for the whole run spares every program run its start.
  "$wine_dir/wineserver" -p
  "$loader" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ \
    /d "$linux_build/tests/provider/tessel_test_browser" /f >/dev/null

  phase "$name: unit tests"
  t=$SECONDS
  # In a directory of their own: they make and remove files of their own there.
  (cd "$dir/unit" && "$loader" "$unit" --gtest_color=no ${UNIT_ARGS:-}) | tee "$dir/unit.log" || leg=1
  echo "   $((SECONDS - t)) s"

  phase "$name: the programs signed"
  # In the build directory's layout (the proxied build beside the loopback one).
  local signed=$dir/signed program verified
  mkdir -p "$signed/loopback" "$signed/proxied"
  cp "$exe" "$signed/loopback/tesselctl.exe"
  cp "$shipped" "$signed/tesselctl.exe"
  [[ -f "$build/proxied/tesselctl.exe" ]] && cp "$build/proxied/tesselctl.exe" "$signed/proxied/tesselctl.exe"
  for program in "$signed"/tesselctl.exe "$signed"/*/tesselctl.exe; do
    bash "$repo/scripts/windows/sign.sh" --pkcs12 "$work/signer/signer.p12" \
      --password-file "$work/signer/signer.pass" "$program" >/dev/null || leg=1
    if verified=$(osslsigncode verify -CAfile "$work/signer/ca.pem" -in "$program" 2>&1) &&
      grep -q "Subject: /CN=$signer_name\$" <<<"$verified"; then
      echo "   ${program#"$signed"/}: signed by $signer_name, verified"
    else
      echo "   ${program#"$signed"/}: osslsigncode verify does not accept its signature by $signer_name"
      leg=1
    fi
  done

  phase "$name: end-to-end tests"
  t=$SECONDS
  TESSELCTL_WINE=$loader TESSELCTL_WINE_EXE=$signed/loopback/tesselctl.exe TESSELCTL_WINE_SHIPPED_EXE=$signed/tesselctl.exe \
    TESSELCTL_WINE_UNIT_EXE=$unit TESSELCTL_WINE_UNSIGNED_EXE=$exe TESSELCTL_WINE_KEYCLOAK_EXE=$at_keycloak \
    "$test_program" --gtest_color=no "${test_args[@]}" | tee "$dir/test.log" || leg=1
  echo "   $((SECONDS - t)) s"

  "$wine_dir/wineserver" -k >/dev/null 2>&1 || true
  local counts
  counts=$(grep -h -E '^\[  PASSED  \]|^\[  FAILED  \] [0-9]+ test|^\[  SKIPPED \] [0-9]+ test' "$dir/unit.log" "$dir/test.log" |
    tr '\n' ' ' || true)
  results+=("$name: $([[ "$leg" == 0 ]] && echo passed || echo FAILED) ($counts)")
  grep -h -E '^\[  FAILED  \] [A-Za-z].* \([0-9]+ ms\)$' "$dir/unit.log" "$dir/test.log" || true
  [[ "$leg" == 0 ]] || status=1
  ran=$((ran + 1))
  unset WINEPREFIX WINEARCH
}

test_args=("$@")
ran=0
# One code-signing certificate of a CA made for the run signs every leg's programs.
code_signer=$linux_build/tests/windows/tessel_test_code_signer
signer_name=""
if [[ -x "$code_signer" ]]; then
  signer_name=$("$code_signer" "$work/signer")
fi
for arch in "${processors[@]}"; do
  if [[ "$arch" == x86_64 ]]; then
    run x86_64 x86_64 "$wine_dir/wine64" win64
  elif why=$(runs_32bit); then
    run i686-wow64 i686 "$wine_dir/wine" win64
    run i686-win32 i686 "$wine_dir/wine" win32
  else
    echo "i686: skipped: $why, so 32-bit Wine cannot run the x86 program here"
    results+=("i686: skipped ($why)")
  fi
done

echo "== results"
printf '%s\n' "${results[@]}"
if [[ "$ran" == 0 ]]; then
  echo "nothing was tested"
  status=1
fi
echo "total $((SECONDS - started)) s, status $status"
exit "$status"
