#!/usr/bin/env bash
# Configures and builds into build/ (the program lands at build/tesselctl).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DTESSELCTL_WERROR=ON "$@" >/dev/null
cmake --build build -j "$(nproc)"
