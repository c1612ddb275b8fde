#!/usr/bin/env bash
# Builds the fuzz targets (a small clang build of the readers of outside input and the part of
# JUCE they use, under AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time, starting from the checked-in seed corpus in fuzz/corpus.
#
#   scripts/fuzz.sh                 every target for 15 seconds (what CI runs)
#   scripts/fuzz.sh 3600            every target for an hour
#   scripts/fuzz.sh 600 fuzz_preferences fuzz_scan_identity
#
# New inputs go to build-fuzz/corpus/<target>, never into the checked-in corpus; a crash leaves
# its input in build-fuzz/artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-15}
[ $# -gt 0 ] && shift

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=${ZQ_JOBS:-$(nproc)}

CC=${ZQ_FUZZ_CC:-clang-14} CXX=${ZQ_FUZZ_CXX:-clang++-14} \
    cmake -S fuzz -B build-fuzz -G Ninja > build-fuzz.configure.log 2>&1 \
    || { cat build-fuzz.configure.log; exit 1; }
ninja -C build-fuzz -j "$jobs"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    IFS=';' read -r -a targets < build-fuzz/fuzz-targets.txt || true
fi

mkdir -p build-fuzz/artifacts
for target in "${targets[@]}"; do
    echo "== $target for ${seconds} s"
    mkdir -p "build-fuzz/corpus/$target"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts/$target-" \
        "build-fuzz/corpus/$target" "fuzz/corpus/$target" 2>&1 | grep -E "^(stat::number_of_executed_units|Done|==[0-9]+==|SUMMARY|Property)" || true
    # grep hides libFuzzer's progress lines; its exit status decides.
    [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$target failed; the input is in build-fuzz/artifacts"; exit 1; }
done
