#!/usr/bin/env bash
# Compiles every source of the Windows program for syntax and types only
# (-fsyntax-only), with the mingw-w64 compilers, the project's warnings as
# errors and the compile definitions of the Windows build. It needs no
# Windows dependency build (scripts/windows/deps.sh): the library headers are
# the build machine's Debian packages of the same versions, so it runs in CI
# (scripts/test.sh) in a few minutes and catches type errors and missing
# includes in Windows-only code before a full cross-build would.
#
#   scripts/windows/syntax_check.sh [x86_64|i686|all]    (default: all)
#
# What is compiled, found anew on every run: every src/<folder>/*.cpp except
# *_posix.cpp (the rule of the folders whose CMakeLists.txt globs; the others
# list every .cpp they hold), the src/*.cpp of the executables, the unit tests
# of the Windows code (tests/windows_unit/*.cpp, which the Windows build
# compiles with TESSELCTL_BUILD_WINDOWS_UNIT_TESTS), the program's copy of the
# registry code that protoc and grpc_cpp_plugin generate from proto/ (as
# proto/CMakeLists.txt makes tesselctl_proto: lite messages, no code of a
# schema that imports descriptor.proto) and an endpoint set from
# cmake/config.cpp.in. Generated code gets no warning flags, as in CMake.
#
# Flags:
#   - the warning options of tesselctl_warnings, read from
#     cmake/CompilerSettings.cmake, and -Werror (scripts/windows/build.sh
#     builds with TESSELCTL_WERROR=ON);
#   - -std=c++23 -O2 -DNDEBUG, as CMake compiles the default RelWithDebInfo;
#   - the target_compile_definitions and target_compile_options of each
#     folder's CMakeLists.txt that apply on WIN32 (read from the file by
#     scripts/windows/windows_flags.awk: any
#     outside an `if(NOT WIN32)` or the else() of an `if(WIN32)`; -municode
#     of the unit tests, for one, defines UNICODE), and CURL_STATICLIB for
#     src/net, which curl's CMake package hands on to the targets that link
#     CURL::libcurl (no other package of the Windows build hands on a
#     definition; -pthread, which touches only _REENTRANT there, is left out).
#
# Headers: the Windows headers and zlib come with Debian's mingw-w64
# packages (zlib from libz-mingw-w64-dev). The libraries' headers are
# symbolic links in build-win-syntax/include to the folders of Debian's
# -dev packages named below, never to the whole of /usr/include (glibc's
# headers would answer for Windows ones). Of the headers Debian keeps in the
# multiarch folder, curl's are the same for every system (curl/system.h
# picks its types by compiler and target); OpenSSL's configuration.h is
# generated for 64-bit Linux, and scripts/windows/syntax_shims/ holds a
# header of ours that puts the Windows word size in place (it says why).
# A source that includes a library not linked here fails with a missing
# header: the Windows dependency build would need that library too.
#
# Environment: JOBS (parallel compilers, default: the number of processors).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$repo/scripts/generated_sources.sh"

work=$repo/build-win-syntax

if is_windows_processor "${1:-all}"; then
  arches=("$1")
elif [[ "${1:-all}" == all ]]; then
  arches=("${windows_processors[@]}")
else
  echo "usage: $0 [$windows_processor_words|all]" >&2
  exit 2
fi

require_tools "run scripts/setup.sh first" "${arches[@]/%/-w64-mingw32-g++-posix}" protoc grpc_cpp_plugin gcc

multiarch=$(gcc -print-multiarch)
# name in build-win-syntax/include -> the Debian header folder it stands for.
links=(
  absl=/usr/include/absl
  boost=/usr/include/boost
  curl=/usr/include/$multiarch/curl
  google/protobuf=/usr/include/google/protobuf
  grpc=/usr/include/grpc
  grpcpp=/usr/include/grpcpp
  gtest=/usr/include/gtest
  nlohmann=/usr/include/nlohmann
  openssl=/usr/include/openssl
  yaml-cpp=/usr/include/yaml-cpp
)
# Generated for the build machine's processor: searched after the shims,
# which include them with #include_next.
arch_links=(
  openssl/configuration.h=/usr/include/$multiarch/openssl/configuration.h
  openssl/opensslconf.h=/usr/include/$multiarch/openssl/opensslconf.h
)

