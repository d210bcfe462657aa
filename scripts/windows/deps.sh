#!/usr/bin/env bash
# Builds the program's C and C++ dependencies as static libraries for Windows
# from Debian's own source packages, pinned to the versions below, with the
# mingw-w64 cross compilers (scripts/windows/setup.sh installs them).
#
#   scripts/windows/deps.sh x86_64|i686
#
# Sources are fetched with `apt-get source` into a cache shared by both
# architectures; each architecture gets its own prefix. A prefix that was made
# from the same pins and recipe is left as it is (a stamp file says so), and a
# build that stopped part-way resumes after the last finished package.
#
# Environment (all optional):
#   TESSELCTL_WIN_DEPS_ROOT  <root>, the parent of the three directories below
#                            (~/.cache/tesselctl/win-deps, or under XDG_CACHE_HOME)
#   TESSELCTL_WIN_DEPS_SRC   source cache (<root>/src)
#   TESSELCTL_WIN_DEPS       prefix the libraries are installed into (<root>/<arch>)
#   TESSELCTL_WIN_DEPS_WORK  build trees and logs (<root>/build-<arch>)
#   JOBS                     parallel jobs (the number of processors); every
#                            build step runs under nice -n 19
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

src_cache=${TESSELCTL_WIN_DEPS_SRC:-$win_deps_root/src}
work=${TESSELCTL_WIN_DEPS_WORK:-$win_deps_root/build-$arch}
triple=$arch-w64-mingw32
toolchain=$repo/cmake/toolchain-mingw-$arch.cmake

# Debian 12 (bookworm) source packages, in build order. The host's protoc and grpc_cpp_plugin
# generate the program's code, so protobuf and gRPC must stay at the host's
# versions (protobuf-compiler, protobuf-compiler-grpc). GoogleTest is for the
# unit tests of the Windows code only; it never enters the program.
pins=(
  abseil=20220623.1-1+deb12u2
  c-ares=1.18.1-3
  re2=20220601+dfsg-1
  protobuf=3.21.12-3+deb12u1
  openssl=3.0.20-1~deb12u2
  grpc=1.51.1-3
  yaml-cpp=0.7.0+dfsg-8
  curl=7.88.1-10+deb12u15
  googletest=1.12.1-0.2
)
# Bump when a recipe below changes, so that prefixes built by the old one are
# rebuilt although the pins stayed the same.
recipe=2

stamp=$prefix/.tesselctl-deps
partial=$prefix/.tesselctl-deps.partial
done_dir=$prefix/.tesselctl-deps.done

# What a finished prefix was made from: pins, recipe, compiler and the mingw
# zlib taken from Debian's binary package.
stamp_text() {
  echo "recipe $recipe"
  echo "arch $arch"
  printf '%s\n' "${pins[@]}"
  echo "compiler $(dpkg-query -W -f='${Version}' "g++-mingw-w64-${arch//_/-}-posix" 2>/dev/null || echo unknown)"
  echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || echo unknown)"
}

now() { date +%s; }
fmt_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

require_tools "run scripts/windows/setup.sh first" \
  "$triple-gcc-posix" "$triple-g++-posix" cmake ninja perl python3 protoc grpc_cpp_plugin dpkg-source
if [[ ! -f /usr/share/unicode/UnicodeData.txt ]]; then
  echo "missing /usr/share/unicode (unicode-data): run scripts/windows/setup.sh first" >&2
  exit 1
fi

want=$(stamp_text)
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  echo "deps $arch: $prefix is up to date (same pins and recipe), nothing to build"
  exit 0
fi

if [[ -f "$partial" && "$(cat "$partial")" == "$want" ]]; then
  echo "deps $arch: resuming the build in $prefix"
else
  # Only ever delete a directory that this script made.
  if [[ -e "$prefix" && ! -f "$stamp" && ! -f "$partial" && -n "$(ls -A "$prefix")" ]]; then
    echo "$prefix exists and was not made by $0; remove it or choose another TESSELCTL_WIN_DEPS" >&2
    exit 1
  fi
  rm -rf "$prefix" "$work"
  mkdir -p "$prefix"
  echo "$want" >"$partial"
fi
mkdir -p "$done_dir" "$work/logs" "$src_cache"

