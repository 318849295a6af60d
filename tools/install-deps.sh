#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Runs apt-get only when
# something is missing, so a second `make` on a ready machine costs nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  libsdl2-dev libfreetype-dev fonts-dejavu-core libpixman-1-dev
  zlib1g-dev libxml2-dev libcurl4-openssl-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  libsqlite3-dev libmd-dev libespeak-ng-dev espeak-ng-data libavcodec-dev
  libgl-dev libglu1-mesa-dev libegl-dev libegl1-mesa-dev libgl1-mesa-dri
  libgtest-dev libgmock-dev libbenchmark-dev
  libpython3.11-dev
  xvfb openbox libxtst-dev libxext-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages need root to install; run as root or install sudo." >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
