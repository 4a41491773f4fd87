#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Veldrian needs.
# Idempotent and quiet when everything is already there; works as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ clang-16 libclang-rt-16-dev llvm-16 lld-16 cmake ninja-build make pkg-config git
  # libraries
  libasio-dev libssl-dev libsqlite3-dev libicu-dev zlib1g-dev libbz2-dev liblzma-dev
  libbrotli-dev liblz4-dev libexpat1-dev nlohmann-json3-dev libarchive-dev
  libsecret-1-dev libsystemd-dev libmount-dev libblkid-dev qt6-base-dev qt6-image-formats-plugins
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 inn2 par2 libarchive-tools 7zip zip openssl ca-certificates libxml2-utils time
  dbus dbus-x11 gnome-keyring libsecret-tools
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  -o Dpkg::Options::=--force-confold --no-install-recommends "${missing[@]}" >/dev/null || true

# inn2's post-install script refuses to configure when the host name has no domain;
# give inn.conf one and finish the configuration.
if [ -f /etc/news/inn.conf ] && ! grep -qs '^domain:' /etc/news/inn.conf; then
  echo 'domain: localdomain' | "${sudo[@]}" tee -a /etc/news/inn.conf >/dev/null
fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive dpkg --configure -a >/dev/null

for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || { echo "deps: $p did not install" >&2; exit 1; }
done
