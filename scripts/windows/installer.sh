# Sourced by the scripts that make and describe the Windows installer
# (msi.sh, winget_manifest.sh) after scripts/lib.sh; what they must agree on:
#
#   installer_upgrade_code   the upgrade code of every version and processor
#                            (packaging/windows/tesselctl.wxs carries it too):
#                            one product, so a newer version, or the other
#                            processor's build, replaces the installed one
#   installer_publisher      the publisher's name (Windows' list of programs, winget)
#   installer_package_id     winget's package identifier, Publisher.Name
#   msi_arch WORD            wixl's processor (x64, x86) for x86_64 or i686
#   winget_arch WORD         winget's processor (x64, x86) for x86_64 or i686
#   download_arch WORD       the download folder's processor word (amd64, 386),
#                            as scripts/package_release.sh lays it out
#   product_code VERSION ARCH  the product code of one version for one
#                            processor: a name-based UUID (SHA-1) in the
#                            upgrade code's namespace, so every build of a
#                            version is the same product and each new version
#                            a new one, as a major upgrade needs
#   check_msi_version VERSION  fails unless VERSION is what Windows Installer
#                            takes: major.minor.build, at most 255.255.65535
installer_upgrade_code=8F0C3E52-6B1D-4C47-9A3E-2D5B7F41C6A9
installer_publisher=Ombra
installer_package_id=Ombra.tesselctl

msi_arch() {
  case "$1" in
    x86_64) echo x64 ;;
    i686) echo x86 ;;
    *) fail "no installer for the processor $1" ;;
  esac
}
winget_arch() { msi_arch "$1"; }
download_arch() {
  case "$1" in
    x86_64) echo amd64 ;;
    i686) echo 386 ;;
    *) fail "no download folder for the processor $1" ;;
  esac
}

product_code() {
  local namespace=${installer_upgrade_code//-/} hash variant
  # RFC 9562 version 5: SHA-1 of the namespace's 16 bytes and the name, the
  # first 16 bytes of it with the version and variant bits set.
  hash=$({ printf "$(sed 's/../\\x&/g' <<<"$namespace")"; printf 'tesselctl %s %s' "$1" "$2"; } |
    sha1sum | cut -c1-32)
  variant=$(printf '%x' $(((16#${hash:16:1} & 3) | 8)))
  hash="${hash:0:12}5${hash:13:3}$variant${hash:17}"
  echo "${hash:0:8}-${hash:8:4}-${hash:12:4}-${hash:16:4}-${hash:20:12}" | tr a-f A-F
}

check_msi_version() {
  local major minor build
  [[ "$1" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] ||
    fail "\"$1\" is no installer version (major.minor.build, digits only)"
  major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]} build=${BASH_REMATCH[3]}
  ((10#$major <= 255 && 10#$minor <= 255 && 10#$build <= 65535)) ||
    fail "\"$1\" is beyond what an installer version holds (255.255.65535)"
}
