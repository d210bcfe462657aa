#!/usr/bin/env bash
# Writes the winget manifest set of a release's two installers, ready to
# submit to the community repository of winget packages:
#
#   scripts/windows/winget_manifest.sh [--release-date YYYY-MM-DD] <release folder> <download base>
#
# The installers are <release folder>/windows/amd64/tesselctl.msi and
# <release folder>/windows/386/tesselctl.msi (scripts/release.sh --windows lays
# them out so), served under <download base> at the same relative paths. The
# version and each installer's product code are read from the installers
# themselves (msiinfo), the SHA-256 digests from their bytes. The three
# files (manifest version 1.6.0) go to
#   <release folder>/winget/manifests/<p>/<Publisher>/<Name>/<version>/
#     <Id>.yaml                 the version: identifier, version, default locale
#     <Id>.installer.yaml       installer type msi, scope user, an installer for x64 and one for x86
#     <Id>.locale.en-US.yaml    the default locale: publisher, name, licence, description
# the folder that a submission adds to that repository, as it is.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/installer.sh"

release_date=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --release-date) release_date="${2:?--release-date needs a date}"; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    -*) echo "winget_manifest.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -eq 2 ]] || { echo "usage: $0 [--release-date YYYY-MM-DD] <release folder> <download base>" >&2; exit 2; }
folder=$1 download_base=$2
[[ "$download_base" =~ ^https://[^[:space:]\']+[^/]$ ]] ||
  fail "the download base \"$download_base\" is no https URL without a trailing \"/\" (winget takes only https)"
[[ -z "$release_date" || "$release_date" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] ||
  fail "the release date \"$release_date\" is not YYYY-MM-DD"
require_tools "install msitools (scripts/windows/setup.sh)" msiinfo

# One property of an installer, as its Property table holds it.
property() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2; found = 1 } END { exit !found }' ||
    fail "$1 has no $2"
}

version=""
installers=()
for arch in "${windows_processors[@]}"; do
  msi="$folder/windows/$(download_arch "$arch")/tesselctl.msi"
  [[ -f "$msi" ]] || fail "no installer $msi: make the release with scripts/release.sh --windows"
  this_version=$(property "$msi" ProductVersion)
  [[ -z "$version" || "$version" == "$this_version" ]] ||
    fail "the installers are of different versions ($version, $this_version)"
  version=$this_version
  installers+=("$arch" "$msi")
done
check_msi_version "$version"

publisher=${installer_package_id%%.*}
name=${installer_package_id#*.}
dir="$folder/winget/manifests/$(tr A-Z a-z <<<"${publisher:0:1}")/$publisher/$name/$version"
id=$installer_package_id
mkdir -p "$dir"

header() {
  echo "# Written by scripts/windows/winget_manifest.sh for tesselctl $version"
  echo "# yaml-language-server: \$schema=https://aka.ms/winget-manifest.$1.1.6.0.schema.json"
  echo
  echo "PackageIdentifier: $id"
  echo "PackageVersion: '$version'"
}

{
  header version
  echo "DefaultLocale: en-US"
  echo "ManifestType: version"
  echo "ManifestVersion: 1.6.0"
} >"$dir/$id.yaml.tmp"

{
  header installer
  echo "InstallerType: msi"
  echo "Scope: user"
  echo "InstallModes:"
  echo "- interactive"
  echo "- silent"
  echo "- silentWithProgress"
  echo "UpgradeBehavior: install"
  echo "Commands:"
  echo "- tesselctl"
  [[ -n "$release_date" ]] && echo "ReleaseDate: $release_date"
  echo "Installers:"
  for ((i = 0; i < ${#installers[@]}; i += 2)); do
    arch=${installers[i]} msi=${installers[i + 1]}
    echo "- Architecture: $(winget_arch "$arch")"
    echo "  InstallerUrl: $download_base/windows/$(download_arch "$arch")/tesselctl.msi"
    echo "  InstallerSha256: $(sha256sum <"$msi" | cut -d' ' -f1 | tr a-f A-F)"
    echo "  ProductCode: '$(property "$msi" ProductCode)'"
  done
  echo "ManifestType: installer"
  echo "ManifestVersion: 1.6.0"
} >"$dir/$id.installer.yaml.tmp"

{
  header defaultLocale
  echo "PackageLocale: en-US"
  echo "Publisher: $publisher"
  echo "PackageName: tesselctl"
  echo "Moniker: tesselctl"
  echo "License: Proprietary"
  echo "ShortDescription: A command-line client for a registry of Protocol Buffers service definitions (tessels)."
  echo "Tags:"
  echo "- protobuf"
  echo "- grpc"
  echo "- cli"
  echo "ManifestType: defaultLocale"
  echo "ManifestVersion: 1.6.0"
} >"$dir/$id.locale.en-US.yaml.tmp"

for file in "$id.yaml" "$id.installer.yaml" "$id.locale.en-US.yaml"; do
  mv -f -- "$dir/$file.tmp" "$dir/$file"
done
echo "winget manifest set $dir (submit this folder)"
