#!/usr/bin/env bash
# The review's line diff on the benchmark cases:
#   (a) 2,000 lines with 50 changed, (b) 100,000 lines with 1% changed,
#   (c) 20,000 lines with none in common,
# and the thorough changes, where the review leaves the shortest-script
# search for its fast method:
#   (d) 20,000 and (e) 200,000 lines with every other line changed,
#   (f) two unrelated files of 200,000 lines, (g) 200,000 lines against a
#   shuffled copy;
# and (h) 200,000 lines with one in 90 changed, where the search nearly
# spends its allowance: the slowest review of a file of that length.
# Google Benchmark times showDiff in-process; then the whole-process tool
# (read both files, diff, print) is timed with hyperfine beside GNU diff and
# `git diff --no-index --minimal` on the same files, and the peak memory of
# the tool and of GNU diff is taken from /usr/bin/time -v.
#
#   bash bench/diff/run.sh [build-dir]    (default: build)
#
# GIT_MINIMAL_RUNS (default 3) bounds the runs of git on the thorough cases:
# it takes minutes on (g).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../build_targets.sh"
require_tools "scripts/setup.sh installs them" hyperfine git diff python3
bench_build "${1:-}" diff_bench diff_tool

tool="$build/bench/diff/diff_tool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== showDiff in-process (Google Benchmark)"
"$build/bench/diff/diff_bench" --benchmark_counters_tabular=true

"$tool" write "$work"

peak_kib() {  # peak resident set of a command, in KiB (the tools exit 1 on a difference)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}

median_ms() {  # median_ms RUNS COMMAND: hyperfine's median wall time of COMMAND, in ms
  local runs="$1" warmup=1
  shift
  [[ "$runs" -gt 3 ]] || warmup=0
  hyperfine -N -i --warmup "$warmup" --runs "$runs" --export-json "$work/run.json" "$*" >/dev/null 2>&1
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["median"] * 1e3)' "$work/run.json"
}

echo
echo "== whole process against GNU diff and git diff --minimal (hyperfine medians, /usr/bin/time peak memory)"
printf '%-4s %10s %10s %10s %10s %14s %14s\n' case tool-ms diff-ms git-ms tool/diff tool-peak-MiB diff-peak-MiB
for c in a b c d e f g h; do
  old="$work/$c.old" new="$work/$c.new"
  case $c in
    a | b | d) runs=30 git_runs=30 ;;
    h) runs=10 git_runs=10 ;;
    c) runs=3 git_runs=3 ;;
    *) runs=10 git_runs="${GIT_MINIMAL_RUNS:-3}" ;;
  esac
  ours="$(median_ms "$runs" "$tool" "$old" "$new")"
  theirs="$(median_ms "$runs" diff "$old" "$new")"
  git_ms="$(median_ms "$git_runs" git diff --no-index --minimal "$old" "$new")"
  ours_kib="$(peak_kib "$tool" "$old" "$new")"
  theirs_kib="$(peak_kib diff "$old" "$new")"
  awk -v c="$c" -v o="$ours" -v t="$theirs" -v g="$git_ms" -v ok="$ours_kib" -v tk="$theirs_kib" 'BEGIN {
    printf "%-4s %10.2f %10.2f %10.2f %10.2f %14.1f %14.1f\n", c, o, t, g, o / t, ok / 1024, tk / 1024 }'
done
