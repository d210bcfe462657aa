#!/usr/bin/env bash
# Configures and builds into build/ (the program lands at build/tesselctl).
# Arguments are passed on to CMake's configure step. TARGETS (optional) names
# the targets to build, separated by spaces; without it everything is built.
# JOBS: parallel compilers (default: the number of processors).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$repo"
cmake -S . -B build -DTESSELCTL_WERROR=ON "$@" >/dev/null
targets=()
if [[ -n "${TARGETS:-}" ]]; then
  read -r -a targets <<<"$TARGETS"
  targets=(--target "${targets[@]}")
fi
cmake --build build -j "$jobs" "${targets[@]}"
