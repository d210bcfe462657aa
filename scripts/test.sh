#!/usr/bin/env bash
# Sets up, checks that every Windows source compiles for both Windows
# processors (syntax and types only, scripts/windows/syntax_check.sh), builds
# and runs every test: once on the program as it ships, once more with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/windows/syntax_check.sh all
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)

cmake -S . -B build-sanitize -DTESSELCTL_WERROR=ON -DTESSELCTL_SANITIZE=address,undefined \
  -DTESSELCTL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-sanitize -j "$(nproc)"
(cd build-sanitize && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$(nproc)" --timeout 300)
