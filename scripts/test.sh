#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs every test:
# the normal build, then AddressSanitizer + UndefinedBehaviorSanitizer over all
# tests with assertions on (ours and JUCE's: a failed one fails its test), then
# ThreadSanitizer over the concurrency tests, then a short run of every fuzz target
# (scripts/fuzz.sh, a small clang build of the readers only).
source "$(dirname "$0")/command-line.sh"
usage_about="Sets a Debian 12 machine up (installs the packages the build needs, as root or through sudo),
then checks every C++ file's layout, builds and runs every test (what CI runs): the normal build
and its tests, pluginval at strictness level 10, every test under AddressSanitizer and
UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and a short run of every
fuzz target. Ends with a non-zero status if any stage failed."
usage_environment=(
    ZQ_JOBS "how many compile and test jobs run at once, 1 to 256 (default: every core)"
    ZQ_PLUGINVAL_SOURCE "pluginval's source, which it builds (default: shared/tools/pluginval beside the checkout; a relative path starts where the script was run)"
    ZQ_FUZZ_SECONDS "how long each fuzz target runs, in seconds, 1 to 86400 (default: 15)"
    CCACHE_MAXSIZE "the compiler cache's size (default: 8G)"
)
read_command_line "$@"
# Every value is checked before anything is installed or built, and every usage error (status 2)
# is answered before an incomplete setup (status 1).
jobs_to_run > /dev/null || exit 2
fuzz_seconds=${ZQ_FUZZ_SECONDS:-15}
require_fuzz_seconds ZQ_FUZZ_SECONDS "$fuzz_seconds"
# A relative ZQ_PLUGINVAL_SOURCE names a folder from where the script was started: made absolute
# here, once, as the script works from the checkout's root later. A folder it names that holds no
# pluginval is a usage error; a checkout without pluginval beside it is an incomplete setup.
if [ -n "${ZQ_PLUGINVAL_SOURCE:-}" ]; then
    pluginval_source=$ZQ_PLUGINVAL_SOURCE
    [[ "$pluginval_source" == /* ]] || pluginval_source=$PWD/$pluginval_source
else
    pluginval_source=$(cd "$(dirname "$0")/.." && pwd)/../shared/tools/pluginval
fi
if [ ! -x "$pluginval_source/build-pluginval.sh" ]; then
    echo "$command_name: pluginval's source (its build-pluginval.sh) is not in \"$pluginval_source\": set ZQ_PLUGINVAL_SOURCE to the folder that holds it." >&2
    [ -n "${ZQ_PLUGINVAL_SOURCE:-}" ] && exit 2
    exit 1
fi
source "$(dirname "$0")/build-environment.sh"

# Every test run has an X display of its own (a virtual frame buffer), so the tests that open
# real windows run in CI as they do on a desktop.
with_display() {
    xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp -noreset" "$@"
}

# The tests that follow audio, a clock or a window in real time can lose to a loaded machine
# (and under a sanitizer everything runs several times slower): a test that fails runs once
# more, and fails its stage only if it fails again. A failure that repeats still fails it, and
# every first failure stays in the log.
retry_once="--repeat until-pass:2"

# Each stage says when it starts; the stage times are summed up at the end (CI has 90 minutes).
stage_names=()
stage_starts=()
stage() {
    stage_names+=("$1")
    stage_starts+=("$SECONDS")
    echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"
}

# The builds that later stages need (pluginval, the two sanitizer configurations, the fuzz
# targets) run in the background, one after another, from the end of the normal build on. They
# run in the idle scheduling class (SCHED_IDLE): a core goes to them only while nothing else on it
# wants it, so they take no time from the stages in the foreground and all the time those stages'
# tests spend waiting (audio sessions, watchdogs, workers starting). A stage that needs one of
# them waits for it, and the build then has the cores to itself. They start only once the normal
# build is done, so that two builds' compilers never share the machine's memory, and once its
# measurement tests are done (below). Each one's
# output is in build/background/<name>.log, shown if it fails.
background=build/background
background_steps=(pluginval asan tsan fuzz)
build_pluginval() {
    # pluginval is a test tool only, built from the shared source with its optional groups: the
    # allocation check sees allocations made inside the loaded plug-in. Optimised for size, its
    # copy of JUCE compiles in two thirds of the time -O3 takes; it checks the plug-in alike.
    "$pluginval_source/build-pluginval.sh" --with-optional --no-apt --build-type MinSizeRel --jobs "$jobs" \
        "$pluginval_source/pluginval" "$pluginval_source/patches" build/tools/pluginval
}
build_asan() {
    configure_and_build build-asan -DZQ_SANITIZER=address -DZQ_BUILD_BENCHMARKS=OFF
}
build_tsan() {
    # Only the concurrency tests are built in this configuration.
    configure build-tsan -DZQ_SANITIZER=thread -DZQ_BUILD_BENCHMARKS=OFF \
        && ninja -C build-tsan "${ninja_flags[@]}" zq_thread_tests
}
build_fuzz() {
    ZQ_FUZZ_BUILD_ONLY=1 scripts/fuzz.sh
}
start_background_builds() {
    rm -rf "$background"
    mkdir -p "$background"
    (
        # The idle class is inherited by every process the builds start. Where it cannot be had,
        # the lowest priority is the nearest thing.
        chrt --idle --pid 0 "$BASHPID" 2> /dev/null || renice -n 19 -p "$BASHPID" > /dev/null
        for step in "${background_steps[@]}"; do
            date +%s > "$background/$step.start"
            status=0
            "build_$step" > "$background/$step.log" 2>&1 || status=$?
            date +%s > "$background/$step.end"
            echo "$status" > "$background/$step.status"
            [ "$status" -eq 0 ] || break
        done
    ) &
    background_pid=$!
    trap 'signal_background TERM; signal_background CONT' EXIT
}
# signal_background SIGNAL: sends SIGNAL to the background builds and every process they started
# (ninja starts each compiler in a process group of its own), parents first and twice, so that
# none starts a child the first pass missed.
descendants() {
    local child
    for child in $(pgrep -P "$1" || true); do
        echo "$child"
        descendants "$child"
    done
}
signal_background() {
    local pass
    for pass in 1 2; do
        kill "-$1" "$background_pid" $(descendants "$background_pid") 2> /dev/null || true
    done
}
# The measurement tests time audio through the whole path against the host's clock (label
# "measurement"): they run one at a time, alone among the tests and with no build beside them
# (a build stalls their audio threads, above all one whose compiler cache holds every file, which
# writes and links gigabytes within a minute); the other tests run in parallel.
run_measurement_tests() {
    (cd "$1" && with_display ctest --output-on-failure $retry_once -L measurement)
}
# run_other_tests DIR [LABELS]: every other test of DIR (not those LABELS, a regular expression,
# names either), in parallel.
run_other_tests() {
    local excluded=measurement
    [ -z "${2:-}" ] || excluded="$excluded|$2"
    (cd "$1" && with_display ctest --output-on-failure $retry_once -j "$jobs" -LE "$excluded")
}

# require_no_warnings NAME LOG: stops the script if the build NAME printed a warning (the
# compiler's or the linker's) into its output LOG. A build of this project prints none, so a new
# one fails CI where it appears, in every configuration: the normal build, the sanitizer builds
# and the fuzz targets' clang build. pluginval is not this project's code and is not held to it.
require_no_warnings() {
    local name=$1 log=$2 warnings
    warnings=$(sed 's/\x1b\[[0-9;]*[mK]//g' "$log" | grep 'warning:' || true)
    [ -n "$warnings" ] || return 0
    echo "$warnings"
    echo "The $name build printed the warnings above (its whole output is in $log): this project builds without any."
    exit 1
}

# await_background NAME: returns once the build NAME has succeeded; stops the script if it failed.
await_background() {
    local name=$1
    until [ -f "$background/$name.status" ]; do
        if ! kill -0 "$background_pid" 2> /dev/null && [ ! -f "$background/$name.status" ]; then
            echo "The background builds ended before building $name."
            exit 1
        fi
        sleep 2
    done
    if [ "$(cat "$background/$name.status")" -ne 0 ]; then
        cat "$background/$name.log"
        echo "The $name build failed (its output is above and in $background/$name.log)."
        exit 1
    fi
    [ "$name" = pluginval ] || require_no_warnings "$name" "$background/$name.log"
}

stage_summary() {
    echo "== stage times"
    local i end step
    for i in "${!stage_names[@]}"; do
        end=${stage_starts[$((i + 1))]:-$SECONDS}
        printf '%6d s  %s\n' "$((end - stage_starts[i]))" "${stage_names[i]}"
    done
    printf '%6d s  in all\n' "$SECONDS"
    echo "== background builds (beside the stages above)"
    for step in "${background_steps[@]}"; do
        [ -f "$background/$step.end" ] || continue
        printf '%6d s  %s\n' "$(($(cat "$background/$step.end") - $(cat "$background/$step.start")))" "$step"
    done
}


stage "layout of every C++ file (.clang-format)"
scripts/check-format.sh

mkdir -p build
stage "normal build"
configure_and_build build 2>&1 | tee build/build.log
require_no_warnings normal build/build.log
stage "normal tests"
# The background builds start after the measurement tests, which take about two minutes.
run_measurement_tests build
start_background_builds
run_other_tests build

stage "pluginval at strictness level 10 on the built plug-in (GUI groups and allocations included)"
await_background pluginval
pluginval_home=$(mktemp -d)
HOME="$pluginval_home" with_display build/tools/pluginval/pluginval --strictness-level 10 \
    --validate "build/plugin/ZykQuorvelin_artefacts/RelWithDebInfo/VST3/Zyk Quorvelin.vst3"
rm -rf "$pluginval_home"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build, assertions on (finishing)"
await_background asan
asan_options=detect_leaks=1:abort_on_error=1
ubsan_options=print_stacktrace=1:halt_on_error=1
stage "AddressSanitizer + UndefinedBehaviorSanitizer tests"
# The tests of our shell scripts (label "script": the install and removal scripts, run dozens of
# times each) ran in the normal tests: no sanitizer looks into a shell script.
ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options run_other_tests build-asan script
# The ThreadSanitizer build and the fuzz targets' are mostly done beside the tests above; the
# measurement tests run once they are, with no build beside them.
stage "ThreadSanitizer build and the fuzz targets' (finishing)"
await_background tsan
await_background fuzz
stage "AddressSanitizer + UndefinedBehaviorSanitizer measurement tests (no build beside them)"
ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options run_measurement_tests build-asan

stage "ThreadSanitizer tests"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan-juce.supp" \
    with_display setarch "$(uname -m)" -R ctest --output-on-failure $retry_once -j "$jobs")

stage "Fuzzing every reader of outside input for a short, bounded time"
ZQ_FUZZ_PREBUILT=1 scripts/fuzz.sh "$fuzz_seconds"
stage_summary
