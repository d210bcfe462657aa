#!/usr/bin/env bash
# Installs what the Windows cross-build needs on Debian 12: the mingw-w64
# compilers (the -posix flavour, whose libstdc++ has std::thread and
# std::mutex), Debian's mingw zlib, Wine to run the result, and the tools
# deps.sh uses to fetch and build Debian's own source packages. Also enables
# deb-src for the Debian archive the machine already uses, so that
# `apt-get source` finds the pinned versions. Non-interactive and idempotent.
set -euo pipefail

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
)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
need_update=0

# deb-src entries for the same archives as the binary entries (deb822 or
# one-line format), in a file of our own so the system's list stays as it is.
src_list=/etc/apt/sources.list.d/tesselctl-deb-src.sources
if [ ! -f "$src_list" ]; then
  tmp=$(mktemp)
  # Suites in this order: the base suite first, security last.
  {
    echo "# Written by tesselctl scripts/windows/setup.sh: source packages for the Windows cross-build."
    echo "Types: deb-src"
    echo "URIs: http://deb.debian.org/debian"
    echo "Suites: bookworm bookworm-updates"
    echo "Components: main"
    echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    echo
    echo "Types: deb-src"
    echo "URIs: http://deb.debian.org/debian-security"
    echo "Suites: bookworm-security"
    echo "Components: main"
    echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  } >"$tmp"
  $sudo install -m 0644 "$tmp" "$src_list"
  rm -f "$tmp"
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

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