# make_links DIR NAME=TARGET...: DIR holds just these links.
make_links() {
  local dir=$1 link name target
  shift
  rm -rf "$dir"
  for link in "$@"; do
    name=${link%%=*}
    target=${link#*=}
    if [[ ! -e "$target" ]]; then
      echo "missing $target: run scripts/setup.sh first" >&2
      exit 1
    fi
    mkdir -p "$dir/$(dirname "$name")"
    ln -s "$target" "$dir/$name"
  done
}
make_links "$work/include" "${links[@]}"
make_links "$work/include-arch" "${arch_links[@]}"

# The build settings (tesselctl/config.hpp) and an endpoint set, from the
# templates CMake configures: the version and the Java package prefix as in
# CMakeLists.txt, and placeholders for the rest, since only their types matter
# here (a text for a quoted setting, a value-initialised one, `{}`, for any
# other).
gen=$work/gen
rm -rf "$gen"
placeholders=(-e 's/"@[A-Za-z0-9_]*@"/"syntax-check"/g' -e 's/@[A-Za-z0-9_]*@/{}/g')
configure_template config.hpp.in "$gen/tesselctl/config.hpp" "${placeholders[@]}"
configure_template config.cpp.in "$gen/endpoints.cpp" "${placeholders[@]}"

# The registry code as the program links it: messages of every schema for the
# lite runtime, client stubs of those with a service, generated by the same
# host tools the Windows build uses.
generate_protos "$gen/proto" grpc

# The warning options of our own targets, as cmake/CompilerSettings.cmake
# gives them to tesselctl_warnings.
mapfile -t warnings < <(awk '
  /target_compile_options\(tesselctl_warnings INTERFACE/ { on = 1 }
  on { for (i = 1; i <= NF; i++) if ($i ~ /^-W/) { w = $i; sub(/\)$/, "", w); print w } }
  on && /\)/ { exit }
' "$repo/cmake/CompilerSettings.cmake")
if [[ ${#warnings[@]} -eq 0 ]]; then
  echo "no warning options of tesselctl_warnings found in cmake/CompilerSettings.cmake" >&2
  exit 1
fi
warnings+=(-Werror)

# The folders of the Windows build's targets: the libraries in src/ and
# the unit tests of the Windows code, which only the Windows build compiles
# (TESSELCTL_BUILD_WINDOWS_UNIT_TESTS).
folders=()
for cmakelists in "$repo"/src/*/CMakeLists.txt "$repo"/tests/windows_unit/CMakeLists.txt; do
  if [[ -f "$cmakelists" ]]; then
    folders+=("$(dirname "${cmakelists#"$repo/"}")")
  fi
done

# Sources, each with the folder whose flags it takes (- for none).
sources=()
source_folders=()
for folder in "${folders[@]}"; do
  for src in "$repo/$folder"/*.cpp; do
    [[ "$src" == *_posix.cpp ]] && continue
    [[ -e "$src" ]] || continue
    sources+=("$src")
    source_folders+=("$folder")
  done
done
for src in "$repo"/src/*.cpp; do
  sources+=("$src")
  source_folders+=(-)
done
generated=("$gen/endpoints.cpp")
mapfile -t -O 1 generated < <(find "$gen/proto" -name '*.cc' | sort)

base=(-std=c++23 -fsyntax-only -O2 -DNDEBUG -I"$repo/src" -I"$gen"
  -isystem "$gen/proto" -isystem "$repo/scripts/windows/syntax_shims"
  -isystem "$work/include" -isystem "$work/include-arch")

declare -A folder_flags=([src/net]="-DCURL_STATICLIB")
for folder in "${folders[@]}"; do
  folder_flags[$folder]="${folder_flags[$folder]:-} $(awk -f "$repo/scripts/windows/windows_flags.awk" \
    "$repo/$folder/CMakeLists.txt" | tr '\n' ' ')"
done

logs=$work/logs
failed=0

# check ARCH NAME SOURCE FLAGS...: one compiler run; its command line goes to
# logs/ARCH/NAME.cmd, its messages to logs/ARCH/NAME.log, and a failure
# leaves a .failed file beside them.
check() {
  local arch=$1 name=$2 src=$3
  shift 3
  local log=$logs/$arch/$name.log command=("$arch-w64-mingw32-g++-posix" "$@" "$src")
  printf '%q ' "${command[@]}" >"$logs/$arch/$name.cmd"
  if ! "${command[@]}" >"$log" 2>&1; then
    touch "$log.failed"
  fi
}

# Runs at most `jobs` compilers at a time.
throttle() {
  while [[ "$(jobs -rp | wc -l)" -ge "$jobs" ]]; do
    wait -n || true
  done
}

for arch in "${arches[@]}"; do
  start=$SECONDS
  rm -rf "${logs:?}/$arch"
  mkdir -p "$logs/$arch"
  for i in "${!sources[@]}"; do
    src=${sources[$i]}
    folder=${source_folders[$i]}
    name=${src#"$repo/"}
    read -r -a extra <<<"${folder_flags[$folder]:-}"
    throttle
    check "$arch" "${name//\//_}" "$src" "${base[@]}" "${warnings[@]}" "${extra[@]}" &
  done
  for src in "${generated[@]}"; do
    name=gen_${src#"$gen/"}
    throttle
    check "$arch" "${name//\//_}" "$src" "${base[@]}" &
  done
  wait

  count=$((${#sources[@]} + ${#generated[@]}))
  bad=()
  for log in "$logs/$arch"/*.log; do
    if [[ -f "$log.failed" ]]; then
      bad+=("$(basename "$log" .log)")
      cat "$log" >&2
      echo "(command: $logs/$arch/$(basename "$log" .log).cmd)" >&2
    elif [[ -s "$log" ]]; then
      # Messages of a compile that passed (notes, #warning): shown, not fatal.
      cat "$log"
    fi
  done
  if [[ ${#bad[@]} -gt 0 ]]; then
    echo "windows syntax check $arch: ${#bad[@]} of $count sources failed ($((SECONDS - start)) s): ${bad[*]}" >&2
    failed=1
  else
    echo "windows syntax check $arch: $count sources compile ($((SECONDS - start)) s)"
  fi
done
exit "$failed"