# run LOG CMD...: runs a build step at the lowest priority, its output in LOG;
# on failure shows the end of the log.
run() {
  local log=$1
  shift
  echo "+ $*" >>"$log"
  if ! nice -n 19 "$@" >>"$log" 2>&1; then
    echo "FAILED: $*" >&2
    echo "---- last lines of $log ----" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# fetch NAME VERSION: the unpacked Debian source (upstream plus Debian's
# patches) in the cache; prints its directory.
fetch() {
  local name=$1 version=$2 lock
  local dir=$src_cache/$name-$version
  # The builds of both processors share the cache, and may run at the same
  # time: one fetch at a time, so that neither unpacks over the other.
  exec {lock}>"$src_cache/.fetch.lock"
  flock "$lock"
  if [[ ! -f "$dir/.tesselctl-unpacked" ]]; then
    local log=$work/logs/fetch-$name.log
    if ! (cd "$src_cache" && apt-get source --download-only -qq "$name=$version") >"$log" 2>&1; then
      cat "$log" >&2
      echo "cannot fetch the source of $name $version: deb-src must be enabled (scripts/windows/setup.sh)," \
        "and the archive must still serve this version (otherwise pin the one it serves now)" >&2
      exit 1
    fi
    rm -rf "$dir"
    run "$log" dpkg-source -x "$src_cache/${name}_${version#*:}.dsc" "$dir"
    touch "$dir/.tesselctl-unpacked"
  fi
  exec {lock}>&-
  echo "$dir"
}

# stage NAME SRC: a fresh copy of the source to build from, so that the fixes
# below never touch the cache.
stage() {
  local name=$1 src=$2
  rm -rf "${work:?}/${name:?}"
  mkdir -p "$work/$name"
  cp -a "$src" "$work/$name/src"
  echo "$work/$name/src"
}

cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DTESSELCTL_WIN_DEPS="$prefix"
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
)

