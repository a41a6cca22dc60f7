#!/usr/bin/env bash
# Installs what Fotoloom needs to build, test and run on Debian 12.
# Uses apt-get directly when run as root, sudo otherwise. Does nothing when
# everything is already there.
#
#   scripts/install-deps.sh           what the build, the tests and run.sh need
#   scripts/install-deps.sh --bench   and what bench/gallery_site.sh builds its site
#                                     from: three gallery generators, ImageMagick and
#                                     two packages of photographs
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-webengine-dev libgl-dev
  libbz2-dev bzip2 libjpeg62-turbo-dev ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  wget wget2 time linux-perf xvfb xauth
  libcpp-httplib-dev libmicrohttpd-dev libqt6sql6-sqlite libqt6sql6-psql
  postgresql sqlite3 appstream
  fonts-dejavu-core fonts-comic-neue
  ca-certificates openssl
)
if [ "${1:-}" = --bench ]; then
  packages+=(llgal igal2 lazygal imagemagick mate-backgrounds lomiri-wallpapers-16.04)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  SUDO=(env DEBIAN_FRONTEND=noninteractive)
else
  SUDO=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
