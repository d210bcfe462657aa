#!/usr/bin/env bash
# Sets up and builds the program, then shows it at work against a local test
# registry: the registry starts on 127.0.0.1 with a few sample tessels (a.b.c
# depends on a.b.types, play.demo.greeter on play.demo.types); in a fresh
# temporary project `init` creates a tessel skeleton and `pull` downloads the
# tessels of a sample kiv.yml with their dependencies; a local edit is then
# reviewed. Everything runs on loopback with a temporary HOME, and the
# registry and the temporary files go when the script ends.
#
#   bash scripts/demo.sh
#   DEMO_BUILD_DIR=/path/to/build bash scripts/demo.sh   # a built tree: no set-up, no build
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

if [[ -n "${DEMO_BUILD_DIR:-}" ]]; then
  build="$(cd "$DEMO_BUILD_DIR" && pwd)"
else
  bash scripts/setup.sh
  bash scripts/build.sh
  build="$root/build"
fi
program="$build/tesselctl"
registry_binary="$build/tests/registry/tessel_test_registry"

work="$(mktemp -d)"
registry_pid=""
cleanup() {
  if [[ -n "$registry_pid" ]]; then
    kill "$registry_pid" 2>/dev/null || true
    wait "$registry_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/store" "$work/home" "$work/project"
cp -r "$root/tests/registry/samples/store/." "$work/store"
"$registry_binary" --store "$work/store" --port-file "$work/port" >"$work/registry.log" 2>&1 &
registry_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/port" ]] && break
  sleep 0.05
done
if [[ ! -s "$work/port" ]]; then
  echo "the test registry did not start:" >&2
  cat "$work/registry.log" >&2
  exit 1
fi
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
