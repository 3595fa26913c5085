#!/usr/bin/env bash
# Installs what running Mirabo needs (and only that), builds a release build in
# its own folder and starts Mirabo on the default data folder.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/run.sh [-j N | --jobs N] [--] [MIRABO ARGUMENTS...]

Installs the Debian 12 packages that building and running Mirabo need and
are missing (scripts/install-deps.sh run), builds a Release build in
build-run/ and starts it. Arguments after the options go to Mirabo.

Options:
  -j N, --jobs N  build with N parallel jobs. Without it the build uses
                  CMAKE_BUILD_PARALLEL_LEVEL when that is set, else half the
                  cores (at least one).
  -h, --help      show this text

Without a display (neither DISPLAY nor WAYLAND_DISPLAY set), run it under a
virtual one: xvfb-run -a scripts/run.sh
EOF
}

# The command as typed, for the suggestion below.
command_line=$(printf '%q ' "$0" "$@")
command_line=${command_line% }

jobs=
while [ $# -gt 0 ]; do
  case "$1" in
    -j|--jobs)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      jobs=$2
      shift 2
      ;;
    -j*) jobs=${1#-j}; shift ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
jobs=${jobs:-${CMAKE_BUILD_PARALLEL_LEVEL:-}}
if [ -z "$jobs" ]; then
  jobs=$(( $(nproc) / 2 ))
  [ "$jobs" -ge 1 ] || jobs=1
fi
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "run: the number of jobs must be a whole number above 0, not \"$jobs\"" >&2
  exit 2
fi

cd "$(dirname "$0")/.."

# First, so that the command suggested below is there to follow.
scripts/install-deps.sh run

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Mirabo needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Run it from a desktop session, or under a virtual display: xvfb-run -a $command_line" >&2
  exit 1
fi

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMIRABO_BUILD_TESTS=OFF -DMIRABO_BUILD_BENCH=OFF >/dev/null
cmake --build build-run --target mirabo mirabo-shortcuts --parallel "$jobs"
exec build-run/MiraboApp/mirabo "$@"
