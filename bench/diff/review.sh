#!/usr/bin/env bash
# The whole review end to end: `tesselctl pull` and `tesselctl check` of a
# tessel whose 150,000-line file differs from the local one in every other
# line, against the local test registry (plaintext on loopback), up to the
# question, which is answered "n" so nothing is written. GNU diff on the same
# two files is the yardstick. hyperfine medians and their ratios.
#
#   bash bench/diff/review.sh [build-dir]    (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../build_targets.sh"
require_tools "scripts/setup.sh installs them" hyperfine diff python3
bench_build "${1:-}" tesselctl tessel_test_registry

work="$(mktemp -d)"
registry_pid=""
cleanup() {
  if [[ -n "$registry_pid" ]]; then
    kill "$registry_pid" 2>/dev/null && wait "$registry_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Short lines, so that the registry's answer stays under gRPC's 4 MiB limit.
store="$work/store" project="$work/project"
mkdir -p "$store/play.big" "$project/tessel/play/big" "$work/home"
python3 - "$store/play.big/big.proto" "$project/tessel/play/big/big.proto" "$work/seed.json" <<'PY'
import base64, json, sys
registry, local, seed = sys.argv[1:]
lines = [f"  int64 a{i} = {i + 1};" for i in range(150000)]
open(registry, "w").write("\n".join(lines) + "\n")
open(local, "w").write("\n".join(l.replace(" a", " b") if i % 2 else l for i, l in enumerate(lines)) + "\n")
# check answers what a push would store: the registry's version, from the seed.
body = base64.b64encode(open(registry, "rb").read()).decode()
json.dump({"check": {"play.big": {"protoFile": {"name": "big.proto", "body": body}}}}, open(seed, "w"))
PY

"$build/tests/registry/tessel_test_registry" --store "$store" --seed "$work/seed.json" \
  --port-file "$work/port" >/dev/null 2>&1 &
registry_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
address="127.0.0.1:$(cat "$work/port")"

export HOME="$work/home"
cd "$project"
program="$build/tesselctl --updatecheck=false --insecure --address $address"
$program version >/dev/null  # settings file made once
echo n >"$work/no"
for command in "pull play.big" "--noauth check play.big"; do
  # shellcheck disable=SC2086 # the program's words and the command's
  $program $command <"$work/no" >"$work/out" || fail "$command failed: $(tail -n 3 "$work/out")"
  grep -q "^Do you like to overwrite your local file with the above changes?" "$work/out" ||
    fail "$command asked no question: $(tail -n 3 "$work/out")"
done
hyperfine -i --warmup 1 --runs 10 --export-json "$work/review.json" \
  -n "pull (150,000 lines, every other changed)" "$program pull play.big <$work/no" \
  -n "check (the same)" "$program --noauth check play.big <$work/no" \
  -n "GNU diff on the two files" "diff $project/tessel/play/big/big.proto $store/play.big/big.proto"

python3 - "$work/review.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
gnu = r[2]["median"]
for x in r[:2]:
    print(f"{x['command']}: median {x['median'] * 1e3:.1f} ms, {x['median'] / gnu:.2f} times GNU diff's {gnu * 1e3:.1f} ms")
PY
