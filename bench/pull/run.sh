#!/usr/bin/env bash
# Whole-process `tesselctl pull` of a 200-tessel manifest from the local test
# registry (plaintext on loopback; each run in a fresh tessel directory, so
# all 200 files and their dependency are written), against the floor: process
# start-up plus 200 bare Pull round trips of the same calls, one after the
# other on one channel (bench/pull/round_trips.cpp). Two cases: the registry
# answering at once, and the registry holding every answer 20 ms (--delay),
# as over a real network, where pull's calls overlap and the floor's do not.
# hyperfine medians and their ratios.
#
#   bash bench/pull/run.sh [build-dir]    (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../build_targets.sh"
bench_build "${1:-}" tesselctl tessel_test_registry pull_round_trips

work="$(mktemp -d)"
registry_pids=()
cleanup() {
  for pid in "${registry_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

count=200
store="$work/store" project="$work/project"
mkdir -p "$store/play.bench.common" "$project" "$work/home"
printf 'syntax = "proto3";\n\npackage play.bench.common;\n\nmessage Id { string value = 1; }\n' \
  >"$store/play.bench.common/common.proto"
{
  echo "tessel:"
  echo "  consumes:"
  for i in $(seq -f '%03g' 1 "$count"); do
    mkdir -p "$store/play.bench.t$i"
    printf 'syntax = "proto3";\n\npackage play.bench.t%s;\n\nimport "play/bench/common/common.proto";\n\nservice T%s {\n  rpc Get(play.bench.common.Id) returns (play.bench.common.Id);\n}\n' \
      "$i" "$i" >"$store/play.bench.t$i/t.proto"
    echo "play.bench.common" >"$store/play.bench.t$i/dependencies"
    echo "    - name: play.bench.t$i"
  done
} >"$project/kiv.yml"

# start_registry NAME [OPTION...]: a registry on the store, its address in $address.
start_registry() {
  local name="$1"
  shift
  "$build/tests/registry/tessel_test_registry" --store "$store" --port-file "$work/$name.port" "$@" >/dev/null 2>&1 &
  registry_pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/$name.port" ]] && break; sleep 0.05; done
  address="127.0.0.1:$(cat "$work/$name.port")"
}

export HOME="$work/home"
cd "$project"
"$build/tesselctl" --updatecheck=false version >/dev/null  # settings file made once

# bench_case NAME ADDRESS RUNS: times pull and the floor against ADDRESS.
bench_case() {
  local name="$1" address="$2" runs="$3"
  hyperfine --warmup 2 --runs "$runs" --export-json "$work/$name.json" \
    --prepare "rm -rf $project/tessel" \
    -n "tesselctl pull ($count tessels, $name)" "$build/tesselctl --updatecheck=false --insecure --address $address pull" \
    -n "start-up + $count round trips ($name)" "$build/bench/pull/pull_round_trips $address play.bench.t $count"
}

start_registry nodelay
bench_case "0 ms" "$address" 20
latency_ms=20
start_registry delayed --delay "$latency_ms"
bench_case "$latency_ms ms" "$address" 5

python3 - "$work/0 ms.json" "$work/$latency_ms ms.json" <<'PY'
import json, sys
for file in sys.argv[1:]:
    r = json.load(open(file))["results"]
    pull, floor = r[0]["median"], r[1]["median"]
    case = file.rsplit("/", 1)[1][:-len(".json")]
    print(f"registry delay {case}: median pull {pull * 1e3:.1f} ms, sequential floor {floor * 1e3:.1f} ms, ratio {pull / floor:.2f}")
PY
