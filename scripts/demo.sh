#!/usr/bin/env bash
# Sets up and builds the program and the test registry (nothing else), then shows the program at work against a local test registry: the
# registry starts on 127.0.0.1 with a few sample tessels (a.b.c
# depends on a.b.types, play.demo.greeter on play.demo.types); in a fresh
# temporary project `init` creates a tessel skeleton and `pull` downloads the
# tessels of a sample kiv.yml with their dependencies; a local edit is then
# reviewed; `check` and `push` send a tessel without a login (--noauth). Then
# a local Keycloak starts (scripts/keycloak.sh: HTTPS with a CA made here,
# the realm of the tests) and a `push` logs in through headless Chromium,
# where a user types into Keycloak's login form, asks for a role, and sends
# the token and the role; a second `push` is served from the token cache. Everything runs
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
  # Only what runs below: the program, its build for the local Keycloak and
  # the test registry (the browser is Chromium, through tests/keycloak/keycloak-browser.py).
  TARGETS="tesselctl tesselctl_keycloak tessel_test_registry" bash scripts/build.sh
  build="$repo/build"
fi
program="$build/tesselctl"
# The same program built with the local Keycloak as its identity provider:
# https://localhost:31803, realm "test".
keycloak_program="$build/keycloak/tesselctl"
registry_binary="$build/tests/registry/tessel_test_registry"

work="$(mktemp -d)"
pids=()
cleanup() {
  bash "$repo/scripts/keycloak.sh" stop "$work/keycloak" || true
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

# The Keycloak server fetched once into the user's cache folder serves the
# demo too: the temporary HOME below would otherwise fetch it again each run.
export TESSELCTL_KEYCLOAK_ROOT="$keycloak_root"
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
echo "== push with a login at Keycloak in the browser"
# The real Keycloak (scripts/keycloak.sh): HTTPS on loopback with a CA made
# for this run, trusted by the program through SSL_CERT_FILE only, the realm
# of tests/keycloak/realm-test.json; it goes when the demo ends.
bash "$repo/scripts/keycloak.sh" start "$work/keycloak" --port 31803 --watch $$
export SSL_CERT_FILE="$work/keycloak/ca.pem"

# A registry that wants a token, and logs what each call carries.
"$registry_binary" --store "$work/store" --port-file "$work/port2" --require-auth --log "$work/calls.jsonl" \
  >"$work/registry2.log" 2>&1 &
pids+=($!)
wait_for_port "$work/port2" "the second test registry" "$work/registry2.log"
auth_flags=(--insecure --address "127.0.0.1:$(cat "$work/port2")" --updatecheck=false)

export BROWSER="$repo/tests/keycloak/keycloak-browser.py"
export TESSEL_KEYCLOAK_USER=mira TESSEL_KEYCLOAK_PASSWORD=mira-password
export TESSEL_TEST_BROWSER_LOG="$work/browser.log"
echo "(BROWSER is headless Chromium, where mira types her name and password into Keycloak's login form;"
echo " she holds three roles, and the role prompt is answered with 2)"
echo
echo "\$ tesselctl push play.demo.hello"
echo 2 | "$keycloak_program" push play.demo.hello "${auth_flags[@]}"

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
echo "== a second push: the token comes from the cache, no browser is started"
export TESSEL_TEST_BROWSER_LOG="$work/browser-second.log"
echo
echo "\$ tesselctl push play.demo.hello"
echo 2 | "$keycloak_program" push play.demo.hello "${auth_flags[@]}"
echo "--- browser started during the second push: $([[ -e "$work/browser-second.log" ]] && echo yes || echo no)"
echo "--- what the registry received"
show_calls
