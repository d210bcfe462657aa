#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Standalone: the CMake build does not include it.
#   fuzz/build.sh [build dir]   (default: build-fuzz next to this folder)
# clang 14 cannot compile libstdc++ 12's <expected>; compat/ supplies one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
out="${1:-$root/build-fuzz}"
mkdir -p "$out/obj"

CXX="${CXX:-clang++}"
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -isystem "$here/compat" -I"$root/src" -I"$root/tests/auth"
       -fsanitize=address,undefined -fno-sanitize-recover=undefined -DBOOST_ERROR_CODE_HEADER_ONLY)
# client.cpp needs the build's generated settings and no target reaches it.
sources=($(ls "$root"/src/auth/*.cpp | grep -v '/client\.cpp$')
         "$root"/src/util/{json_writer,atomic_file,home_dir,http_client,curl_api,url,trusted_roots}.cpp
         "$root/tests/auth/test_keys.cpp")

objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  if [[ ! -f "$obj" || "$src" -nt "$obj" ||
        -n "$(find "$root/src/auth" "$root/src/util" "$root/tests/auth" "$here/compat" -newer "$obj" \
               \( -name '*.hpp' -o -name expected \) -print -quit)" ]]; then
    "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done

for target in verifier keyset cache callback; do
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "$here/${target}_fuzz.cpp" "${objects[@]}" \
    -lcrypto -lz -ldl -lpthread -o "$out/${target}_fuzz"
done
echo "fuzz targets in $out"
