#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs every test:
# the normal build, then AddressSanitizer + UndefinedBehaviorSanitizer over all
# tests, then ThreadSanitizer over the concurrency tests, then a short run of every
# fuzz target (scripts/fuzz.sh, a small clang build of the readers only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-dependencies.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
jobs=${ZQ_JOBS:-$(nproc)}

configure_and_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
    ninja -C "$dir" -j "$jobs"
}

mkdir -p build
echo "== normal build"
configure_and_build build
(cd build && ctest --output-on-failure -j "$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-asan -DZQ_SANITIZER=address -DZQ_BUILD_BENCHMARKS=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs")

echo "== ThreadSanitizer (only the concurrency tests are built in this configuration)"
configure_and_build build-tsan -DZQ_SANITIZER=thread -DZQ_BUILD_BENCHMARKS=OFF
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan-juce.supp" \
    setarch "$(uname -m)" -R ctest --output-on-failure -j "$jobs")

echo "== Fuzzing every reader of outside input for a short, bounded time"
scripts/fuzz.sh "${ZQ_FUZZ_SECONDS:-15}"
