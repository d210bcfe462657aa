#!/usr/bin/env bash
# Builds scripts/windows/smoke (a small program linking every Windows
# dependency) into build-win-smoke-<arch>/, lists the DLLs it imports and, for
# x86_64, runs it under 64-bit Wine in a Wine prefix of its own.
#
#   scripts/windows/smoke.sh x86_64|i686
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build=$repo/build-win-smoke-$arch

nice -n 19 cmake -S "$repo/scripts/windows/smoke" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw-$arch.cmake" -DTESSELCTL_WIN_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
nice -n 19 cmake --build "$build" -j "$jobs"

echo "DLLs imported by $build/smoke.exe:"
"$arch-w64-mingw32-objdump" -p "$build/smoke.exe" | sed -n 's/^\tDLL Name: /  /p'

if [[ "$arch" == x86_64 ]]; then
  export WINEPREFIX=${WINEPREFIX:-$win_deps_root/wine64-prefix} WINEDEBUG=${WINEDEBUG:--all}
  timeout 120 /usr/lib/wine/wine64 "$build/smoke.exe"
else
  # 32-bit Wine needs a kernel that runs i386 Linux programs.
  echo "not run: 32-bit Wine (/usr/lib/wine/wine) needs i386 Linux binaries to run on this kernel"
fi
