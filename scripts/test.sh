#!/usr/bin/env bash
# Installs what is missing, builds everything warning-free, and runs every test:
# the suites of a Debug build, a Release build of everything (the optimiser
# finds warnings a Debug build never sees), and the suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Three builds of the same sources: ccache makes a run after a small change
# take minutes, not half an hour. It replays each file's warnings, so -Werror
# still fails the build where it should.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRABO_WERROR=ON "${launcher[@]}"
cmake --build build
ctest --test-dir build --output-on-failure --parallel "$(nproc)"

# The optimiser finds warnings a Debug build never sees, so Release is built
# with -Werror too (GCC 12's false -Wrestrict is switched off in CMakeLists.txt).
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIRABO_WERROR=ON "${launcher[@]}"
cmake --build build-release

# Any sanitizer finding fails its test. -O1 keeps the suites quick enough for
# their timeouts. Warnings are left to the builds above: GCC warns falsely
# about code the sanitizers instrument. The benchmarks are not run here.
# Tests that cap the address space skip themselves under AddressSanitizer;
# tests/lsan.supp names the one leak that is not ours. ctest runs the test
# programs first, to list their tests, so the options hold for that as well.
sanitize="-O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" UBSAN_OPTIONS=print_stacktrace=1
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRABO_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$sanitize" "${launcher[@]}"
cmake --build build-sanitize
# The two tests that take every free descriptor away cannot run here: the
# undefined-behaviour checks need a descriptor of their own (a pipe) to look
# at an object's type, and report a false fault without one.
# The test of another user's instance lock starts the instance on a thread
# that runs as that user, where Qt cannot give the server's notifiers their
# parent; LeakSanitizer then reports Qt's orphaned objects, not ours.
ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)" \
    -E '^(CoordinatorTest\.WatchingThatCannotStartIsReported|FileWatcherSetup\.NoInotifyInstanceIsReportedOnEveryAdd|SingleInstanceTest\.AnotherUsersLockFileIsMadeAnewWhetherReadableOrNot)$'
