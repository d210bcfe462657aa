#!/usr/bin/env bash
# Sets up and builds the program and the two test servers it starts (nothing
# else), then shows the program at work against a local test registry: the
# registry starts on 127.0.0.1 with a few sample tessels (a.b.c
# depends on a.b.types, play.demo.greeter on play.demo.types); in a fresh
# temporary project `init` creates a tessel skeleton and `pull` downloads the
# tessels of a sample kiv.yml with their dependencies; a local edit is then
# reviewed; `check` and `push` send a tessel without a login (--noauth). Then
# a local identity provider starts (HTTPS with a CA made here) and a `push`
# logs in through headless Chromium, asks for a role, and sends the token and
# the role; a second `push` is served from the token cache. Everything runs
# on loopback with a temporary HOME, and the servers and the temporary files
# go when the script ends.
#
#   bash scripts/demo.sh
#   DEMO_BUILD_DIR=/path/to/build bash scripts/demo.sh   # a built tree: no set-up, no build
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$repo"

if [[ -n "${DEMO_BUILD_DIR:-}" ]]; then
  build="$(cd "$DEMO_BUILD_DIR" && pwd)"
else
  bash scripts/setup.sh
  # Only what runs below: the program, its loopback build and the two test
  # servers (the browser is Chromium, through tests/provider/chromium-browser.sh).
  TARGETS="tesselctl tesselctl_loopback tessel_test_registry tessel_test_provider" bash scripts/build.sh
  build="$repo/build"
fi
program="$build/tesselctl"
# The same program built with loopback endpoints: its identity provider is
# https://localhost:31802, realm "test".
loopback_program="$build/loopback/tesselctl"
registry_binary="$build/tests/registry/tessel_test_registry"
provider_binary="$build/tests/provider/tessel_test_provider"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for a server's port file; shows its log and fails when it does not come.
wait_for_port() {
  for _ in $(seq 200); do
    [[ -s "$1" ]] && return 0
    sleep 0.05
  done
  echo "$2 did not start:" >&2
  cat "$3" >&2
  exit 1
}

mkdir -p "$work/store" "$work/home" "$work/project"
cp -r "$repo/tests/registry/samples/store/." "$work/store"
"$registry_binary" --store "$work/store" --port-file "$work/port" >"$work/registry.log" 2>&1 &
pids+=($!)
wait_for_port "$work/port" "the test registry" "$work/registry.log"
address="127.0.0.1:$(cat "$work/port")"
echo "test registry on $address, serving: $(cd "$work/store" && ls | tr '\n' ' ')"

export HOME="$work/home"
cd "$work/project"

# Shows a command line as the user would type it, then runs it.
run() {
  echo
  echo "\$ tesselctl $*"
  "$program" "$@"
}
flags=(--insecure --address "$address" --updatecheck=false)

echo
echo "== a new tessel skeleton"
run init play.demo.hello --updatecheck=false
echo "--- tessel/play/demo/hello/hello.proto"
cat tessel/play/demo/hello/hello.proto

echo
echo "== pull the tessels of the project manifest"
cat >kiv.yml <<'YAML'
tessel:
  provides:
    - name: a.b.c
  consumes:
    - name: play.demo.greeter
YAML
echo "--- kiv.yml"
cat kiv.yml
run pull "${flags[@]}"

echo
echo "== files in the project"
find . -type f | sort

echo
echo "== a local edit is reviewed before pull replaces it (answered: n)"
echo "// my local note" >>tessel/play/demo/greeter/greeter.proto
echo n | run pull play.demo.greeter "${flags[@]}"

echo
echo "== check and push without a login (--noauth): the registry answers with its version"
printf 'syntax = "proto3";\r\n\r\npackage play.demo.hello;\r\n' >tessel/play/demo/hello/hello.proto
echo "(hello.proto now has Windows line ends; the registry stores plain line feeds)"
echo n | run check play.demo.hello --noauth "${flags[@]}"
echo y | run push play.demo.hello --noauth "${flags[@]}"

echo
echo "== push with a login in the browser"
# A CA of this run, trusted by the program through SSL_CERT_FILE only.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=demo CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile <(printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n') \
  -out "$work/server.pem" 2>/dev/null
export SSL_CERT_FILE="$work/ca.pem"

"$provider_binary" --cert "$work/server.pem" --key "$work/server.key" --port 31802 --realm test \
  --roles admin,dev-2210 --port-file "$work/provider.port" --log "$work/provider.jsonl" \
  >"$work/provider.out" 2>&1 &
pids+=($!)
wait_for_port "$work/provider.port" "the test identity provider" "$work/provider.out"
echo "test identity provider on https://localhost:31802 (realm test, roles admin and dev-2210)"

# A registry that wants a token, and logs what each call carries.
"$registry_binary" --store "$work/store" --port-file "$work/port2" --require-auth --log "$work/calls.jsonl" \
  >"$work/registry2.log" 2>&1 &
pids+=($!)
wait_for_port "$work/port2" "the second test registry" "$work/registry2.log"
auth_flags=(--insecure --address "127.0.0.1:$(cat "$work/port2")" --updatecheck=false)

export BROWSER="$repo/tests/provider/chromium-browser.sh"
export TESSEL_TEST_BROWSER_LOG="$work/chromium.log"
echo "(BROWSER is headless Chromium; the role prompt is answered with 2)"
echo
echo "\$ tesselctl push play.demo.hello"
echo 2 | "$loopback_program" push play.demo.hello "${auth_flags[@]}"

# Shows what the registry received, the token cut short.
show_calls() {
  python3 - "$work/calls.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    call = json.loads(line)
    md = call["metadata"]
    auth = md.get("authorization", ["(none)"])[0]
    print(f"  {call['method']}: authorization={auth[:20]}... selectedrole={md.get('selectedrole', ['(none)'])[0]}")
PY
}
echo "--- what the registry received"
show_calls
echo "--- the token cache"
ls -l "$HOME/.config/ombra/cli-auth" | tail -n +2

echo
echo "== a second push: the token comes from the cache, the identity provider sees no request"
before=$(wc -l <"$work/provider.jsonl")
echo
echo "\$ tesselctl push play.demo.hello"
echo 2 | "$loopback_program" push play.demo.hello "${auth_flags[@]}"
after=$(wc -l <"$work/provider.jsonl")
echo "--- requests to the identity provider during the second push: $((after - before))"
echo "--- what the registry received"
show_calls
