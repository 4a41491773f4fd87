#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Veldrian needs.
# Idempotent and quiet when everything is already there; works as root or through sudo.
# Nothing it installs is started or left enabled (see refuse_starts).
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang-16 libclang-rt-16-dev llvm-16 lld-16 cmake ninja-build make pkg-config git
  # libraries
  libasio-dev libssl-dev libsqlite3-dev libicu-dev zlib1g-dev libbz2-dev liblzma-dev
  libbrotli-dev liblz4-dev libzstd-dev libabsl-dev libxxhash-dev libdeflate-dev libexpat1-dev nlohmann-json3-dev libarchive-dev
  libsecret-1-dev libsystemd-dev libmount-dev libblkid-dev qt6-base-dev qt6-image-formats-plugins
  # the font the interface's pictures are drawn with
  fonts-dejavu-core
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 inn2 par2 libarchive-tools 7zip zip openssl ca-certificates libxml2-utils time
  dbus dbus-x11 gnome-keyring libsecret-tools
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# DEBCONF_NOWARNINGS: no note that configuration waits for apt-utils, which reads as trouble.
quiet=(env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes)
install=("${sudo[@]}" "${quiet[@]}" apt-get install -y -qq -o Dpkg::Options::=--force-confold --no-install-recommends)

missing=()
find_missing() {
  missing=()
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
  done
}

# inn2's post-install script stops with an error when this machine's name has no domain (a
# container, a chroot, a machine set up without one) and inn.conf names none.
add_domain() {
  if [ -f /etc/news/inn.conf ] && ! grep -qs '^domain:' /etc/news/inn.conf; then
    echo 'domain: localdomain' | "${sudo[@]}" tee -a /etc/news/inn.conf >/dev/null
  fi
}

installed() { dpkg-query -W -f='${db:Status-Status} ${Package}\n' 2>/dev/null | awk '$1 == "installed" { print $2 }' | sort; }

# What is installed for the tests starts nothing and is enabled for nothing: inn2 would
# otherwise listen on port 119 of every address from boot on, and the mail server it needs on
# port 25 (the tests start innd themselves, with their own configuration). While packages
# go in, a policy-rc.d refuses every start (unless the machine has one of its own); after,
# every service, socket and timer of a package this run installed is disabled.
policy=/usr/sbin/policy-rc.d
own_policy=0
allow_starts() { if [ "$own_policy" -eq 1 ]; then "${sudo[@]}" rm -f "$policy"; fi; }
refuse_starts() {
  [ -e "$policy" ] && return 0
  printf '#!/bin/sh\n# Left by scripts/deps.sh while it installs: no service starts.\nexit 101\n' |
    "${sudo[@]}" tee "$policy" >/dev/null
  own_policy=1
  trap allow_starts EXIT
  "${sudo[@]}" chmod 755 "$policy"
}
disable_services() {  # disable_services PACKAGE...
  command -v systemctl >/dev/null || return 0
  local package path name
  for package in "$@"; do
    while read -r path; do
      name=${path##*/}
      case $path in
        /etc/init.d/*) ;;
        */systemd/system/*.service | */systemd/system/*.socket | */systemd/system/*.timer | */systemd/system/*.path) ;;
        */systemd/user/*.service | */systemd/user/*.socket | */systemd/user/*.timer)
          "${sudo[@]}" systemctl --global disable --quiet "$name" >/dev/null 2>&1 || true
          continue ;;
        *) continue ;;
      esac
      [ "$(systemctl is-enabled "$name" 2>/dev/null)" = enabled ] || continue
      "${sudo[@]}" systemctl disable --quiet "$name" >/dev/null 2>&1 || true
    done < <(dpkg-query -L "$package" 2>/dev/null)
  done
}

find_missing
[ ${#missing[@]} -eq 0 ] && exit 0
echo "deps: installing ${missing[*]}"
before=$(installed)
refuse_starts

# A set-up that stopped half way (inn2 unpacked and not configured) is finished first;
# apt refuses to work until it is.
add_domain
"${sudo[@]}" "${quiet[@]}" dpkg --configure -a >/dev/null
find_missing

"${sudo[@]}" apt-get update -qq >/dev/null
others=()
for p in "${missing[@]}"; do [ "$p" = inn2 ] || others+=("$p"); done
[ ${#others[@]} -eq 0 ] || "${install[@]}" "${others[@]}" >/dev/null

# So inn2 comes on its own: what it needs first, then the package unpacked, its inn.conf
# given a domain, and only then its configuration.
if [ ${#others[@]} -lt ${#missing[@]} ]; then
  needs=$(apt-cache show --no-all-versions inn2 | sed -n 's/^\(Pre-\)\{0,1\}Depends: //p' | paste -sd, -)
  "${sudo[@]}" "${quiet[@]}" apt-get satisfy -y -qq -o Dpkg::Options::=--force-confold --no-install-recommends \
    "$needs" >/dev/null
  "${install[@]}" --download-only inn2 >/dev/null
  version=$(apt-cache policy inn2 | awk '$1 == "Candidate:" { print $2 }')
  deb=/var/cache/apt/archives/inn2_${version//:/%3a}_$(dpkg --print-architecture).deb
  "${sudo[@]}" "${quiet[@]}" dpkg --force-confold --unpack "$deb" >/dev/null
  add_domain
  "${sudo[@]}" "${quiet[@]}" dpkg --configure inn2 >/dev/null
fi

# shellcheck disable=SC2046 # one package name a line
disable_services $(comm -13 <(echo "$before") <(installed))
find_missing
[ ${#missing[@]} -eq 0 ] || { echo "deps: ${missing[*]} did not install" >&2; exit 1; }
