#!/usr/bin/env bash
# Every command a user runs answers bad input with a sentence on standard error and its status:
# 2 for a command line or an environment it does not take, before it does anything (the programs
# that would install, build or fuzz are stand-ins here that note every call, and none may be
# called), 1 for a run that failed. Never an abort, a hang or silence. The headless host's every
# refusal is tested in process (HeadlessHostCommandLineTest); here a few of each kind, whole.
#   bad-input-test.sh <source folder> <zq_headless_host> <zq_driver_server> <driver bundle>
#                     [<folder of the benchmark programs' list: a file each, naming the program>
#                      <a benchmark program whose run ends in exit(3)>]
set -uo pipefail
source_dir=$1 host=$2 driver_server=$3 driver_bundle=$4 benchmark_list=${5:-} exit_amid_run=${6:-}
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
    [ "${#what}" -le 300 ] || what="${what:0:300}... (${#what} characters)"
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
# A state file larger than the largest the plug-in saves is refused unread (sparse: it takes no disk).
truncate -s 1G "$scratch/huge.state"
for where in --in-process --plugin=empty.vst3; do
    expect 2 "$h --state-in cannot read $scratch/huge.state: it is 1073741824 bytes, more than the 124962751 bytes of" \
        -- "$host" "$where" --state-in huge.state
done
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
# No project: the plug-in plays nothing, so the first sound never comes.
expect 1 "$h No frame of the output was audible within 0.5 s of the first period" \
    -- "$host" --in-process --no-realtime --seconds 0.1 --after-first-sound --first-sound-within 0.5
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
expect 2 "$f there is no fuzz target \"fuzz_bogus\"; the targets are: fuzz_stand_in_1 fuzz_stand_in_2" \
    ZQ_FUZZ_BUILD="$scratch/fuzz" ZQ_FUZZ_PREBUILT=1 -- "$source_dir/scripts/fuzz.sh" 1 fuzz_bogus
expect 2 "$f SECONDS takes a whole number from 1 to 86400, not \"\"" -- "$source_dir/scripts/fuzz.sh" ""
expect 2 "$f there is no fuzz target \"fuzz_stand_in_1 fuzz_stand_in_2\"; the targets are:" \
    ZQ_FUZZ_BUILD="$scratch/fuzz" ZQ_FUZZ_PREBUILT=1 -- "$source_dir/scripts/fuzz.sh" 1 "fuzz_stand_in_1 fuzz_stand_in_2"
expect 2 "$f there is no fuzz target \"\"; the targets are:" \
    ZQ_FUZZ_BUILD="$scratch/fuzz" ZQ_FUZZ_PREBUILT=1 -- "$source_dir/scripts/fuzz.sh" 1 ""
expect 2 "$f the fuzz target fuzz_stand_in_2 is named twice" \
    ZQ_FUZZ_BUILD="$scratch/fuzz" ZQ_FUZZ_PREBUILT=1 -- "$source_dir/scripts/fuzz.sh" 1 fuzz_stand_in_2 fuzz_stand_in_2
expect 2 "scripts/run.sh: ZQ_JOBS takes a whole number from 1 to 256, not \"abc\"" \
    ZQ_JOBS=abc -- "$source_dir/scripts/run.sh"
expect 2 "scripts/test.sh: ZQ_JOBS takes a whole number from 1 to 256, not \"0\"" ZQ_JOBS=0 -- "$source_dir/scripts/test.sh"
expect 2 "scripts/test.sh: ZQ_FUZZ_SECONDS takes a whole number from 1 to 86400, not \"1.5\"" \
    ZQ_FUZZ_SECONDS=1.5 -- "$source_dir/scripts/test.sh"
# test.sh in a checkout with nothing beside it (no shared/tools/pluginval): a bad value is still a
# usage error, answered first; the missing pluginval is an incomplete setup. A relative
# ZQ_PLUGINVAL_SOURCE names a folder from where the script was started.
mkdir "$scratch/solo"
cp -r "$source_dir/scripts" "$scratch/solo/"
t="scripts/test.sh: pluginval's source (its build-pluginval.sh) is not in"
expect 2 "scripts/test.sh: ZQ_JOBS takes a whole number from 1 to 256, not \"0\"" \
    -u ZQ_PLUGINVAL_SOURCE ZQ_JOBS=0 -- "$scratch/solo/scripts/test.sh"
