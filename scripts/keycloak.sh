#!/usr/bin/env bash
# The Keycloak server of the tests, the demo and of anyone trying the program
# by hand: one pinned version, fetched with Maven and unpacked once into the
# user's cache folder (keycloak_root in lib.sh), run on loopback.
#
#   keycloak.sh fetch      fetch and unpack the pinned version unless it is there
#   keycloak.sh start DIR [--port N] [--cert FILE --key FILE --ca FILE] [--watch PID] [--realm FILE]
#   keycloak.sh stop DIR   stop the server started with DIR (nothing when none runs)
#   keycloak.sh url DIR    its base URL, e.g. https://localhost:31803
#
# start runs the server in DIR (made if needed; its log, process id, URL and
# admin password land there): HTTPS only, on 127.0.0.1, port N (default: a
# free one), under /auth (--http-relative-path, the paths the program asks
# for), with an in-memory database, so that every start begins afresh. The
# certificate and key are the files given, issued by the CA of --ca, else
# they come from a CA made in DIR; either way DIR/ca.pem is the CA. It
# waits (at most 180 seconds) until the realm made from the realm file
# (default tests/keycloak/realm-test.json) answers; on failure it prints the
# tail of Keycloak's log, stops the server and exits with status 1. With
# --watch PID the server is stopped as soon as process PID ends, so that an
# interrupted test run leaves nothing running. The admin user is "admin" with
# the password in DIR/admin-password (readable by the owner alone), made anew
# at each start.
#
# Production mode ("start"), not development mode: start-dev always opens
# plain HTTP as well. The local cache keeps Keycloak from looking for a
# cluster (JGroups would listen on every address). The options fixed at
# build time (database, relative path) are built into the unpacked copy
# once, so each start skips Keycloak's build step.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

keycloak_version=26.5.6
artifact=org.keycloak:keycloak-quarkus-dist:$keycloak_version:tar.gz
keycloak_home=$keycloak_root/keycloak-$keycloak_version
build_options=(--db=dev-mem --http-relative-path=/auth --health-enabled=false)
start_limit=180

usage() {
  sed -n '6,9p' "$0" | sed 's/^# *//' >&2
  exit 2
}

# Unpacks the pinned version once; the stamp says the unpacked copy is whole
# and built with build_options.
fetch() {
  local stamp=$keycloak_home/.tesselctl-built
  local wanted="$keycloak_version ${build_options[*]}"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
    return 0
  fi
  require_tools "run scripts/setup.sh (Debian packages maven, openjdk-17-jre-headless)" mvn java
  mkdir -p "$keycloak_root"
  # One fetch at a time: two test runs may start together. The lock's
  # descriptor stays in the subshell, so no Keycloak started later holds it.
  (
    flock 9
    if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
      exit 0
    fi
    fetch_locked
  ) 9>"$keycloak_root/.lock" || exit 1
}

# The fetch itself, under the lock.
fetch_locked() {
  local stamp=$keycloak_home/.tesselctl-built
  local wanted="$keycloak_version ${build_options[*]}"
  local download=$keycloak_root/download log=$keycloak_root/fetch.log
  rm -rf "$download"
  # --strict-checksums: Maven refuses a file whose checksum does not match.
  # -U: a failure of an earlier try is tried again, not taken from the local repository.
  if ! mvn -B -q -U -Dstyle.color=never --strict-checksums -Dmaven.repo.local="$keycloak_root/m2" \
      dependency:copy -Dartifact="$artifact" -DoutputDirectory="$download" >"$log" 2>&1; then
    local why
    # Maven's first error line, without its colours and the goal's name.
    why=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -m1 -E '^\[ERROR\] .+' |
      sed -e 's/^\[ERROR\] //' -e 's/^Failed to execute goal .* on project [^:]*: //' | cut -c1-300 || true)
    echo "keycloak.sh: fetching $artifact with Maven (Maven Central) into $keycloak_root failed: ${why:-see $log}" >&2
    exit 1
  fi
  local unpacked=$keycloak_root/unpack
  rm -rf "$unpacked" "$keycloak_home"
  mkdir -p "$unpacked"
  tar -xzf "$download/keycloak-quarkus-dist-$keycloak_version.tar.gz" -C "$unpacked"
  mv "$unpacked/keycloak-$keycloak_version" "$keycloak_home"
  rm -rf "$unpacked" "$download"
  if ! "$keycloak_home/bin/kc.sh" build "${build_options[@]}" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "keycloak.sh: building Keycloak $keycloak_version in $keycloak_home failed (log: $log)" >&2
    exit 1
  fi
  echo "$wanted" >"$stamp"
  echo "Keycloak $keycloak_version is in $keycloak_home"
}

alive() { [[ -f "$1/keycloak.pid" ]] && kill -0 "$(cat "$1/keycloak.pid")" 2>/dev/null; }

