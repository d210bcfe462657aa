#!/usr/bin/env bash
# Runs each fuzz target (fuzz/*_fuzz.cpp), one after the other, with
# AddressSanitizer and UndefinedBehaviorSanitizer, each from a copy of its
# seed corpus (fuzz/corpus/<target>) and with the flags of fuzz/<target>.options
# if there is one (one flag a line, # for comments), and prints its
# executions and crashes.
#   bench/fuzz.sh [seconds per target] [build dir] [runs per target] [target...]
# Seconds default to 60 and runs to no limit; a target stops at whichever
# limit comes first, 0 meaning none. Without target names every target runs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
seconds="${1:-60}"
out="${2:-$repo/build-fuzz}"
runs="${3:-0}"
shift $(($# < 3 ? $# : 3))
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in "$repo"/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi
bash "$repo/fuzz/build.sh" "$out" >/dev/null

limits=(-max_total_time="$seconds")
if [[ "$runs" != 0 ]]; then
  limits+=(-runs="$runs")
fi

status=0
printf '%-10s %12s %8s\n' target executions crashes
for target in "${targets[@]}"; do
  work="$(mktemp -d)"
  cp -r "$repo/fuzz/corpus/$target" "$work/corpus"
  mkdir -p "$work/artifacts"
  options=()
  if [[ -f "$repo/fuzz/$target.options" ]]; then
    mapfile -t options < <(grep -v -e '^#' -e '^$' "$repo/fuzz/$target.options")
  fi
  rc=0
  "$out/${target}_fuzz" "$work/corpus" "${limits[@]}" "${options[@]}" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" -timeout=10 -rss_limit_mb=2048 >"$work/log" 2>&1 || rc=$?
  runs_done="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo '?')"
  crashes="$(find "$work/artifacts" -type f | wc -l)"
  printf '%-10s %12s %8s\n' "$target" "$runs_done" "$crashes"
  if [[ $rc -ne 0 || $crashes -ne 0 ]]; then
    status=1
    echo "--- $target failed (exit $rc); artifacts kept in $work/artifacts"
    grep -E 'ERROR|SUMMARY|runtime error' "$work/log" | head -20 || true
  else
    rm -rf "$work"
  fi
done
exit $status
