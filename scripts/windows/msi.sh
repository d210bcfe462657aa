#!/usr/bin/env bash
# Makes the per-user installer of one Windows build with wixl (msitools):
#
#   scripts/windows/msi.sh x86_64|i686 <tesselctl.exe> <out.msi> [--version VERSION]
#
# VERSION (default: the project's version, from CMakeLists.txt) is the
# installer's version, which the list of installed programs shows and
# upgrades compare; major.minor.build. The installer
# (packaging/windows/tesselctl.wxs) puts the program into
# %LOCALAPPDATA%\Programs\tesselctl without administrator rights, appends that
# folder to the user's PATH, replaces an older installed version, and on
# removal takes the program, the copy an update leaves beside it
# (tesselctl.exe_old) and the PATH entry; the user's token cache and settings
# in the profile stay. Sign the program before and the installer after
# (scripts/windows/sign.sh).
set -euo pipefail
usage_tail=" <tesselctl.exe> <out.msi> [--version VERSION]"
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/installer.sh"
shift
[[ $# -ge 2 ]] || { echo "usage: $0 $windows_processor_words$usage_tail" >&2; exit 2; }
program=$1 out=$2
shift 2
version=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --version) version="${2:?--version needs a version}"; shift 2 ;;
    *) echo "msi.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$version" ]] || version=$(sed -n 's/^project(tesselctl VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
check_msi_version "$version"
[[ -f "$program" ]] || fail "$program is not a file"
require_tools "install msitools and wixl (scripts/windows/setup.sh)" wixl msiinfo msibuild

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msi="$work/tesselctl.msi"
# wixl looks for a File's source relative to where it runs.
cp -- "$program" "$work/tesselctl.exe"
(cd "$work" && wixl --arch "$(msi_arch "$arch")" -o tesselctl.msi \
  -D Version="$version" -D ProductCode="$(product_code "$version" "$arch")" \
  -D Publisher="$installer_publisher" -D Program=tesselctl.exe \
  "$repo/packaging/windows/tesselctl.wxs")

# What wixl cannot say. Each table is taken as wixl wrote it, the rows are
# added, and the table goes back whole (msibuild replaces a table it imports).
#   the user's PATH entry, appended to the user's PATH on install and taken
#   out of it again on removal (packaging/windows/Environment.idt);
#   the copy an update leaves beside the program, removed on install and on
#   removal (3: both), so an upgrade or a removal after an update leaves
#   nothing behind;
#   the two actions that write and remove environment strings, at the places
#   Windows Installer's own sequence gives them.
msiinfo export "$msi" RemoveFile >"$work/RemoveFile.idt"
printf 'RemoveOldCopy\tProgram\ttesselctl.exe_old\tINSTALLDIR\t3\n' >>"$work/RemoveFile.idt"
msiinfo export "$msi" InstallExecuteSequence >"$work/InstallExecuteSequence.idt"
printf 'RemoveEnvironmentStrings\t\t3300\nWriteEnvironmentStrings\t\t5200\n' >>"$work/InstallExecuteSequence.idt"
cp -- "$repo/packaging/windows/Environment.idt" "$work/Environment.idt"
(cd "$work" && msibuild tesselctl.msi -i Environment.idt -i RemoveFile.idt -i InstallExecuteSequence.idt)

mkdir -p "$(dirname -- "$out")"
mv -f -- "$msi" "$out"
echo "installer $out (version $version, $(msi_arch "$arch"), product code {$(product_code "$version" "$arch")})"