expect 1 "$t \"$scratch/solo/../shared/tools/pluginval\"" -u ZQ_PLUGINVAL_SOURCE -- "$scratch/solo/scripts/test.sh"
expect 2 "$t \"$scratch/tools/pluginval\"" ZQ_PLUGINVAL_SOURCE=tools/pluginval -- "$source_dir/scripts/test.sh"
expect 2 "scripts/build-environment.sh: ZQ_JOBS takes a whole number from 1 to 256, not \"8 \"" \
    ZQ_JOBS="8 " -- bash -c "source '$source_dir/scripts/build-environment.sh'"

# The benchmarks: Google Benchmark's own options and nothing else, read by Google Benchmark, the
# values it would mishandle checked first, all before anything is set up (which takes a program up
# to a minute), on every benchmark program. Its regular expressions recurse once per character of
# the filter (20,000 crashed every program), and a FIFO no process reads held a run up for good.
mkfifo "$scratch/fifo"
long_filter=$(letters 20000 x)
benchmarks=()
if [ -d "$benchmark_list" ]; then
    for listed in "$benchmark_list"/*; do benchmarks+=("$(cat "$listed")"); done
fi
echo "${#benchmarks[@]} benchmark programs"
for program in "${benchmarks[@]}"; do
    b="$(basename "$program"):"
    expect 2 "$b error: unrecognized command-line flag: --bogus" -- "$program" --bogus
    expect 2 "$b error: unrecognized command-line flag: stray" -- "$program" stray
    expect 2 "$b --benchmark_repetitions takes a whole number from 1 to 1000, not \"-1\"" \
        -- "$program" --benchmark_repetitions=-1
    expect 2 "$b --benchmark_format takes console, json or csv, not \"bogus\"" -- "$program" --benchmark_format=bogus
    expect 2 "$b --benchmark_out_format takes console, json or csv, not \"bogus\"" \
        -- "$program" --benchmark_out_format=bogus
    expect 2 "$b --benchmark_filter takes a regular expression, not \"[\"" -- "$program" "--benchmark_filter=["
    expect 2 "$b --benchmark_filter=none-such selects none of the program's benchmarks" \
        -- "$program" --benchmark_filter=none-such
    t="takes a regular expression of at most 4096 characters, not one of 20000 characters"
    expect 2 "$b --benchmark_filter $t" -- "$program" "--benchmark_filter=$long_filter"
    expect 2 "$b BENCHMARK_FILTER $t" BENCHMARK_FILTER="$long_filter" -- "$program"
    expect 2 "$b --benchmark_out names a FIFO that no process reads" -- "$program" --benchmark_out=fifo
    expect 2 "$b BENCHMARK_REPETITIONS takes a whole number from 1 to 1000, not \"0\"" \
        BENCHMARK_REPETITIONS=0 -- "$program"
    expect 1 "$b --benchmark_out cannot write none/out.json: No such file or directory" \
        -- "$program" --benchmark_out=none/out.json
    expect 1 "$b --benchmark_out cannot write folder: Is a directory" -- "$program" --benchmark_out=folder
    expect 0 "" -- "$program" --benchmark_list_tests=true
done

# Every value of Google Benchmark's grammar, read by the one reader both main()s share.
if [ -f "$benchmark_list/zq_state_bench" ]; then
    state_bench=$(cat "$benchmark_list/zq_state_bench")
    b="zq_state_bench:"
    # What Google Benchmark cannot read, it refuses itself.
    expect 2 "The value of flag --benchmark_repetitions is expected to be a 32-bit integer" \
        -- "$state_bench" --benchmark_repetitions=abc
    expect 2 "The value of flag --benchmark_min_time is expected to be a double" \
        -- "$state_bench" --benchmark_min_time=2s
    expect 2 "$b --benchmark_repetitions takes a whole number from 1 to 1000, not \"2147483647\"" \
        -- "$state_bench" --benchmark_repetitions=2147483647
    expect 2 "$b --benchmark_min_time takes a number of seconds, 0 or more, not \"inf\"" \
        -- "$state_bench" --benchmark_min_time=inf
    expect 2 "$b --benchmark_min_warmup_time takes a number of seconds, 0 or more, not \"-1\"" \
        -- "$state_bench" --benchmark_min_warmup_time=-1
    expect 2 "$b --benchmark_time_unit takes ns, us, ms or s, not \"xs\"" -- "$state_bench" --benchmark_time_unit=xs
    expect 2 "$b --benchmark_color takes auto, true or false, not \"\"" -- "$state_bench" --benchmark_color=
    expect 2 "$b error: unrecognized command-line flag: --benchmark_context=a=b," \
        -- "$state_bench" --benchmark_context=a=b,
    expect 2 "$b --benchmark_perf_counters takes no counter, as this Google Benchmark is built without" \
        -- "$state_bench" --benchmark_perf_counters=CYCLES
    expect 2 "The value of flag --v is expected to be a 32-bit integer" -- "$state_bench" --v=x
    expect 2 "$b error: unrecognized command-line flag: --benchmark_filter" -- "$state_bench" --benchmark_filter
    expect 2 "$b error: unrecognized command-line flag: --benchmark_v=2" -- "$state_bench" --benchmark_v=2
    expect 2 "$b error: unrecognized command-line flag: -h" -- "$state_bench" -h
    expect 2 "$b BENCHMARK_FORMAT takes console, json or csv, not \"bogus\"" BENCHMARK_FORMAT=bogus -- "$state_bench"
    expect 2 "$b BENCHMARK_FILTER=none-such selects none" BENCHMARK_FILTER=none-such -- "$state_bench"
    # What Google Benchmark takes is taken.
    expect 0 "" BENCHMARK_REPETITIONS=abc -- "$state_bench" --benchmark_list_tests --benchmark_repetitions=+3 \
        --benchmark_min_time= --benchmark_color=no --benchmark_context=a=b,c= --benchmark_time_unit= --v=-1 \
        --benchmark_filter=-none-such --benchmark_counters_tabular --benchmark_out_format=csv --benchmark_out=list.csv
fi

# Results that could not be written whole, by either main(): status 1 after the run.
for listed in "$benchmark_list"/zq_state_bench "$benchmark_list"/zq_midi_bench; do
    [ -f "$listed" ] || continue
    program=$(cat "$listed")
    b="$(basename "$program"):"
    # Its first benchmark alone, its name read as a regular expression that matches only it.
    one="^$("$program" --benchmark_list_tests=true | head -n 1 | sed 's/[][\\.^$*+?(){}|]/\\&/g')\$"
    expect 1 "$b the results could not be written whole to /dev/full (--benchmark_out)." \
        -- "$program" --benchmark_filter="$one" --benchmark_min_time=0 --benchmark_out=/dev/full
    expect 1 "$b the results could not be written whole to the standard output." \
        -- bash -c '"$0" "$@" > /dev/full' "$program" --benchmark_filter="$one" --benchmark_min_time=0
    expect 0 "" -- "$program" --benchmark_filter="$one" --benchmark_min_time=0 --benchmark_out=results.json
    # A FIFO that is read gets the results whole, and nothing before them. The program refuses a
    # FIFO that no process reads, so it starts once the reader waits in its open of the FIFO (the
    # kernel counts it as a reader from then on), not while that reader is still starting.
    expect 0 "" -- bash -c 'cat fifo > from-fifo.json & reader=$!
        for _ in $(seq 1000); do
            [ "$(cat /proc/$reader/wchan 2> /dev/null)" = wait_for_partner ] && break
            sleep 0.01
        done
        "$0" "$@" || exit; wait
        [ "$(head -c 1 from-fifo.json)" = "{" ] && grep -q "\"benchmarks\"" from-fifo.json' \
        "$program" --benchmark_filter="$one" --benchmark_min_time=0 --benchmark_out=fifo
done

# Google Benchmark ends a run by exit() (a results file it cannot open once the run is set up):
# what the set-up made is let go first, while everything it uses is there.
[ -z "$exit_amid_run" ] || expect 3 "let go while the static objects it uses were there" -- "$exit_amid_run"

[ "$failures" -eq 0 ] || { echo "$failures of $count failed"; exit 1; }
echo "$count passed, 0 failed"
