#!/usr/bin/env bash
# Lays out one build of the program in a folder that is served as it stands:
#
#   <folder>/url-schema.json                 the update index (the program's TESSELCTL_UPDATE_INDEX_URL)
#   <folder>/<os>/<arch>/<name>              the build          (under TESSELCTL_DOWNLOAD_BASE)
#   <folder>/<os>/<arch>/<name>.checksum     its SHA-256, as sha256sum writes it
#   <folder>/<os>/<arch>/<name>.release      with --signing-key: what was released
#   <folder>/<os>/<arch>/<name>.release.sig  with --signing-key: its Ed25519 signature
#
# The index is a template, {"url": "/%s/%s/%s", "vars": ["OS", "ARCH", "name"]},
# that the updater fills with its own words (src/updater/build_words.hpp) and
# appends to its download base; so builds for other systems can be packaged
# into the same folder, and the index stays the same.
#
#   bash scripts/package_release.sh [options] <binary> <folder>
#
#   --os WORD, --arch WORD   the build's words; read from the binary's header
#                            when not given (ELF, Mach-O and PE; x86-64,
#                            ARM64, x86)
#   --name NAME              the program name the updater asks for (tesselctl,
#                            on Windows too: the updater asks for the name, not
#                            the file name tesselctl.exe)
#   --signing-key FILE       sign the release with this Ed25519 private key
#                            (PEM, as `openssl genpkey -algorithm ed25519`
#                            writes it; openssl asks for the passphrase of an
#                            encrypted one). The statement's release time is
#                            the one the binary carries (TESSELCTL_RELEASE_TIME,
#                            set by scripts/release.sh). Only a build that
#                            checks releases is signed: one whose release keys
#                            (TESSELCTL_UPDATE_PUBLIC_KEYS, which the binary
#                            carries as well) include this key's public half
#   --index-url URL, --download-base URL
#                            print where each file is to be uploaded
#
# The binary is copied as it is (strip it first); the folder is created when
# it does not exist, and files of other builds in it are left alone. The
# statement has one "key value" line each for name, os, arch, sha256, size
# and released (src/updater/release_statement.hpp); the signature is the 64 raw
# bytes `openssl pkeyutl -sign` writes, so
#   openssl pkeyutl -verify -pubin -inkey PUBLIC.pem -rawin -in <name>.release -sigfile <name>.release.sig
# checks it by hand. Without --signing-key no statement is written and an
# earlier one of the same build is removed, as it would name another build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
  sed -n '/^#   bash/,/^#                            print/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

os="" arch="" name="tesselctl" index_url="" download_base="" signing_key=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --os) os="${2:?--os needs a word}"; shift 2 ;;
    --arch) arch="${2:?--arch needs a word}"; shift 2 ;;
    --name) name="${2:?--name needs a name}"; shift 2 ;;
    --signing-key) signing_key="${2:?--signing-key needs a file}"; shift 2 ;;
    --index-url) index_url="${2:?--index-url needs a URL}"; shift 2 ;;
    --download-base) download_base="${2:?--download-base needs a URL}"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "package_release.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -eq 2 ]] || { usage >&2; exit 2; }
binary="$1"
folder="$2"

[[ -f "$binary" ]] || fail "$binary is not a file"
if [[ -n "$signing_key" ]]; then
  [[ -f "$signing_key" && -r "$signing_key" ]] || fail "$signing_key is not a readable file"
fi

# The words the updater of that build will put into the template; they must
# agree with src/updater/build_words.hpp, or the build is never found.
header_words() {
  local magic machine
  magic="$(od -An -tx1 -N4 "$binary" | tr -d ' \n')"
  case "$magic" in
    7f454c46)
      [[ -z "$os" ]] && os=linux
      machine="$(od -An -tu2 -j18 -N2 --endian=little "$binary" | tr -d ' \n')"
      case "$machine" in
        62) [[ -z "$arch" ]] && arch=amd64 ;;
        183) [[ -z "$arch" ]] && arch=arm64 ;;
        3) [[ -z "$arch" ]] && arch=386 ;;
      esac
      ;;
    cffaedfe)
      [[ -z "$os" ]] && os=darwin
      machine="$(od -An -tu4 -j4 -N4 --endian=little "$binary" | tr -d ' \n')"
      case "$machine" in
        16777223) [[ -z "$arch" ]] && arch=amd64 ;;
        16777228) [[ -z "$arch" ]] && arch=arm64 ;;
      esac
      ;;
    4d5a*)
      # MZ: the DOS header's last field (offset 0x3c) is where the PE header
      # starts, "PE\0\0" and then the COFF header, whose first field is the
      # machine.
      local pe signature
      pe="$(od -An -tu4 -j60 -N4 --endian=little "$binary" | tr -d ' \n')"
      [[ -n "$pe" ]] || return 0
      signature="$(od -An -tx1 -j"$pe" -N4 "$binary" | tr -d ' \n')"
      [[ "$signature" == 50450000 ]] || return 0
      [[ -z "$os" ]] && os=windows
      machine="$(od -An -tx2 -j$((pe + 4)) -N2 --endian=little "$binary" | tr -d ' \n')"
      case "$machine" in
        8664) [[ -z "$arch" ]] && arch=amd64 ;;
        aa64) [[ -z "$arch" ]] && arch=arm64 ;;
        014c) [[ -z "$arch" ]] && arch=386 ;;
      esac
      ;;
  esac
  return 0
}
header_words
[[ -n "$os" && -n "$arch" ]] || fail "cannot tell the system and processor of $binary; give --os and --arch"

