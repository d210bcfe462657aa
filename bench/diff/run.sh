#!/usr/bin/env bash
# The review's line diff on the three benchmark cases:
#   (a) 2,000 lines with 50 changed, (b) 100,000 lines with 1% changed,
#   (c) 20,000 lines with none in common.
# Google Benchmark times showDiff in-process; then the whole-process tool
# (read both files, diff, print) is timed with hyperfine beside GNU diff on
# the same files, and the peak memory of both is taken from /usr/bin/time -v.
#
#   bash bench/diff/run.sh [build-dir]    (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../build_targets.sh"
bench_build "${1:-}" diff_bench diff_tool

tool="$build/bench/diff/diff_tool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== showDiff in-process (Google Benchmark)"
"$build/bench/diff/diff_bench" --benchmark_counters_tabular=true

"$tool" write "$work"

peak_kib() {  # peak resident set of a command, in KiB (both tools exit 1 on a difference)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}

echo
echo "== whole process against GNU diff (hyperfine medians, /usr/bin/time peak memory)"
printf '%-4s %12s %12s %8s %14s %14s\n' case tool-ms diff-ms ratio tool-peak-MiB diff-peak-MiB
for c in a b c; do
  old="$work/$c.old" new="$work/$c.new" json="$work/$c.json"
  runs=30
  [[ $c == c ]] && runs=3
  hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$json" \
    "$tool $old $new" "diff $old $new" >/dev/null 2>&1
  read -r ours theirs < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["median"] * 1e3, r[1]["median"] * 1e3)' "$json")
  ours_kib="$(peak_kib "$tool" "$old" "$new")"
  theirs_kib="$(peak_kib diff "$old" "$new")"
  awk -v c="$c" -v o="$ours" -v t="$theirs" -v ok="$ours_kib" -v tk="$theirs_kib" 'BEGIN {
    printf "%-4s %12.2f %12.2f %8.2f %14.1f %14.1f\n", c, o, t, o / t, ok / 1024, tk / 1024 }'
done