# cmake_package NAME SRC [TARGETS] -- CMAKE_ARGS...: configure, build, install.
cmake_package() {
  local name=$1 src=$2
  shift 2
  local targets=()
  while [[ $# -gt 0 && "$1" != "--" ]]; do
    targets+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift
  local build=$work/$name/build log=$work/logs/$name.log
  run "$log" cmake -S "$src" -B "$build" "${cmake_common[@]}" "$@"
  if [[ ${#targets[@]} -gt 0 ]]; then
    run "$log" cmake --build "$build" -j "$jobs" --target "${targets[@]}"
  else
    run "$log" cmake --build "$build" -j "$jobs"
  fi
  run "$log" cmake --install "$build"
}

build_abseil() {
  # C++17 as Debian builds it, handed on to gRPC through the targets
  # (ABSL_PROPAGATE_CXX_STD). Debian's patches keep absl::optional,
  # string_view and friends types of their own, so code built as C++23
  # against these headers sees the same ABI.
  cmake_package abseil "$(stage abseil "$1")" -- \
    -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON -DABSL_BUILD_TESTING=OFF -DABSL_ENABLE_INSTALL=ON
}

build_c-ares() {
  local src
  src=$(stage c-ares "$1")
  # 1.18.1 uses INADDRSZ, which only the resolver headers of Unix systems
  # define; its own header defines the NS_ name.
  perl -pi -e 's/\bINADDRSZ\b/NS_INADDRSZ/g' "$src/src/lib/inet_net_pton.c"
  cmake_package c-ares "$src" -- \
    -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_INSTALL=ON -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
}

build_re2() {
  local src
  src=$(stage re2 "$1")
  # Debian's tarball leaves out the generated tables; its own scripts make
  # them again from unicode-data (/usr/share/unicode), as Debian's build does.
  run "$work/logs/re2.log" make -C "$src" REBUILD_TABLES=1 \
    re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
  cmake_package re2 "$src" -- -DRE2_BUILD_TESTING=OFF
}

build_protobuf() {
  # The library only: the host's protoc generates the code.
  cmake_package protobuf "$(stage protobuf "$1")" -- \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_INSTALL=ON
}

build_openssl() {
  local src log=$work/logs/openssl.log target=mingw64 top="C:/Program Files/OpenSSL"
  src=$(stage openssl "$1")
  if [[ "$arch" == i686 ]]; then
    target=mingw
    top="C:/Program Files (x86)/OpenSSL"
    # Debian's pic.patch makes the 32-bit x86 assembler address data through
    # the ELF GOT, which PE/COFF objects do not have.
    run "$log" patch -R -p1 -d "$src" -i debian/patches/pic.patch
  fi
  # OpenSSL compiles its configuration, engine and module directories into
  # the library. A path of this machine ("/work/...") would mean that folder
  # on the current drive of the Windows machine, which any user may create,
  # and the configuration file found there is loaded at start-up. They point
  # into Program Files instead, like the Windows builds of OpenSSL; the files
  # themselves are copied into the prefix below, not installed to that path.
  # That folder is only the last wall: "C:\Program Files (x86)" does not
  # exist on 32-bit Windows, and any user may create it there. The program
  # tells the library at start never to read a configuration file
  # (OPENSSL_INIT_NO_LOAD_CONFIG, util/openssl_setup.cpp); no-autoload-config
  # keeps gRPC's and libcurl's start-up from reading one, but 3.0 still loads
  # the file explicitly from some of its functions, so it is not enough alone.
  mkdir -p "$work/openssl/build"
  (
    cd "$work/openssl/build"
    run "$log" perl "$src/Configure" "$target" no-shared no-tests no-module no-autoload-config \
      --prefix="$top" --libdir=lib --cross-compile-prefix="$triple-" CC=gcc-posix CXX=g++-posix
    run "$log" make -j "$jobs" build_libs
    grep -qx "OPENSSLDIR=$top/ssl" Makefile || {
      echo "openssl: OPENSSLDIR is not $top/ssl" >&2
      exit 1
    }
    # What `make install_dev` would copy, without its paths: the public
    # headers (the generated ones from the build tree win) and the archives.
    mkdir -p "$prefix/include/openssl" "$prefix/lib"
    cp "$src"/include/openssl/*.h "$prefix/include/openssl/"
    cp include/openssl/*.h "$prefix/include/openssl/"
    cp libcrypto.a libssl.a "$prefix/lib/"
  )
}

build_grpc() {
  local src
  src=$(stage grpc "$1")
  # Only grpc++ and what it needs are built; the unsecure variants would
  # compile gRPC's core a second time for nothing, and the code generators'
  # support library needs libprotoc, so these are not installed (and not
  # exported to gRPCTargets.cmake) either.
  local unused='grpc_unsecure|grpc\+\+_unsecure|grpc_plugin_support'
  perl -0pi -e "s/  install\\(TARGETS ($unused) EXPORT gRPCTargets\\n(?:.*\\n)*?  \\)\\n//g" \
    "$src/CMakeLists.txt"
  if grep -Eq "install\\(TARGETS ($unused) " "$src/CMakeLists.txt"; then
    echo "grpc: could not drop the unused libraries from the install rules" >&2
    exit 1
  fi
  cmake_package grpc "$src" grpc++ grpc++_alts grpc++_error_details -- \
    -DCMAKE_CXX_STANDARD=17 \
    -DgRPC_INSTALL=ON -DgRPC_BUILD_TESTS=OFF -DgRPC_BUILD_CODEGEN=OFF -DgRPC_BUILD_CSHARP_EXT=OFF \
    -DgRPC_BUILD_GRPC_CPP_PLUGIN=OFF -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF \
    -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF \
    -DgRPC_ABSL_PROVIDER=package -DgRPC_CARES_PROVIDER=package -DgRPC_PROTOBUF_PROVIDER=package \
    -DgRPC_PROTOBUF_PACKAGE_TYPE=CONFIG -DgRPC_RE2_PROVIDER=package -DgRPC_SSL_PROVIDER=package \
    -DgRPC_ZLIB_PROVIDER=package -DgRPC_BENCHMARK_PROVIDER=none
}

build_yaml-cpp() {
  cmake_package yaml-cpp "$(stage yaml-cpp "$1")" -- \
    -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
}

build_curl() {
  # On OpenSSL like gRPC, one TLS stack for the whole program; Schannel is
  # off. No CA file or directory is compiled in (the build machine's would
  # be): the program names its roots, or asks for Windows' store with
  # CURLSSLOPT_NATIVE_CA. HTTP and HTTPS are all the program speaks.
  cmake_package curl "$(stage curl "$1")" -- \
    -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_ARES=OFF
}

build_googletest() {
  # gtest and gmock as static libraries, for the unit tests of the Windows
  # code that run under Wine.
  cmake_package googletest "$(stage googletest "$1")" -- \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=ON
}

# Header-only libraries come from the build machine's Debian packages; they
# are made visible inside the prefix, the only place the toolchain searches.
link_header_only() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  ln -sfn /usr/include/boost "$prefix/include/boost"
  ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
  rm -rf "$prefix/share/cmake/nlohmann_json"
  cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
}

total_start=$(now)
echo "deps $arch: sources in $src_cache, prefix $prefix, logs in $work/logs"
for pin in "${pins[@]}"; do
  name=${pin%%=*}
  version=${pin#*=}
  if [[ -f "$done_dir/$name" ]]; then
    echo "  $name $version: already built"
    continue
  fi
  start=$(now)
  src=$(fetch "$name" "$version")
  "build_$name" "$src"
  touch "$done_dir/$name"
  echo "  $name $version: $(fmt_time $(($(now) - start)))"
done
link_header_only

mv "$partial" "$stamp"
rm -rf "$done_dir"
echo "deps $arch: done in $(fmt_time $(($(now) - total_start)))"