# Each word becomes one path element on the server: no separators, no
# percent signs, nothing a shell or a URL would read differently.
for word in "$os" "$arch" "$name"; do
  [[ "$word" =~ ^[A-Za-z0-9._-]+$ && "$word" != "." && "$word" != ".." ]] ||
    fail "\"$word\" cannot be part of a download location"
done

# The release time the build carries (cmake/release.cpp.in), which the
# statement repeats: the build refuses a later update released before it,
# so the two must agree to the second.
released=""
if [[ -n "$signing_key" ]]; then
  stamps="$(LC_ALL=C grep -a -o -E 'tesselctl release time: [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z' \
    "$binary" | sort -u || true)"
  [[ -n "$stamps" ]] ||
    fail "$binary carries no release time to sign; build it with scripts/release.sh (TESSELCTL_RELEASE_TIME)"
  [[ "$(wc -l <<<"$stamps")" -eq 1 ]] || fail "$binary carries more than one release time"
  released="${stamps#tesselctl release time: }"
  # The public key, also to check the signature before it is published.
  public_key="$(bash "$repo/scripts/release_public_key.sh" "$signing_key")" ||
    fail "$signing_key is not an Ed25519 private key"

  # The keys the build carries (cmake/release.cpp.in). A signed build
  # without keys would take any update that matches its checksum from then
  # on, for good; one that does not list the signing key could not check the
  # releases that this key goes on signing.
  lists="$(LC_ALL=C grep -a -o -E 'tesselctl release keys: \[[A-Za-z0-9+/=,]*\]' "$binary" | sort -u || true)"
  [[ -n "$lists" ]] || fail "$binary carries no list of release keys; build it from this source"
  [[ "$(wc -l <<<"$lists")" -eq 1 ]] || fail "$binary carries more than one list of release keys"
  keys="${lists#tesselctl release keys: [}"
  keys="${keys%]}"
  [[ -n "$keys" ]] ||
    fail "$binary has no release keys, so it checks no update it takes; build it with" \
      "-DTESSELCTL_UPDATE_PUBLIC_KEYS=$public_key before signing it"
  [[ ",$keys," == *",$public_key,"* ]] ||
    fail "$binary does not list the public key of $signing_key ($public_key) among its release keys ($keys)"
fi

dir="$folder/$os/$arch"
build="$dir/$name"
checksum="$build.checksum"
statement="$build.release"
signature="$statement.sig"
index="$folder/url-schema.json"
mkdir -p "$dir"

# Each file is written beside its place and renamed onto it, so a folder
# that is being served never shows half a file; the build first, then its
# statement and signature, then its checksum, the index last. Until the
# checksum names the new build, a signed build's updater finds a build that
# matches no checksum, never a checksum whose statement is missing. Nothing
# is renamed into place before the signature is made and checked.
public_pem=""
trap 'rm -f -- "$build.tmp" "$statement.tmp" "$signature.tmp" "$checksum.tmp" "$index.tmp" ${public_pem:+"$public_pem"}' EXIT
cp -- "$binary" "$build.tmp"
chmod 0755 "$build.tmp"
digest="$(sha256sum <"$build.tmp" | cut -d' ' -f1)"
if [[ -n "$signing_key" ]]; then
  printf 'name %s\nos %s\narch %s\nsha256 %s\nsize %s\nreleased %s\n' "$name" "$os" "$arch" "$digest" \
    "$(stat -c %s "$build.tmp")" "$released" >"$statement.tmp"
  openssl pkeyutl -sign -inkey "$signing_key" -rawin -in "$statement.tmp" -out "$signature.tmp" ||
    fail "openssl could not sign with $signing_key"
  # Checked with the public key as a build will check it: base64 into the
  # SubjectPublicKeyInfo form openssl reads.
  public_pem="$(mktemp)"
  { echo "-----BEGIN PUBLIC KEY-----"
    { printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; base64 -d <<<"$public_key"; } | base64 -w0
    echo
    echo "-----END PUBLIC KEY-----"; } >"$public_pem"
  openssl pkeyutl -verify -pubin -inkey "$public_pem" -rawin -in "$statement.tmp" -sigfile "$signature.tmp" \
    >/dev/null || fail "the signature made with $signing_key does not verify"
fi
mv -f -- "$build.tmp" "$build"
if [[ -n "$signing_key" ]]; then
  mv -f -- "$statement.tmp" "$statement"
  mv -f -- "$signature.tmp" "$signature"
else
  rm -f -- "$statement" "$signature"
fi
printf '%s  %s\n' "$digest" "$name" >"$checksum.tmp"
mv -f -- "$checksum.tmp" "$checksum"
printf '%s\n' '{"url": "/%s/%s/%s", "vars": ["OS", "ARCH", "name"]}' >"$index.tmp"
mv -f -- "$index.tmp" "$index"

location="/$os/$arch/$name"
echo "packaged $binary ($os/$arch, $(stat -c %s "$build") bytes, SHA-256 $digest):"
echo "  index     $index"
echo "  build     $build"
echo "  checksum  $checksum"
if [[ -n "$signing_key" ]]; then
  echo "  statement $statement (released $released)"
  echo "  signature $signature (key $public_key)"
fi
if [[ -n "$index_url" || -n "$download_base" ]]; then
  echo "upload:"
  [[ -n "$index_url" ]] && echo "  $index  ->  $index_url"
  if [[ -n "$download_base" ]]; then
    echo "  $build  ->  $download_base$location"
    if [[ -n "$signing_key" ]]; then
      echo "  $statement  ->  $download_base$location.release"
      echo "  $signature  ->  $download_base$location.release.sig"
    fi
    echo "  $checksum  ->  $download_base$location.checksum"
    if [[ "$download_base" == */ ]]; then
      echo "warning: the download base ends in \"/\"; the program asks for $download_base$location" >&2
    fi
  fi
fi
