#!/usr/bin/env bash
# Prints the public half of an Ed25519 release key in the form the build
# setting TESSELCTL_UPDATE_PUBLIC_KEYS takes: the base64 text of its 32 raw
# bytes, 44 characters.
#
#   bash scripts/release_public_key.sh KEY.pem
#
# KEY.pem is the private key, as `openssl genpkey -algorithm ed25519` writes
# it (openssl asks for the passphrase of an encrypted one), or its public key
# (`openssl pkey -pubout`). Nothing of the private key is printed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[[ $# -eq 1 ]] || { sed -n '/^#   bash/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2; exit 2; }
key="$1"
[[ -f "$key" && -r "$key" ]] || fail "$key is not a readable file"

pubin=()
if grep -q -- '-----BEGIN PUBLIC KEY-----' "$key"; then
  pubin=(-pubin)
fi
# The key's SubjectPublicKeyInfo (public, so a temporary file may hold it):
# for Ed25519 always these 12 bytes, then the 32 bytes of the key.
der="$(mktemp)"
trap 'rm -f "$der"' EXIT
openssl pkey "${pubin[@]}" -in "$key" -pubout -outform DER -out "$der" || fail "openssl cannot read $key"
[[ "$(stat -c %s "$der")" -eq 44 && "$(head -c 12 "$der" | od -An -tx1 | tr -d ' \n')" == 302a300506032b6570032100 ]] ||
  fail "$key is not an Ed25519 key"
tail -c 32 "$der" | base64 -w0
echo
