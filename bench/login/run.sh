#!/usr/bin/env bash
# What the login machinery costs when the token cache answers: a whole-process
# `push` of one tessel, its token served from the cache, against `pull` of the
# same tessel (hyperfine medians and their ratio; both against the local test
# registry, plaintext on loopback). The cache is filled once by a real login
# (the test identity provider on the loopback build's fixed port 31802 and
# the browser that answers without a browser). Then the login's own figure:
# from the browser's POST being answered to the login's return.
#
#   bash bench/login/run.sh [build-dir]    (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../build_targets.sh"
bench_build "${1:-}" tesselctl_loopback tessel_test_registry tessel_test_provider tessel_test_browser login_bench

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
wait_for() { for _ in $(seq 200); do [[ -s "$1" ]] && return 0; sleep 0.05; done; echo "$1 never came" >&2; exit 1; }

program="$build/loopback/tesselctl"
mkdir -p "$work/store/play.bench.x" "$work/project/tessel/play/bench/x" "$work/home"
body='syntax = "proto3";\n\npackage play.bench.x;\n\nmessage X { string value = 1; }\n'
printf "$body" >"$work/store/play.bench.x/x.proto"
printf "$body" >"$work/project/tessel/play/bench/x/x.proto"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=bench CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile <(printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n') -out "$work/server.pem" 2>/dev/null

"$build/tests/registry/tessel_test_registry" --store "$work/store" --port-file "$work/port" >/dev/null 2>&1 &
pids+=($!)
"$build/tests/provider/tessel_test_provider" --cert "$work/server.pem" --key "$work/server.key" --port 31802 \
  --token-lifetime 3600 --port-file "$work/provider.port" >/dev/null 2>&1 &
pids+=($!)
wait_for "$work/port"
wait_for "$work/provider.port"
address="127.0.0.1:$(cat "$work/port")"

export HOME="$work/home" SSL_CERT_FILE="$work/ca.pem" BROWSER="$build/tests/provider/tessel_test_browser"
cd "$work/project"
flags="--updatecheck=false --insecure --address $address"
"$program" $flags push play.bench.x >/dev/null  # the login: fills the token cache
# From here on no login may happen: a browser start would fail the runs.
export BROWSER=/nonexistent

hyperfine -N --warmup 5 --runs 100 --export-json "$work/result.json" \
  -n "push (token from the cache)" "$program $flags push play.bench.x" \
  -n "pull" "$program $flags pull play.bench.x"

python3 - "$work/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
push, pull = r[0]["median"], r[1]["median"]
print(f"median: push {push * 1e3:.2f} ms, pull {pull * 1e3:.2f} ms, ratio {push / pull:.3f}")
PY

"$build/bench/login/login_bench" 50
