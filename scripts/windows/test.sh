#!/usr/bin/env bash
# Runs the Windows program's tests under 64-bit Wine: the unit tests of the
# Windows code (tests/windows_unit, cross-built) and the end-to-end tests
# (tests/windows). Builds the x86-64 program as it ships and with loopback
# endpoints, the unit tests, the Linux test program and the Linux test peers,
# makes a fresh Wine prefix in a temporary directory, and runs every case
# against it. Not part of CI: it needs the Windows dependency build.
#
#   scripts/windows/test.sh [extra arguments of the test program, e.g. --gtest_filter=*Update*]
#
# Arguments go to the end-to-end test program; UNIT_ARGS (e.g.
# --gtest_filter=ReplaceFile.*) to the unit tests.
#
# Environment (all optional):
#   LINUX_BUILD     the Linux build directory (build; configured here if new)
#   LINUX_LOCK      lock file held while building there (/tmp/tesselctl-build.lock)
#   WIN_LOCK        lock file held while building the Windows program (/tmp/tesselctl-build-win.lock)
#   WINE            the 64-bit Wine loader (/usr/lib/wine/wine64)
#   SKIP_BUILD=1    use the programs as they are
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=${LINUX_BUILD:-$repo/build}
linux_lock=${LINUX_LOCK:-/tmp/tesselctl-build.lock}
win_lock=${WIN_LOCK:-/tmp/tesselctl-build-win.lock}
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
exe=$repo/build-win-x86_64/loopback/tesselctl.exe
shipped=$repo/build-win-x86_64/tesselctl.exe
unit_tests=$repo/build-win-x86_64/tests/windows_unit/windows_unit_tests.exe
test_program=$linux_build/tests/windows/windows_wine_test

started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s so far)"; }

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  phase "Windows program, as shipped and with loopback endpoints, and its unit tests"
  t=$SECONDS
  flock "$win_lock" env TARGETS="tesselctl tesselctl_loopback windows_unit_tests" \
    bash "$repo/scripts/windows/build.sh" x86_64 -DTESSELCTL_BUILD_WINDOWS_UNIT_TESTS=ON
  echo "   $((SECONDS - t)) s"

  phase "Linux test program and test peers in $linux_build"
  t=$SECONDS
  if [ ! -f "$linux_build/CMakeCache.txt" ]; then
    flock "$linux_lock" cmake -S "$repo" -B "$linux_build" -DTESSELCTL_WERROR=ON -DTESSELCTL_BUILD_BENCH=OFF
  fi
  flock "$linux_lock" nice -n 5 cmake --build "$linux_build" -j2 --target windows_wine_test
  echo "   $((SECONDS - t)) s"
fi

for file in "$wine" "$exe" "$shipped" "$unit_tests" "$test_program"; do
  if [ ! -f "$file" ]; then
    echo "missing $file" >&2
    exit 1
  fi
done

# A prefix of this run's own: the tests clear its user's settings between cases.
work=$(mktemp -d /tmp/tesselctl-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

phase "fresh Wine prefix $WINEPREFIX"
t=$SECONDS
"$wine" wineboot --init >"$work/wineboot.log" 2>&1
"$wineserver" -w
echo "   wineboot: $((SECONDS - t)) s"
# A server that stays for the whole run spares every program run its start.
"$wineserver" -p
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ \
  /d "$linux_build/tests/provider/tessel_test_browser" /f >/dev/null

status=0
phase "unit tests"
t=$SECONDS
# In a directory of their own: they make and remove files of their own there.
mkdir -p "$work/unit"
(cd "$work/unit" && "$wine" "$unit_tests" --gtest_color=no ${UNIT_ARGS:-}) | tee "$work/unit.log" || status=$?
echo "   $((SECONDS - t)) s"

phase "end-to-end tests"
t=$SECONDS
TESSELCTL_WINE=$wine TESSELCTL_WINE_EXE=$exe TESSELCTL_WINE_SHIPPED_EXE=$shipped TESSELCTL_WINE_UNIT_EXE=$unit_tests \
  "$test_program" --gtest_color=no "$@" | tee "$work/test.log" || status=$?
echo "   $((SECONDS - t)) s"

echo "== results"
for log in "$work/unit.log" "$work/test.log"; do
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\] [A-Za-z].* \([0-9]+ ms\)$' "$log" || true
  grep -E '^\[  PASSED  \]|FAILED TESTS?$' "$log" || true
done
echo "total $((SECONDS - started)) s, status $status"
exit "$status"
