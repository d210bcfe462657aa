#!/usr/bin/env bash
# Runs each fuzz target (fuzz/) for a minute with AddressSanitizer and
# UndefinedBehaviorSanitizer and prints its executions and crashes.
#   bench/fuzz.sh [seconds per target] [build dir]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="${2:-$root/build-fuzz}"
bash "$root/fuzz/build.sh" "$out" >/dev/null || exit 1

status=0
printf '%-10s %12s %8s\n' target executions crashes
for target in verifier keyset cache callback; do
  work="$(mktemp -d)"
  cp -r "$root/fuzz/corpus/$target" "$work/corpus"
  mkdir -p "$work/artifacts"
  "$out/${target}_fuzz" "$work/corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" -timeout=10 -rss_limit_mb=2048 >"$work/log" 2>&1
  rc=$?
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo '?')"
  crashes="$(find "$work/artifacts" -type f | wc -l)"
  printf '%-10s %12s %8s\n' "$target" "$runs" "$crashes"
  if [[ $rc -ne 0 || $crashes -ne 0 ]]; then
    status=1
    echo "--- $target failed (exit $rc); artifacts kept in $work/artifacts"
    grep -E 'ERROR|SUMMARY|runtime error' "$work/log" | head -20
  else
    rm -rf "$work"
  fi
done
exit $status
