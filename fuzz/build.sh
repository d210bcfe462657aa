#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. Standalone: the CMake
# build does not include it.
#   fuzz/build.sh [build dir]   (default: build-fuzz next to this folder)
# clang 14 cannot compile libstdc++ 12's <expected>; compat/ supplies one.
#
# Every source of src/util and src/auth is compiled, whatever files those
# folders hold today, except Windows-only files and any that need the gRPC
# stubs. From src/commands, src/cli and src/updater only the files that a
# target reaches are compiled. workspace.hpp includes the registry schema's
# generated messages, so the schema is generated here with protoc (messages
# only: no gRPC) and linked with libprotobuf; options.hpp includes the build
# settings, which are written here from cmake/config.*.in with fixed values.
# All objects go into one archive, so a target links only what it reaches.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
source "$repo/scripts/generated_sources.sh"
here="$repo/fuzz"
out="${1:-$repo/build-fuzz}"
mkdir -p "$out/obj"
out="$(cd "$out" && pwd)"
gen="$out/gen"
mkdir -p "$gen/tesselctl"

CXX="${CXX:-clang++}"
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -isystem "$here/compat" -isystem "$gen" -I"$repo/src"
       -I"$repo/tests/auth" -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -DBOOST_ERROR_CODE_HEADER_ONLY)
libs=(-lyaml-cpp -lprotobuf -lcrypto -lz -ldl -lpthread)

# The build settings, with values that lead nowhere: no target talks to the
# endpoints.
endpoints=(-e 's/@CFG_REGISTRY_ADDRESS@/127.0.0.1:1/' -e 's/@CFG_CERT_FILE_VARIABLE_TRUSTED@/true/'
           -e 's/@CFG_DOWNLOAD_CAP@/1048576/' -e 's/@CFG_HTTP_[A-Z_]*_SECONDS@/30/'
           -e 's/@CFG_[A-Z_]*@/http:\/\/127.0.0.1:1/')
configure_template config.hpp.in "$gen/tesselctl/config.hpp" "${endpoints[@]}"
configure_template config.cpp.in "$gen/config.cpp" "${endpoints[@]}"

# The registry schema's messages.
generate_protos "$gen"

# Sources that include the gRPC stubs: no target reaches them, and the stubs
# are not generated here. (The build settings are written above, so sources
# that include them compile.)
needs_cmake_build() { grep -qE '#include ".*grpc\.pb\.h' "$1"; }

sources=()
for src in "$repo"/src/util/*.cpp "$repo"/src/net/*.cpp "$repo"/src/auth/*.cpp; do
  # A file ending in _windows.cpp holds Windows calls only.
  [[ "$src" == *_windows.cpp ]] && continue
  needs_cmake_build "$src" || sources+=("$src")
done
proto_sources=("${compiled_protos[@]/#/$gen/}")
sources+=("$repo"/src/commands/{manifest,workspace,errors,call_failure,diff,diff_fast}.cpp "$repo/src/cli/quote.cpp"
          "$repo"/src/updater/{check_time,checksums,sha256,download_location,download_template,release_statement}.cpp
          "$gen/config.cpp" "${proto_sources[@]/%/.pb.cc}" "$repo/tests/auth/test_keys.cpp")

# Objects made with other flags are of no use.
if [[ "$(cat "$out/obj/flags" 2>/dev/null)" != "$CXX ${flags[*]}" ]]; then
  rm -f "$out"/obj/*.o "$out"/obj/*.d
  printf '%s\n' "$CXX ${flags[*]}" >"$out/obj/flags"
fi

# Whether `obj` is missing or older than a file it was made from, as the
# compiler listed them in its dependency file.
stale() {
  local obj="$1" dep
  [[ -f "$obj" && -f "$obj.d" ]] || return 0
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d"); do
    [[ -e "$dep" && ! "$dep" -nt "$obj" ]] || return 0
  done
  return 1
}

# Compiles `src` into `obj` unless that is up to date.
compile() {
  local src="$1" obj="$2"
  if stale "$obj"; then
    "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -MD -MF "$obj.d" -c "$src" -o "$obj"
  fi
}

objects=()
for src in "${sources[@]}"; do
  name="$(basename "$src")"
  obj="$out/obj/$(basename "$(dirname "$src")")_${name%.c*}.o"
  compile "$src" "$obj"
  objects+=("$obj")
done
archive="$out/libtesselctl_fuzz.a"
if [[ ! -f "$archive" || "$(cat "$archive.list" 2>/dev/null)" != "${objects[*]}" ||
      -n "$(find "${objects[@]}" -newer "$archive" -print -quit)" ]]; then
  rm -f "$archive"
  ar qcs "$archive" "${objects[@]}"
  printf '%s\n' "${objects[*]}" >"$archive.list"
fi

for target_src in "$here"/*_fuzz.cpp; do
  target="$(basename "$target_src" .cpp)"
  compile "$target_src" "$out/obj/fuzz_$target.o"
  if [[ ! -f "$out/$target" || "$out/obj/fuzz_$target.o" -nt "$out/$target" || "$archive" -nt "$out/$target" ]]; then
    "$CXX" "${flags[@]}" -fsanitize=fuzzer "$out/obj/fuzz_$target.o" "$archive" "${libs[@]}" -o "$out/$target"
  fi
done
echo "fuzz targets in $out"