# Stops the server of DIR and its watcher: the whole process group, which
# setsid made for it.
stop() {
  local dir=$1 pid tries
  if [[ -f "$dir/watcher.pid" ]]; then
    kill "$(cat "$dir/watcher.pid")" 2>/dev/null || true
    rm -f "$dir/watcher.pid"
  fi
  [[ -f "$dir/keycloak.pid" ]] || return 0
  pid=$(cat "$dir/keycloak.pid")
  kill -TERM -- "-$pid" 2>/dev/null || true
  for tries in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  rm -f "$dir/keycloak.pid"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Whether a server listens on the port (connections that a stopped server
# left in TIME_WAIT do not count, as they keep no server from binding).
port_taken() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(0)
sys.exit(1)' "$1"
}

# A CA and a server certificate for the loopback names, made in DIR.
make_certificate() {
  local dir=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 7 -subj "/CN=tesselctl keycloak CA" \
    -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
    -keyout "$dir/key.pem" -out "$dir/server.csr" 2>/dev/null
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" -CAcreateserial -days 7 \
    -extfile <(echo "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1") -out "$dir/cert.pem" 2>/dev/null
  rm -f "$dir/server.csr" "$dir/ca.srl"
}

failed_start() {
  local dir=$1
  shift
  echo "keycloak.sh: $*; the end of $dir/keycloak.log:" >&2
  tail -n 40 "$dir/keycloak.log" >&2 || true
  stop "$dir"
  exit 1
}

# The admin API's answer to METHOD PATH (below /auth/admin) with JSON BODY.
admin() {
  local method=$1 path=$2 body=${3:-}
  curl -sS --fail-with-body --cacert "$ca" -X "$method" -H "Authorization: Bearer $admin_token" \
    -H "Content-Type: application/json" ${body:+--data-binary "$body"} "$url/auth/admin$path"
}

start() {
  local dir=$1
  shift
  local port="" cert="" key="" ca_file="" watch="" realm_file=$repo/tests/keycloak/realm-test.json
  while [[ $# -gt 0 ]]; do
    case $1 in
      --port) port=$2; shift 2 ;;
      --cert) cert=$2; shift 2 ;;
      --key) key=$2; shift 2 ;;
      --ca) ca_file=$2; shift 2 ;;
      --watch) watch=$2; shift 2 ;;
      --realm) realm_file=$2; shift 2 ;;
      *) usage ;;
    esac
  done
  [[ -n "$cert" && -n "$key" && -n "$ca_file" || -z "$cert$key$ca_file" ]] || fail "--cert, --key and --ca come together"
  fetch >/dev/null
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop "$dir"
  if [[ -z "$port" ]]; then
    port=$(free_port)
  elif port_taken "$port"; then
    fail "port $port on 127.0.0.1 is taken: another program (or a Keycloak of another run) listens there"
  fi
  ca=$dir/ca.pem
  if [[ -n "$ca_file" && "$(realpath "$ca_file")" != "$ca" ]]; then
    cp "$ca_file" "$ca"
  fi
  if [[ -z "$cert" ]]; then
    make_certificate "$dir"
    cert=$dir/cert.pem key=$dir/key.pem
  fi
  url=https://localhost:$port
  local password
  password=$(openssl rand -hex 16)
  (umask 077 && echo "$password" >"$dir/admin-password")
  rm -f "$dir/url"

  # Its own session and process group, so that stop ends Java and all it
  # started; no descriptor of the caller stays open in it (a test runner
  # waits for its tests' output to close).
  KC_BOOTSTRAP_ADMIN_USERNAME=admin KC_BOOTSTRAP_ADMIN_PASSWORD=$password \
    JAVA_OPTS_KC_HEAP="-Xms64m -Xmx768m" \
    setsid "$keycloak_home/bin/kc.sh" start --optimized --cache=local --http-enabled=false --http-host=127.0.0.1 \
    --https-port="$port" --https-certificate-file="$cert" --https-certificate-key-file="$key" \
    --hostname-strict=false </dev/null >"$dir/keycloak.log" 2>&1 &
  echo $! >"$dir/keycloak.pid"
  if [[ -n "$watch" ]]; then
    (
      while kill -0 "$watch" 2>/dev/null && alive "$dir"; do sleep 1; done
      if alive "$dir"; then
        kill -TERM -- "-$(cat "$dir/keycloak.pid")" 2>/dev/null || true
      fi
    ) </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watcher.pid"
  fi

  local deadline=$((SECONDS + start_limit))
  until curl -sf --cacert "$ca" -o /dev/null "$url/auth/realms/master/.well-known/openid-configuration" 2>/dev/null; do
    alive "$dir" || failed_start "$dir" "Keycloak ended before it answered"
    [[ $SECONDS -lt $deadline ]] || failed_start "$dir" "Keycloak did not answer at $url within $start_limit seconds"
    sleep 0.5
  done

  local answer
  answer=$(curl -sS --fail-with-body --cacert "$ca" --data-urlencode "password=$password" \
    -d grant_type=password -d client_id=admin-cli -d username=admin \
    "$url/auth/realms/master/protocol/openid-connect/token") || failed_start "$dir" "the admin login failed: $answer"
  admin_token=$(jq -r .access_token <<<"$answer")
  admin POST /realms "$(cat "$realm_file")" >/dev/null || failed_start "$dir" "importing $realm_file failed"
  echo "$url" >"$dir/url"
  echo "Keycloak $keycloak_version at $url (realm $(jq -r .realm "$realm_file"), admin password in $dir/admin-password)"
}

case ${1:-} in
  fetch) fetch ;;
  start) [[ $# -ge 2 ]] || usage; start "${@:2}" ;;
  stop) [[ $# -eq 2 ]] || usage; stop "$2" ;;
  url) [[ $# -eq 2 && -s "$2/url" ]] || fail "no Keycloak was started with ${2:-DIR}"; cat "$2/url" ;;
  *) usage ;;
esac
