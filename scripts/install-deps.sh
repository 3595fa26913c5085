#!/usr/bin/env bash
# Installs the Debian 12 packages Mirabo needs, and only those that are missing.
# Usage: scripts/install-deps.sh [core|all]   (default: all)
set -euo pipefail

build=(g++ cmake ninja-build pkg-config)
core=(libsqlite3-dev libicu-dev libzip-dev libpoppler-cpp-dev
      libtesseract-dev libleptonica-dev tesseract-ocr-eng libplist-dev libpugixml-dev libheif-dev
      antiword catdoc shared-mime-info libglib2.0-bin)
tests=(libgtest-dev libgmock-dev libbenchmark-dev zip unzip python3 curl poppler-utils tesseract-ocr
       inotify-tools hyperfine espeak-ng sox openssl)
app=(qt6-base-dev qt6-base-dev-tools libqt6svg6 fonts-dejavu-core xvfb xauth dbus-daemon dbus-bin libssl-dev
     openbox trayer xdotool x11-utils)

wanted=("${build[@]}" "${core[@]}" "${tests[@]}")
if [ "${1:-all}" = all ]; then
  wanted+=("${app[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
