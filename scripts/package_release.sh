#!/usr/bin/env bash
# Lays out one build of the program in a folder that is served as it stands:
#
#   <folder>/url-schema.json              the update index (the program's TESSELCTL_UPDATE_INDEX_URL)
#   <folder>/<os>/<arch>/<name>           the build          (under TESSELCTL_DOWNLOAD_BASE)
#   <folder>/<os>/<arch>/<name>.checksum  its SHA-256, as sha256sum writes it
#
# The index is a template, {"url": "/%s/%s/%s", "vars": ["OS", "ARCH", "name"]},
# that the updater fills with its own words (src/updater/build_words.hpp) and
# appends to its download base; so builds for other systems can be packaged
# into the same folder, and the index stays the same.
#
#   bash scripts/package_release.sh [options] <binary> <folder>
#
#   --os WORD, --arch WORD   the build's words; read from the binary's header
#                            when not given (ELF and Mach-O; x86-64, ARM64, x86)
#   --name NAME              the program name the updater asks for (tesselctl)
#   --index-url URL, --download-base URL
#                            print where each file is to be uploaded
#
# The binary is copied as it is (strip it first); the folder is created when
# it does not exist, and files of other builds in it are left alone.
set -euo pipefail

usage() {
  sed -n '/^#   bash/,/^# it does not/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

os="" arch="" name="tesselctl" index_url="" download_base=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --os) os="${2:?--os needs a word}"; shift 2 ;;
    --arch) arch="${2:?--arch needs a word}"; shift 2 ;;
    --name) name="${2:?--name needs a name}"; shift 2 ;;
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

fail() {
  echo "package_release.sh: $*" >&2
  exit 1
}

[[ -f "$binary" ]] || fail "$binary is not a file"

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

dir="$folder/$os/$arch"
build="$dir/$name"
checksum="$build.checksum"
index="$folder/url-schema.json"
mkdir -p "$dir"

# Each file is written beside its place and renamed onto it, so a folder
# that is being served never shows half a file; the build first, then its
# checksum, the index last.
cp -- "$binary" "$build.tmp"
chmod 0755 "$build.tmp"
mv -f -- "$build.tmp" "$build"
digest="$(sha256sum <"$build" | cut -d' ' -f1)"
printf '%s  %s\n' "$digest" "$name" >"$checksum.tmp"
mv -f -- "$checksum.tmp" "$checksum"
printf '%s\n' '{"url": "/%s/%s/%s", "vars": ["OS", "ARCH", "name"]}' >"$index.tmp"
mv -f -- "$index.tmp" "$index"

location="/$os/$arch/$name"
echo "packaged $binary ($os/$arch, $(stat -c %s "$build") bytes, SHA-256 $digest):"
echo "  index     $index"
echo "  build     $build"
echo "  checksum  $checksum"
if [[ -n "$index_url" || -n "$download_base" ]]; then
  echo "upload:"
  [[ -n "$index_url" ]] && echo "  $index  ->  $index_url"
  if [[ -n "$download_base" ]]; then
    echo "  $build  ->  $download_base$location"
    echo "  $checksum  ->  $download_base$location.checksum"
    if [[ "$download_base" == */ ]]; then
      echo "warning: the download base ends in \"/\"; the program asks for $download_base$location" >&2
    fi
  fi
fi
