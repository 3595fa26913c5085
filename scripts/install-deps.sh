#!/usr/bin/env bash
# Installs the Debian 12 packages Mirabo needs, and only those that are missing.
# Usage: scripts/install-deps.sh [run|core|all]   (default: all)
#   run   what building and running the application needs: the compiler, the
#         core's libraries and programs, Qt, and xvfb with xauth, so that
#         `xvfb-run` works where there is no display
#   core  what building the core and its tests needs
#   all   everything: the application, every test suite and the benchmarks
set -euo pipefail

build=(g++ cmake ninja-build pkg-config)
core=(libsqlite3-dev libicu-dev libzip-dev libpoppler-cpp-dev
      libtesseract-dev libleptonica-dev tesseract-ocr-eng libplist-dev libpugixml-dev libheif-dev
      antiword catdoc shared-mime-info libglib2.0-bin)
tests=(libgtest-dev libgmock-dev libbenchmark-dev zip unzip python3 curl poppler-utils tesseract-ocr
       inotify-tools hyperfine espeak-ng sox openssl ccache)
app=(qt6-base-dev qt6-base-dev-tools libqt6svg6 fonts-dejavu-core libssl-dev)
# A virtual display for a machine without one.
display=(xvfb xauth)
# The application tests' session bus, window manager, tray and screen tools.
app_tests=(dbus-daemon dbus-bin openbox trayer xdotool x11-utils)

case "${1:-all}" in
  run) wanted=("${build[@]}" "${core[@]}" "${app[@]}" "${display[@]}") ;;
  core) wanted=("${build[@]}" "${core[@]}" "${tests[@]}") ;;
  all) wanted=("${build[@]}" "${core[@]}" "${tests[@]}" "${app[@]}" "${display[@]}" "${app_tests[@]}") ;;
  *)
    echo "Usage: scripts/install-deps.sh [run|core|all]" >&2
    exit 2
    ;;
esac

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
