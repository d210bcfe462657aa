#!/usr/bin/env bash
# chromium-browser.sh URL: the real browser for login tests, called as BROWSER.
# Runs Debian's headless Chromium on URL so that the callback page's script
# runs, and returns once Chromium has finished the page (at most 30 seconds,
# then it is killed), leaving no Chromium process behind.
#
# Chromium ignores SSL_CERT_FILE, so the certificates in that file become
# trusted authorities of an NSS database made for this run (certutil, from
# Debian's libnss3-tools), which Chromium reads from $HOME/.pki/nssdb; HOME
# points into this run's own directory under TMPDIR. Output, Chromium's
# included, goes to TESSEL_TEST_BROWSER_LOG when set.
set -u

if [[ $# -ne 1 ]]; then
  echo "usage: chromium-browser.sh URL" >&2
  exit 2
fi
url=$1
if [[ -n "${TESSEL_TEST_BROWSER_LOG:-}" ]]; then
  exec >>"$TESSEL_TEST_BROWSER_LOG" 2>&1
fi
say() { echo "chromium-browser.sh: $(date +%T.%3N) $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessel-chromium.XXXXXX") || exit 1

# Every process of this run names the run's directory on its command line
# (--user-data-dir, or the crash handler's database under HOME), and no other
# process does; its environment cannot serve as a mark, since Chromium writes
# its process titles over it.
runProcesses() {
  local entry args
  for entry in /proc/[0-9]*; do
    [[ "${entry#/proc/}" == "$$" ]] && continue
    args=()
    mapfile -d '' args <"$entry/cmdline" 2>/dev/null || continue
    [[ "${args[*]-}" == *"$work"* ]] && echo "${entry#/proc/}"
  done
}

cleanUp() {
  local pids tries=0
  pids=$(runProcesses)
  if [[ -n "$pids" ]]; then
    say "killing what is left of Chromium: $(echo $pids)"
    kill -KILL $pids 2>/dev/null
    while [[ -n "$(runProcesses)" && $tries -lt 100 ]]; do
      sleep 0.05
      tries=$((tries + 1))
    done
  fi
  rm -rf "$work"
  # The last line of a run: no process of it is left (tests wait for it).
  say "done"
}
trap cleanUp EXIT
trap 'exit 1' INT TERM HUP

home=$work/home
nssdb=$home/.pki/nssdb
mkdir -p "$nssdb" "$work/profile" "$work/certs" "$work/tmp"
if ! command -v certutil >/dev/null; then
  say "certutil is missing (Debian package libnss3-tools)"
  exit 1
fi
certutil -N -d "sql:$nssdb" --empty-password || exit 1
# The system's own bundle needs no import (Chromium has public roots of its
# own), and a hundred certutil runs would take seconds.
systemBundle=$(openssl version -d 2>/dev/null | sed -n 's/^OPENSSLDIR: "\(.*\)"$/\1/p')/cert.pem
if [[ -n "${SSL_CERT_FILE:-}" && "$(realpath -q "$SSL_CERT_FILE")" != "$(realpath -q "$systemBundle")" ]]; then
  # certutil reads one certificate per file: split the bundle.
  awk -v dir="$work/certs" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/" n ".pem") }' "$SSL_CERT_FILE" || exit 1
  for cert in "$work"/certs/*.pem; do
    [[ -e "$cert" ]] || continue
    certutil -A -d "sql:$nssdb" -n "test authority $(basename "$cert" .pem)" -t "C,," -i "$cert" || exit 1
  done
fi

say "opening $url"
# --dump-dom makes Chromium leave by itself once the page and the requests
# it starts have settled; virtual time runs only while no request is pending.
# timeout, as leader of its own process group, ends the group at the limit.
# Chromium's own temporary files (shared memory when /dev/shm is small) stay
# in the run's directory too, so that a killed Chromium leaves none behind.
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache TMPDIR=$work/tmp \
  timeout -k 5 30 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --virtual-time-budget=10000 --dump-dom "$url" </dev/null
status=$?
say "chromium ended with status $status"
exit $status
