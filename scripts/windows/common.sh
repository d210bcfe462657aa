# Sourced by the Windows scripts after `set -euo pipefail`, with the script's
# arguments: checks the processor argument and sets
#   arch    x86_64 or i686 (the first argument)
#   repo    the repository
#   root    where the dependency builds live (TESSELCTL_WIN_DEPS_ROOT, /work/win-deps)
#   prefix  the dependency prefix of `arch` (TESSELCTL_WIN_DEPS, $root/<arch>)
# `usage_tail` (optional) is printed after the processor words in the usage line.
arch=${1:-}
case "$arch" in
  x86_64 | i686) ;;
  *)
    echo "usage: $0 x86_64|i686${usage_tail:-}" >&2
    exit 2
    ;;
esac
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root=${TESSELCTL_WIN_DEPS_ROOT:-/work/win-deps}
prefix=${TESSELCTL_WIN_DEPS:-$root/$arch}
