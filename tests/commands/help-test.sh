#!/usr/bin/env bash
# Every command a user runs answers --help and -h with its usage (status 0, on standard output)
# and an unknown option with a line that names it and the usage (status 2, on standard error),
# and does nothing else: the programs that would install, build or format are stand-ins here
# that note every call, and none may be called.
#   help-test.sh <source folder> <zq_headless_host> <zq_driver_server> [<the Standalone program>]
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/bin"
for program in apt-get sudo dpkg-query cmake ninja git clang-format-14 xvfb-run pkexec; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$program" "$scratch" > "$scratch/bin/$program"
    chmod +x "$scratch/bin/$program"
done
export PATH="$scratch/bin:$PATH"

# The command, and what its usage must name beside -h and --help.
commands=(
    "$source_dir/scripts/run.sh" "ZQ_JOBS"
    "$source_dir/scripts/test.sh" "ZQ_JOBS ZQ_PLUGINVAL_SOURCE ZQ_FUZZ_SECONDS"
    "$source_dir/scripts/install.sh" "--prefix --build"
    "$source_dir/scripts/install-dependencies.sh" ""
    "$source_dir/scripts/fuzz.sh" "SECONDS TARGET ZQ_FUZZ_BUILD ZQ_JOBS"
    "$source_dir/scripts/check-format.sh" "--fix ZQ_CLANG_FORMAT"
    "$2" "--plugin --in-process --configure --seconds --period --sub-blocks --wav --report"
    "$3" "CYCLES FRAMES"
)
# The Standalone answers before it opens a display: here it has none.
[ -z "${4:-}" ] || commands+=("$4" "")
export DISPLAY=:7743.0

failures=0
fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}

# run NAME COMMAND ARGUMENT: runs it with its status, output and error output in $scratch/NAME.*
run() {
    local status=0
    (cd "$scratch" && "$2" "$3") > "$scratch/$1.out" 2> "$scratch/$1.err" || status=$?
    echo "$status" > "$scratch/$1.status"
}

for ((i = 0; i < ${#commands[@]}; i += 2)); do
    command=${commands[i]}
    name=$(basename "$command")
    rm -f "$scratch/calls"
    run help "$command" --help
    run short "$command" -h
    run bogus "$command" --bogus

    [ "$(cat "$scratch/help.status")" = 0 ] || fail "$name --help: status $(cat "$scratch/help.status"), not 0"
    head -n 1 "$scratch/help.out" | grep -q "^Usage: " || fail "$name --help: no usage on standard output"
    [ ! -s "$scratch/help.err" ] || fail "$name --help: wrote to standard error: $(head -n 3 "$scratch/help.err")"
    for word in -h --help ${commands[i + 1]}; do
        grep -q -e "$word" "$scratch/help.out" || fail "$name --help: the usage does not name $word"
    done
    [ "$(cat "$scratch/short.status")" = 0 ] || fail "$name -h: status $(cat "$scratch/short.status"), not 0"
    cmp -s "$scratch/help.out" "$scratch/short.out" || fail "$name -h: not the usage that --help prints"

    [ "$(cat "$scratch/bogus.status")" = 2 ] || fail "$name --bogus: status $(cat "$scratch/bogus.status"), not 2"
    [ ! -s "$scratch/bogus.out" ] || fail "$name --bogus: wrote to standard output: $(head -n 3 "$scratch/bogus.out")"
    grep -q -e "--bogus" "$scratch/bogus.err" || fail "$name --bogus: no line names the unknown option"
    grep -q "^Usage: " "$scratch/bogus.err" || fail "$name --bogus: no usage on standard error"

    [ ! -s "$scratch/calls" ] || fail "$name: ran $(head -n 3 "$scratch/calls" | tr '\n' ';')..."
    echo "checked: $name"
done

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "Every command answers --help and -h, and refuses --bogus."
