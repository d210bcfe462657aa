# Sourced by every script of the repository (scripts/, scripts/windows/,
# bench/, fuzz/) right after its `set -euo pipefail`; the things they all
# need, said once:
#
#   repo                  the repository's top folder, wherever the script was started from
#   fail MESSAGE...       "<script>: MESSAGE" on standard error, then exit status 1
#   require_tools HINT TOOL...
#                         "missing TOOL: HINT" on standard error and exit
#                         status 1 for the first TOOL that is not on PATH
#   jobs                  how many compilers or tests run side by side: JOBS,
#                         else the number of processors (nproc)
#   windows_processors    the processors the Windows program is built for
#   windows_processor_words  the same as one word for a usage line, "x86_64|i686"
#   is_windows_processor WORD  whether WORD is one of them
#   win_deps_root         where the Windows dependency builds live:
#                         TESSELCTL_WIN_DEPS_ROOT, else tesselctl/win-deps in
#                         the user's cache folder (XDG_CACHE_HOME, else ~/.cache)
#   keycloak_root         where the Keycloak server of the tests is fetched and
#                         unpacked: TESSELCTL_KEYCLOAK_ROOT, else
#                         tesselctl/keycloak beside the Windows dependency root
#
# Jobs: one rule for every build and test run. All processors, because a
# build or a test run is what its user is waiting for, and every long
# background build (the Windows dependencies, the cross-builds) already
# runs under `nice -n 19`, which yields the processors to anything else;
# JOBS=2 on a shared machine.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

require_tools() {
  local hint=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "missing $tool: $hint" >&2
      exit 1
    fi
  done
}

jobs=${JOBS:-$(nproc)}

windows_processors=(x86_64 i686)
windows_processor_words=$(IFS='|' && echo "${windows_processors[*]}")
is_windows_processor() {
  local processor
  for processor in "${windows_processors[@]}"; do
    [[ "$1" == "$processor" ]] && return 0
  done
  return 1
}

win_deps_root=${TESSELCTL_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tesselctl/win-deps}
keycloak_root=${TESSELCTL_KEYCLOAK_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tesselctl/keycloak}
