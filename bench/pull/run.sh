#!/usr/bin/env bash
# Whole-process `tesselctl pull` of a 200-tessel manifest from the local test
# registry (plaintext on loopback; each run in a fresh tessel directory, so
# all 200 files and their dependency are written), against the floor: process
# start-up plus 200 bare Pull round trips of the same calls on one channel
# (bench/pull/round_trips.cpp). hyperfine medians and their ratio.
#
#   bash bench/pull/run.sh [build-dir]    (default: build)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../build_targets.sh"
bench_build "${1:-}" tesselctl tessel_test_registry pull_round_trips

work="$(mktemp -d)"
registry_pid=""
cleanup() {
  [[ -n "$registry_pid" ]] && kill "$registry_pid" 2>/dev/null && wait "$registry_pid" 2>/dev/null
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

"$build/tests/registry/tessel_test_registry" --store "$store" --port-file "$work/port" >/dev/null 2>&1 &
registry_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
address="127.0.0.1:$(cat "$work/port")"

export HOME="$work/home"
cd "$project"
"$build/tesselctl" --updatecheck=false version >/dev/null  # settings file made once

hyperfine --warmup 3 --runs 20 --export-json "$work/result.json" \
  --prepare "rm -rf $project/tessel" \
  -n "tesselctl pull ($count tessels)" "$build/tesselctl --updatecheck=false --insecure --address $address pull" \
  -n "start-up + $count round trips" "$build/bench/pull/pull_round_trips $address play.bench.t $count"

python3 - "$work/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
pull, floor = r[0]["median"], r[1]["median"]
print(f"median: pull {pull * 1e3:.1f} ms, floor {floor * 1e3:.1f} ms, ratio {pull / floor:.2f}")
PY
