#!/usr/bin/env bash
# Installs what the Windows cross-build needs on Debian 12: the mingw-w64
# compilers (the -posix flavour, whose libstdc++ has std::thread and
# std::mutex), Debian's mingw zlib, Wine to run the result, and the tools
# deps.sh uses to fetch and build Debian's own source packages. Also enables
# deb-src for the archives the machine already uses, so that `apt-get source`
# finds the pinned versions. Non-interactive and idempotent.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

packages=(
  # compilers and the mingw runtime
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  mingw-w64-tools binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  libz-mingw-w64-dev
  # fetching and building the source packages
  dpkg-dev cmake ninja-build make perl pkg-config python3 python3-six unicode-data xz-utils patch
  # code generation on the host (same versions as the libraries built)
  protobuf-compiler protobuf-compiler-grpc
  # Boost.Asio/Beast and nlohmann-json are header-only and shared with Linux
  libboost-dev nlohmann-json3-dev
  # running the result
  wine wine64 wine32:i386
  # the table of Windows zone words (zone_words.sh): CLDR's map of Windows zones
  unicode-cldr-core
  # releases: Authenticode signing (sign.sh; Debian 12's 2.5 in main does
  # all it asks, a newer one from bookworm-backports is taken as it is) and
  # the per-user installer (msi.sh: wixl, and msitools' msiinfo and msibuild)
  osslsigncode wixl msitools
)

sudo=""
[[ "$(id -u)" -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
need_update=0

# deb-src entries for the archives the machine already installs from, so the
# script works behind any mirror: every `Types: deb` stanza of the .sources
# files and every `deb` line of the .list files becomes a deb-src entry with
# the same URIs, suites, components and key. Only the system's own suites
# are taken (its release name, alone or with a suffix: bookworm,
# bookworm-updates, bookworm-security); other vendors' archives seldom serve
# sources, and a missing index would fail `apt-get update`. The entries go to
# a file of our own, so the system's lists stay as they are.
src_list=/etc/apt/sources.list.d/tesselctl-deb-src.sources
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [[ -z "$codename" ]]; then
  echo "cannot tell the system's release name (VERSION_CODENAME in /etc/os-release)" >&2
  exit 1
fi
lists=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" && "$f" != "$src_list" ]] && lists+=("$f")
done
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
  echo "# Written by tesselctl scripts/windows/setup.sh from the machine's own apt sources:"
  echo "# source packages for the Windows cross-build."
  awk -v codename="$codename" -f "$repo/scripts/windows/deb_src.awk" "${lists[@]}"
} >"$tmp"
if ! grep -q '^Types: deb-src' "$tmp"; then
  echo "no deb entry for the suites of $codename in the apt sources (${lists[*]:-none})" >&2
  exit 1
fi
if ! cmp -s "$tmp" "$src_list"; then
  $sudo install -m 0644 "$tmp" "$src_list"
  need_update=1
fi

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -gt 0 || "$need_update" -eq 1 ]]; then
  $sudo apt-get update -qq
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
