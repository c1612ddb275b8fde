#!/usr/bin/env bash
# Every command a user runs answers bad input with a sentence on standard error and its status:
# 2 for a command line or an environment it does not take, before it does anything (the programs
# that would install, build or fuzz are stand-ins here that note every call, and none may be
# called), 1 for a run that failed. Never an abort, a hang or silence. The headless host's every
# refusal is tested in process (HeadlessHostCommandLineTest); here a few of each kind, whole.
#   bad-input-test.sh <source folder> <zq_headless_host> <zq_driver_server> <driver bundle>
#                     [<a benchmark program> <a benchmark program with JUCE's main>]
set -uo pipefail
source_dir=$1 host=$2 driver_server=$3 driver_bundle=$4 bench=${5:-} juce_bench=${6:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/bin" "$scratch/failing"
for program in apt-get sudo dpkg-query cmake ninja git clang-format-14 pkexec xvfb-run; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$program" "$scratch" > "$scratch/bin/$program"
    chmod +x "$scratch/bin/$program"
done
# An ImageMagick import that fails as one without a display would.
printf '#!/bin/sh\necho "import: unable to open X server" >&2\nexit 1\n' > "$scratch/failing/import"
chmod +x "$scratch/failing/import"
export PATH="$scratch/bin:$PATH"
export HOME="$scratch/home"
mkdir "$HOME"

mkdir -p "$scratch/folder" "$scratch/empty.vst3" "$scratch/HAL" "$scratch/fuzz"
cp -r "$driver_bundle" "$scratch/HAL/"
printf 'fuzz_stand_in_1;fuzz_stand_in_2' > "$scratch/fuzz/fuzz-targets.txt"

failures=0
count=0
# expect STATUS "START OF THE SENTENCE" [VARIABLE=VALUE...] -- COMMAND [ARGUMENT...]: runs the
# command (in the scratch folder, with the variables) and checks its status, that the sentence
# starts standard error (for a refusal, status 2) or one of its lines (for a run that failed, after
# what the run said meanwhile), and that no stand-in was called.
expect() {
    local status=$1 start=$2 variables=() actual=0 first
    shift 2
    while [ "$1" != "--" ]; do
        variables+=("$1")
        shift
    done
    shift
    count=$((count + 1))
    rm -f "$scratch/calls"
    (cd "$scratch" && env "${variables[@]}" timeout 60 "$@") > "$scratch/out" 2> "$scratch/err" < /dev/null \
        || actual=$?
    first=$(grep -v '^ALSA lib' "$scratch/err" | head -n 1)
    [ "$status" = 2 ] || [ -z "$start" ] || first=$(grep -F -- "$start" "$scratch/err" | head -n 1)
    local what="${variables[*]%%:*} $(basename "$1") ${*:2}"
    if [ "$actual" != "$status" ]; then
        echo "FAILED: $what: status $actual, not $status ($first)"
        failures=$((failures + 1))
    elif [[ "$first" != "$start"* ]]; then
        echo "FAILED: $what: said \"$first\", not \"$start...\""
        failures=$((failures + 1))
    elif [ -s "$scratch/calls" ]; then
        echo "FAILED: $what: ran $(head -n 3 "$scratch/calls" | tr '\n' ';')"
        failures=$((failures + 1))
    else
        echo "ok: $what -> $status: $first"
    fi
}

h="zq_headless_host:"
# The headless host: usage errors, before anything runs.
expect 2 "$h --seconds takes a number of seconds above 0, up to 600, not \"-1\"" -- "$host" --in-process --seconds -1
expect 2 "$h --seconds takes a number of seconds above 0, up to 600, not \"nan\"" -- "$host" --in-process --seconds nan
expect 2 "$h --seconds takes a number of seconds above 0, up to 600, not \"\"" -- "$host" --in-process --seconds=
expect 2 "$h --rate takes a whole number of Hz from 8000 to 384000, not \"1e12\"" -- "$host" --in-process --rate 1e12
expect 2 "$h --period takes a whole number of frames from 1 to 8192, not \"0\"" -- "$host" --in-process --period 0
expect 2 "$h --period takes a whole number of frames from 1 to 8192, not \"99999999999\"" \
    -- "$host" --in-process --period 99999999999
expect 2 "$h --period is the same option as --block, given twice" -- "$host" --in-process --block 256 --period 512
expect 2 "$h --bypass-for needs --bypass-at" -- "$host" --in-process --bypass-for 1
expect 2 "$h --plugin and --in-process both say which plug-in plays" -- "$host" --in-process --plugin empty.vst3
expect 2 "$h --state-in cannot read $scratch/missing: No such file or directory" \
    -- "$host" --in-process --state-in missing
expect 2 "$h --state-in cannot read $scratch/folder: it is a folder" -- "$host" --in-process --state-in folder
expect 2 "$h --wav cannot write $scratch/none/out.wav: No such file or directory" \
    -- "$host" --in-process --wav none/out.wav
for option in --wav --report --state-out --state-in; do
    expect 2 "$h $option needs the path of a file, not an empty value" -- "$host" --in-process "$option="
done
expect 2 "$h --driver-folder needs the path of a folder, not an empty value" -- "$host" --in-process --driver-folder=
expect 2 "$h --seconds 1e-300 at --rate 48000 is less than one frame" -- "$host" --in-process --seconds 1e-300
# Names and paths that the file itself would fit, but not the temporary it is written through.
letters() { head -c "$1" /dev/zero | tr '\0' "$2"; }
long_name=$(letters 220 n).wav
expect 2 "$h --wav cannot write $scratch/$long_name: its name is too long for the folder" \
    -- "$host" --in-process --wav "$long_name"
deep=$scratch # a folder whose path is 4,040 bytes long
while [ $((${#deep} + 201)) -le 4040 ]; do deep=$deep/$(letters 200 d); done
[ $((4039 - ${#deep})) -gt 0 ] && deep=$deep/$(letters $((4039 - ${#deep})) d)
mkdir -p "$deep"
expect 2 "$h --report cannot write $deep/report.json: its path is too long for the system" \
    -- "$host" --in-process --report "$deep/report.json"
# The headless host: runs that fail, said after what played.
printf 'not a project state' > "$scratch/refused.state"
expect 1 "$h The plug-in refused the state in $scratch/refused.state: Project state was rejected" \
    -- "$host" --in-process --no-realtime --seconds 0.5 --state-in refused.state
expect 1 "$h No VST3 plug-in was found in $scratch/empty.vst3" -- "$host" --plugin empty.vst3 --seconds 0.1
expect 1 "$h The loopback device refused 50000 Hz" \
    -- "$host" --in-process --no-realtime --seconds 0.6 --driver-folder HAL --play-loopback 440 --loopback-rate-at 0.3 \
    --loopback-rate 50000
expect 1 "$h The editor's window could not be photographed into $scratch/editor.png: ImageMagick's import ended" \
    PATH="$scratch/failing:$PATH" -- "$host" --in-process --no-realtime --seconds 1 --editor-screenshot editor.png \
    --editor-at 0.1

# Files it cannot write once the run is over: no more than 1 KiB may be written (the signal that
# would end the host for it is ignored, so the write fails as on a full disk).
limited="trap '' XFSZ; ulimit -f 1; exec \"\$0\" \"\$@\""
expect 1 "$h The output could not be written to $scratch/out.wav: File too large." \
    -- bash -c "$limited" "$host" --in-process --no-realtime --seconds 0.5 --wav out.wav
expect 1 "$h The report could not be written to $scratch/out.json: File too large." \
    -- bash -c "$limited" "$host" --in-process --no-realtime --seconds 0.5 --report out.json

# The driver harness.
d="zq_driver_server:"
expect 2 "$d FRAMES takes a whole number from 32 to 4096, not \"31\"" -- "$driver_server" 10 31
expect 2 "$d FRAMES takes a whole number from 32 to 4096, not \"4097\"" -- "$driver_server" 10 4097
expect 2 "$d FRAMES takes a whole number from 32 to 4096, not \"-1\"" -- "$driver_server" 10 -1
expect 2 "$d CYCLES takes a whole number from 1 to 1000000, not \"0\"" -- "$driver_server" 0

# The scripts: their arguments and the environment they read.
f="scripts/fuzz.sh:"
expect 2 "$f SECONDS takes a whole number from 1 to 86400, not \"abc\"" -- "$source_dir/scripts/fuzz.sh" abc
expect 2 "$f SECONDS takes a whole number from 1 to 86400, not \"99999999999999999999\"" \
    -- "$source_dir/scripts/fuzz.sh" 99999999999999999999
expect 2 "$f SECONDS takes a whole number from 1 to 86400, not \"0\"" -- "$source_dir/scripts/fuzz.sh" 0
expect 2 "$f SECONDS takes a whole number from 1 to 86400, not \"010\"" -- "$source_dir/scripts/fuzz.sh" 010
expect 2 "$f ZQ_FUZZ_GRACE_SECONDS takes a whole number from 1 to 3600, not \"abc\"" \
    ZQ_FUZZ_GRACE_SECONDS=abc -- "$source_dir/scripts/fuzz.sh"
expect 2 "$f ZQ_JOBS takes a whole number from 1 to 256, not \"abc\"" ZQ_JOBS=abc -- "$source_dir/scripts/fuzz.sh"
expect 2 "$f ZQ_FUZZ_PREBUILT takes 0 or 1, not \"yes\"" ZQ_FUZZ_PREBUILT=yes -- "$source_dir/scripts/fuzz.sh"
expect 2 "$f there is no fuzz target fuzz_bogus; the targets are: fuzz_stand_in_1 fuzz_stand_in_2" \
    ZQ_FUZZ_BUILD="$scratch/fuzz" ZQ_FUZZ_PREBUILT=1 -- "$source_dir/scripts/fuzz.sh" 1 fuzz_bogus
expect 2 "scripts/run.sh: ZQ_JOBS takes a whole number from 1 to 256, not \"abc\"" \
    ZQ_JOBS=abc -- "$source_dir/scripts/run.sh"
expect 2 "scripts/test.sh: ZQ_JOBS takes a whole number from 1 to 256, not \"0\"" ZQ_JOBS=0 -- "$source_dir/scripts/test.sh"
expect 2 "scripts/test.sh: ZQ_FUZZ_SECONDS takes a whole number from 1 to 86400, not \"1.5\"" \
    ZQ_FUZZ_SECONDS=1.5 -- "$source_dir/scripts/test.sh"
expect 2 "scripts/build-environment.sh: ZQ_JOBS takes a whole number from 1 to 256, not \"8 \"" \
    ZQ_JOBS="8 " -- bash -c "source '$source_dir/scripts/build-environment.sh'"

# The benchmarks: Google Benchmark's own options and nothing else.
for program in $bench $juce_bench; do
    name=$(basename "$program")
    expect 2 "$name: unknown option --bogus: it takes Google Benchmark's own options only" -- "$program" --bogus
    expect 2 "$name: unexpected argument stray: it takes Google Benchmark's own options only" -- "$program" stray
    expect 0 "" -- "$program" --benchmark_list_tests=true
done

[ "$failures" -eq 0 ] || { echo "$failures of $count failed"; exit 1; }
echo "$count passed, 0 failed"
