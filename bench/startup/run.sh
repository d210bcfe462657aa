#!/usr/bin/env bash
# Start-up of `tesselctl version --updatecheck=false` against a trivial C++
# program built with the same compiler and flags (hello.cpp):
#
#   bash bench/startup/run.sh [build-dir]    (default: build)
#
# Builds the two programs in the build directory and prints, for each,
#   - the counts from exec to exit that load does not change (counts.py):
#     instructions (callgrind, the dynamic loader's included) and page faults
#     (median of 51 runs), so that a change at start-up shows on a busy
#     machine as well;
#   - the median wall time of paired runs (hyperfine), and the ratio, which
#     is only worth comparing between runs on a quiet machine;
# and then what the dynamic loader does at start.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../build_targets.sh"
bench_build "${1:-}" tesselctl startup_hello

for tool in valgrind hyperfine; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: bash scripts/setup.sh installs it" >&2
    exit 1
  fi
done

program="$build/tesselctl"
hello="$build/bench/startup/startup_hello"
home="$(mktemp -d)"
json="$(mktemp)"
trap 'rm -rf "$home" "$json"' EXIT

# A home of its own: the program creates its settings file on the first run,
# and every measured run then finds it.
HOME="$home" "$program" version --updatecheck=false >/dev/null

echo "counts from exec to exit:"
HOME="$home" python3 "$repo/bench/startup/counts.py" 51 \
  "tesselctl=$program" version --updatecheck=false -- "hello=$hello"
echo

HOME="$home" hyperfine --warmup 20 --runs 200 -N --export-json "$json" \
  "$program version --updatecheck=false" "$hello"

python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
program, hello = results[0]["median"], results[1]["median"]
print(f"median: tesselctl {program * 1e3:.2f} ms, hello {hello * 1e3:.2f} ms, ratio {program / hello:.2f}")
PY

echo
echo "shared objects loaded (ldd | wc -l): tesselctl $(ldd "$program" | wc -l), hello $(ldd "$hello" | wc -l)"
echo
echo "dynamic loader statistics of one run (LD_DEBUG=statistics):"
HOME="$home" LD_DEBUG=statistics "$program" version --updatecheck=false 2>&1 >/dev/null | sed 's/^ *[0-9]*: *//'
