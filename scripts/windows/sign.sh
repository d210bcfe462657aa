#!/usr/bin/env bash
# Signs Windows programs and installers in place with Authenticode (SHA-256),
# with osslsigncode:
#
#   scripts/windows/sign.sh [credentials] [--timestamp URL] FILE...
#   scripts/windows/sign.sh --check [credentials] [--timestamp URL]
#
#   --pkcs12 FILE         the code-signing certificate and its key, PKCS#12
#   --cert FILE --key FILE  or as a PEM pair (the certificate file may hold
#                         the chain up to the CA after the certificate)
#   --password-file FILE  the passphrase of the PKCS#12 file or of an
#                         encrypted key, on its first line; never on the
#                         command line, which any user of the machine can read
#   --timestamp URL       an RFC 3161 timestamp server, so the signature stays
#                         valid after the certificate expires
#   --settings FILE       any of these from a file, one "name value" a line
#                         (pkcs12, cert, key, password-file, timestamp);
#                         relative paths are relative to that file; options
#                         given on the command line win
#   --check               only check the settings and the files they name
#
# The key, the PKCS#12 file and the password file must lie outside the
# repository, and nothing of them is printed: osslsigncode reads the
# passphrase from the file, and its own output is shown only when it fails.
# Each file is signed into a copy beside it and renamed onto it, so a file is
# either as it was or signed. osslsigncode 2.5 (Debian 12's) and later.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

pkcs12="" cert="" key="" password_file="" timestamp="" settings="" check=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --pkcs12) pkcs12="${2:?--pkcs12 needs a file}"; shift 2 ;;
    --cert) cert="${2:?--cert needs a file}"; shift 2 ;;
    --key) key="${2:?--key needs a file}"; shift 2 ;;
    --password-file) password_file="${2:?--password-file needs a file}"; shift 2 ;;
    --timestamp) timestamp="${2:?--timestamp needs a URL}"; shift 2 ;;
    --settings) settings="${2:?--settings needs a file}"; shift 2 ;;
    --check) check=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "sign.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -gt 0 || "$check" -eq 1 ]] || fail "no file to sign"

if [[ -n "$settings" ]]; then
  [[ -f "$settings" && -r "$settings" ]] || fail "$settings is not a readable file"
  base=$(dirname -- "$(realpath -- "$settings")")
  from_settings() {
    local value
    value=$(sed -n "s/^[[:space:]]*$1[[:space:]]\{1,\}//p" "$settings" | tail -n 1)
    value="${value%"${value##*[![:space:]]}"}"
    [[ -z "$value" || "$1" == timestamp || "$value" == /* ]] || value="$base/$value"
    echo "$value"
  }
  unknown=$(grep -v -E '^[[:space:]]*(#|$|(pkcs12|cert|key|password-file|timestamp)[[:space:]])' "$settings" |
    sed 's/[[:space:]].*//' | head -n 1 || true)
  [[ -z "$unknown" ]] || fail "$settings: unknown setting \"$unknown\" (pkcs12, cert, key, password-file, timestamp)"
  [[ -n "$pkcs12" ]] || pkcs12=$(from_settings pkcs12)
  [[ -n "$cert" ]] || cert=$(from_settings cert)
  [[ -n "$key" ]] || key=$(from_settings key)
  [[ -n "$password_file" ]] || password_file=$(from_settings password-file)
  [[ -n "$timestamp" ]] || timestamp=$(from_settings timestamp)
fi

if [[ -n "$pkcs12" ]]; then
  [[ -z "$cert" && -z "$key" ]] || fail "give either --pkcs12 or --cert and --key, not both"
elif [[ -z "$cert" || -z "$key" ]]; then
  fail "no code-signing certificate: give --pkcs12 FILE, or --cert FILE and --key FILE"
fi
[[ -z "$timestamp" || "$timestamp" =~ ^https?://[^[:space:]]+$ ]] || fail "the timestamp server is no http(s) URL"

# A secret in the repository would be one commit away from being published.
outside_repository() {
  local path
  path=$(realpath -m -- "$1")
  [[ "$path" != "$repo" && "$path" != "$repo"/* ]] ||
    fail "$1 lies inside the repository; keep code-signing keys and passphrases outside it"
}
for file in "$pkcs12" "$key" "$password_file"; do
  [[ -n "$file" ]] && outside_repository "$file"
done
for file in "$pkcs12" "$cert" "$key" "$password_file"; do
  [[ -z "$file" ]] && continue
  [[ -f "$file" && -r "$file" ]] || fail "$file is not a readable file"
done
require_tools "install osslsigncode (scripts/windows/setup.sh)" osslsigncode
[[ "$check" -eq 0 ]] || exit 0

credentials=()
if [[ -n "$pkcs12" ]]; then
  credentials=(-pkcs12 "$pkcs12")
else
  credentials=(-certs "$cert" -key "$key")
fi
[[ -n "$password_file" ]] && credentials+=(-readpass "$password_file")
[[ -n "$timestamp" ]] && credentials+=(-ts "$timestamp")

signed=""
trap 'rm -f -- ${signed:+"$signed"}' EXIT
for file in "$@"; do
  [[ -f "$file" ]] || fail "$file is not a file"
  signed="$file.signing"
  rm -f -- "$signed"
  if ! log=$(osslsigncode sign "${credentials[@]}" -h sha256 -n tesselctl -in "$file" -out "$signed" 2>&1); then
    echo "$log" >&2
    fail "osslsigncode could not sign $file"
  fi
  mv -f -- "$signed" "$file"
  signed=""
  echo "signed $file (Authenticode, SHA-256${timestamp:+, timestamped by $timestamp})"
done
