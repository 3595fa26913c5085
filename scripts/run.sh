#!/usr/bin/env bash
# Installs what is missing, builds a release build in its own folder and starts
# Mirabo on the default data folder. Arguments are passed to the application.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Mirabo needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Run it from a desktop session, or under a virtual display: xvfb-run scripts/run.sh" >&2
  exit 1
fi

scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMIRABO_BUILD_TESTS=OFF -DMIRABO_BUILD_BENCH=OFF >/dev/null
cmake --build build-run --target mirabo
exec build-run/MiraboApp/mirabo "$@"
