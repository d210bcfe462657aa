# Sourced by the Windows scripts after scripts/lib.sh, with the script's
# arguments: checks the processor argument and sets
#   arch    one of $windows_processors (the first argument)
#   prefix  the dependency prefix of `arch` (TESSELCTL_WIN_DEPS, $win_deps_root/<arch>)
# `usage_tail` (optional) is printed after the processor words in the usage line.
arch=${1:-}
if ! is_windows_processor "$arch"; then
  echo "usage: $0 $windows_processor_words${usage_tail:-}" >&2
  exit 2
fi
prefix=${TESSELCTL_WIN_DEPS:-$win_deps_root/$arch}
