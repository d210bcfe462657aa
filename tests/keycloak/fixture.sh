#!/usr/bin/env bash
# The CTest fixture of the real Keycloak: one server for a whole ctest run.
#   fixture.sh start DIR CA_TOOL PORT   a CA made by CA_TOOL in DIR/ca, then
#                                       scripts/keycloak.sh start DIR on PORT
#   fixture.sh stop DIR
# The server is watched by the ctest process that runs this (the parent), so
# an interrupted run ends it too.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
keycloak=$here/../../scripts/keycloak.sh
case ${1:-} in
  start)
    dir=$2 ca_tool=$3 port=$4
    mkdir -p "$dir" "$HOME"
    "$keycloak" stop "$dir"
    rm -rf "$dir/ca"
    "$ca_tool" "$dir/ca"
    exec "$keycloak" start "$dir" --port "$port" --cert "$dir/ca/server.pem" --key "$dir/ca/server.key" --ca "$dir/ca/ca.pem" --watch "$PPID"
    ;;
  stop)
    exec "$keycloak" stop "$2"
    ;;
  *)
    echo "usage: fixture.sh start DIR CA_TOOL PORT | stop DIR" >&2
    exit 2
    ;;
esac
