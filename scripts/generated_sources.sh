# Sourced after scripts/lib.sh by the scripts that compile the program's
# sources without CMake (scripts/windows/syntax_check.sh, fuzz/build.sh): the
# files that CMake generates, made from the same templates and schemas.
#
#   project_version     the version in CMakeLists.txt's project() call
#   configure_template TEMPLATE OUT SED-EXPRESSION...
#                       OUT from cmake/TEMPLATE (config.hpp.in, config.cpp.in):
#                       the version and the Java package prefix as
#                       CMakeLists.txt sets them, then the sed expressions for
#                       every other @NAME@. OUT is rewritten only when its text
#                       changes, so that what includes it is not rebuilt for nothing.
#   generate_protos OUT [grpc]
#                       the messages of every schema in proto/ for protobuf's
#                       lite runtime (and with `grpc` the client stubs of those
#                       with a service), made by the build machine's protoc and
#                       grpc_cpp_plugin as proto/CMakeLists.txt makes the
#                       program's copy: a schema that imports descriptor.proto
#                       (options, which live only in descriptors) keeps only its
#                       header. Nothing is made while every generated file is
#                       newer than its schema. Sets `protos`: the schemas,
#                       relative to proto/, without .proto; and `compiled_protos`:
#                       those of them whose .pb.cc is made (not the options-only ones).

project_version() {
  local version
  version=$(sed -n 's/^project(tesselctl VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
  [[ -n "$version" ]] || fail "no version in the project() call of $repo/CMakeLists.txt"
  echo "$version"
}

configure_template() {
  local template=$1 out=$2 version java_prefix text
  shift 2
  version=$(project_version)
  java_prefix=$(sed -n 's/^set(TESSELCTL_JAVA_PACKAGE_PREFIX "\([^"]*\)".*/\1/p' "$repo/CMakeLists.txt")
  text=$(sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@TESSELCTL_JAVA_PACKAGE_PREFIX@/$java_prefix/" "$@" \
    "$repo/cmake/$template")
  mkdir -p "$(dirname "$out")"
  if [[ ! -f "$out" || "$(cat "$out")" != "$text" ]]; then
    printf '%s\n' "$text" >"$out"
  fi
}

generate_protos() {
  local out=$1 with_grpc=${2:-} proto stale=0 services=() options_only=()
  mapfile -t protos < <(cd "$repo/proto" && find . -name '*.proto' -printf '%P\n' | sed 's/\.proto$//' | sort)
  mapfile -t options_only < <(cd "$repo/proto" &&
    grep -l '^import "google/protobuf/descriptor.proto"' "${protos[@]/%/.proto}" | sed 's/\.proto$//')
  compiled_protos=()
  for proto in "${protos[@]}"; do
    [[ " ${options_only[*]} " == *" $proto "* ]] || compiled_protos+=("$proto")
  done
  if [[ "$with_grpc" == grpc ]]; then
    mapfile -t services < <(cd "$repo/proto" && grep -l '^service ' "${protos[@]/%/.proto}" | sed 's/\.proto$//')
  fi
  for proto in "${protos[@]}"; do
    [[ -f "$out/$proto.pb.h" && ! "$repo/proto/$proto.proto" -nt "$out/$proto.pb.h" ]] || stale=1
  done
  for proto in "${services[@]}"; do
    [[ -f "$out/$proto.grpc.pb.cc" && ! "$repo/proto/$proto.proto" -nt "$out/$proto.grpc.pb.cc" ]] || stale=1
  done
  [[ "$stale" -eq 1 ]] || return 0
  mkdir -p "$out"
  (cd "$repo/proto" && protoc -I . --cpp_out=lite:"$out" "${protos[@]/%/.proto}")
  for proto in "${options_only[@]}"; do
    rm -f "$out/$proto.pb.cc"
  done
  if [[ ${#services[@]} -gt 0 ]]; then
    (cd "$repo/proto" && protoc -I . --grpc_out="$out" \
      --plugin=protoc-gen-grpc="$(command -v grpc_cpp_plugin)" "${services[@]/%/.proto}")
  fi
}
