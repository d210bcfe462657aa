#!/usr/bin/env bash
# The executable digest against sha256sum over the same 200 MB file:
# throughput (hyperfine) and peak memory (/usr/bin/time).
# Usage: bench/updater/run.sh <build dir>   (targets updater_checksum_tool, updater_checksum_bench)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build=${1:?build directory}
tool="$build/bench/updater/updater_checksum_tool"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c $((200 << 20)) /dev/urandom > "$dir/tesselctl"

[[ "$("$tool" "$dir/tesselctl")" == "$(sha256sum "$dir/tesselctl")" ]] || { echo "digests differ" >&2; exit 1; }
hyperfine --warmup 2 --runs 10 -N "$tool $dir/tesselctl" "sha256sum $dir/tesselctl"
for cmd in "$tool" sha256sum; do
  /usr/bin/time -f "$(basename "$cmd"): peak RSS %M KiB" "$cmd" "$dir/tesselctl" > /dev/null
done
