#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
# Idempotent: installs only what is missing, and updates the package lists
# once, only when something must be installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  libboost-dev
  liblcms2-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libexiv2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core fonts-ipafont-gothic imagemagick
  clang libclang-rt-14-dev libomp-dev ffmpeg
  icc-profiles-free time procps poppler-utils inotify-tools
  libgimp2.0-dev gimp xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
