#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need. Non-interactive and idempotent: packages already there are left alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

packages=(
  build-essential cmake pkg-config git
  libgrpc++-dev libgrpc-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev libcpp-httplib-dev libyaml-cpp-dev nlohmann-json3-dev
  libssl-dev openssl zlib1g-dev ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev hyperfine valgrind
  libboost-dev chromium libnss3-tools
  clang libclang-rt-14-dev
  # the code layout (.clang-format)
  clang-format
  bash zsh fish
  # a real proxy for the proxy tests
  tinyproxy-bin
  # the real Keycloak of the tests (scripts/keycloak.sh) and a person's browser at it
  openjdk-17-jre-headless maven curl jq chromium-driver python3-selenium
  # the Windows syntax check (scripts/windows/syntax_check.sh)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=""
  [[ "$(id -u)" -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The pinned Keycloak, unpacked once into the user's cache folder. A failed
# fetch is said in one line; the tests against Keycloak then fail.
if ! bash "$repo/scripts/keycloak.sh" fetch; then
  echo "setup.sh: without Keycloak the tests against it fail (ctest's keycloak_start fetches it again)" >&2
fi
