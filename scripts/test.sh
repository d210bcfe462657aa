#!/usr/bin/env bash
# Sets up, checks that every Windows source compiles for both Windows
# processors (syntax and types only, scripts/windows/syntax_check.sh), builds
# and runs every test: once on the program as it ships, once more with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/. JOBS:
# parallel compilers and tests (default: the number of processors).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$repo"
bash scripts/setup.sh
bash scripts/windows/syntax_check.sh all
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S . -B build-sanitize -DTESSELCTL_WERROR=ON -DTESSELCTL_SANITIZE=address,undefined \
  -DTESSELCTL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs" --timeout 300)
