#!/usr/bin/env bash
# Builds the fuzz targets (a small clang build of the readers of outside input and the part of
# JUCE they use, under AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time, starting from the checked-in seed corpus in fuzz/corpus.
#
#   scripts/fuzz.sh                 every target for 15 seconds (what CI runs)
#   scripts/fuzz.sh 3600            every target for an hour
#   scripts/fuzz.sh 600 fuzz_preferences fuzz_scan_identity
#
# New inputs go to build-fuzz/corpus/<target>, never into the checked-in corpus. A target that
# crashes, leaks, exceeds its time per input or its memory, breaks one of its properties, or
# is still running a minute after its time is up fails the script, after every target ran:
# the input that did it is in build-fuzz/artifacts and the target's whole output in
# build-fuzz/logs/<target>.log. Its arguments and environment: scripts/fuzz.sh --help.
set -euo pipefail
source "$(dirname "$0")/command-line.sh"
usage_about="Builds the fuzz targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
for a bounded time from the seed corpus in fuzz/corpus; new inputs go to <build>/corpus/<target>.
Fails, after every target ran, if one found anything: its input is in <build>/artifacts, its
output in <build>/logs/<target>.log."
usage_arguments=(
    "[SECONDS]" "how long each target runs, 1 to 86400 (default: 15, what CI runs)"
    "[TARGET...]" "the targets to run (default: every one built)"
)
usage_environment=(
    ZQ_JOBS "how many targets run at once, and compile jobs, 1 to 256 (default: every core)"
    ZQ_FUZZ_BUILD "the build folder (default: build-fuzz)"
    ZQ_FUZZ_PREBUILT "1: run the targets already built there, without building (default: 0)"
    ZQ_FUZZ_BUILD_ONLY "1: build the targets and do not run them (scripts/test.sh builds them beside other work; default: 0)"
    ZQ_FUZZ_GRACE_SECONDS "how long a target may run past its time before it fails, 1 to 3600 (default: 60)"
    ZQ_FUZZ_CC "the C compiler (default: clang-14)"
    ZQ_FUZZ_CXX "the C++ compiler (default: clang++-14)"
)
read_command_line "$@"
set -- "${command_arguments[@]}"
# SECONDS when given, even empty (refused below): only its absence means the default.
seconds=15
if [ $# -gt 0 ]; then
    seconds=$1
    shift
fi
require_fuzz_seconds SECONDS "$seconds"
grace=${ZQ_FUZZ_GRACE_SECONDS:-60}
require_whole_number ZQ_FUZZ_GRACE_SECONDS "$grace" 1 3600
jobs=$(jobs_to_run) || exit 2
prebuilt=${ZQ_FUZZ_PREBUILT:-0}
require_one_of ZQ_FUZZ_PREBUILT "$prebuilt" 0 1
build_only=${ZQ_FUZZ_BUILD_ONLY:-0}
require_one_of ZQ_FUZZ_BUILD_ONLY "$build_only" 0 1
cd "$(dirname "$0")/.."
root=$(pwd)

build=${ZQ_FUZZ_BUILD:-build-fuzz}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# The configuration writes the list of targets (fuzz-targets.txt): the targets asked for are
# checked against it before anything is built or run.
if [ "$prebuilt" != 1 ]; then
    mkdir -p "$build"
    CC=${ZQ_FUZZ_CC:-clang-14} CXX=${ZQ_FUZZ_CXX:-clang++-14} \
        cmake -S fuzz -B "$build" -G Ninja > "$build.configure.log" 2>&1 \
        || { cat "$build.configure.log"; exit 1; }
fi
known=()
[ ! -f "$build/fuzz-targets.txt" ] || IFS=';' read -r -a known < "$build/fuzz-targets.txt" || true
[ "${#known[@]}" -gt 0 ] \
    || { echo "No fuzz target is built in $build: run scripts/fuzz.sh without ZQ_FUZZ_PREBUILT=1 to build them."; exit 1; }
# Each TARGET names exactly one known target, once.
asked=()
for target in "$@"; do
    is_one_of "$target" "${known[@]}" \
        || command_line_error "there is no fuzz target \"$target\"; the targets are: ${known[*]}"
    ! is_one_of "$target" "${asked[@]}" || command_line_error "the fuzz target $target is named twice"
    asked+=("$target")
done
if [ "$prebuilt" != 1 ]; then
    ninja -C "$build" -j "$jobs"
fi
[ "$build_only" = 1 ] && exit 0

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=("${known[@]}")
fi

mkdir -p "$build/artifacts" "$build/logs"
# run_target TARGET: runs TARGET for the given time. libFuzzer's own status decides; the whole
# output goes to the target's log, a summary and the status beside it. -timeout bounds one
# input; the outer timeout bounds a target that stops answering; -max_len is the target's own
# (fuzz/CMakeLists.txt), long enough to reach the inputs that cost its reader most, and
# -len_control=0 lets inputs grow to it at once: libFuzzer's default grows them so slowly that
# a target seeded with small inputs never leaves a few kilobytes in a run of minutes.
run_target() {
    local target=$1 log="$build/logs/$1.log" status=0 max_len=4096
    [ -f "$build/$target.max_len" ] && max_len=$(cat "$build/$target.max_len")
    mkdir -p "$build/corpus/$target"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        timeout --kill-after=10 "$((seconds + grace))" \
        "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -len_control=0 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" \
        "$build/corpus/$target" "fuzz/corpus/$target" > "$log" 2>&1 || status=$?
    {
        echo "-- $target"
        grep -E "^(stat::number_of_executed_units|Done|==[0-9]+==|SUMMARY|Property|ALARM|artifact_prefix|Test unit written)" \
            "$log" || true
        [ "$status" -eq 0 ] \
            || echo "$target failed (status $status); its input is in $build/artifacts, its output in $log"
    } > "$build/logs/$target.summary"
    echo "$status" > "$build/logs/$target.status"
}

# Each target fuzzes on one core: as many run at once as there are jobs.
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    echo "== $target for ${seconds} s"
    rm -f "$build/logs/$target.status"
    run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
    cat "$build/logs/$target.summary"
    [ "$(cat "$build/logs/$target.status" 2> /dev/null || echo missing)" = 0 ] || failed+=("$target")
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "Fuzzing failed: ${failed[*]}"
    exit 1
fi
