#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp, fuzz/build.sh) and runs each once
# on every input of its seed corpus (fuzz/corpus/<target>), with the flags of
# fuzz/<target>.options if there is one: a target that no longer builds, has
# no seeds or fails on one of them makes the exit status 1. A few seconds once
# the targets are built; the test command runs it (tests/fuzz).
#   fuzz/seeds.sh [build dir]   (default: build-fuzz next to this folder)
# It runs in a temporary HOME and working folder of its own.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
require_tools "scripts/setup.sh installs it" clang++
out="${1:-$repo/build-fuzz}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
bash "$repo/fuzz/build.sh" "$out" >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/work"
export HOME="$scratch/home"
cd "$scratch/work"

status=0
for src in "$repo"/fuzz/*_fuzz.cpp; do
  name="$(basename "$src" .cpp)"
  target="${name%_fuzz}"
  seeds=()
  if [[ -d "$repo/fuzz/corpus/$target" ]]; then
    mapfile -t seeds < <(find "$repo/fuzz/corpus/$target" -type f | sort)
  fi
  if [[ ${#seeds[@]} -eq 0 ]]; then
    echo "$target: no seed corpus in fuzz/corpus/$target"
    status=1
    continue
  fi
  options=()
  if [[ -f "$repo/fuzz/$target.options" ]]; then
    mapfile -t options < <(grep -v -e '^#' -e '^$' "$repo/fuzz/$target.options")
  fi
  # Given files rather than a folder, libFuzzer runs each of them once and stops.
  if "$out/$name" "${options[@]}" -timeout=10 -rss_limit_mb=2048 "${seeds[@]}" >"$scratch/log" 2>&1; then
    echo "$target: ${#seeds[@]} seeds passed"
  else
    status=1
    echo "$target: failed on its seeds"
    grep -E -A3 'ERROR|SUMMARY|runtime error|Running:' "$scratch/log" | tail -40 || true
  fi
done
exit $status
