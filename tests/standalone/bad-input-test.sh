#!/usr/bin/env bash
# The Standalone program answers its command line and the display it is given before JUCE
# starts: --help and -h print its usage (status 0), any other argument is refused with a line
# that names it (status 2), and where no display can be opened, or the display offers no visual
# of 16, 24 or 32 bits that JUCE draws with, it says so and ends with status 1. Never a crash, a
# program left running without a window, or silence; and in every row it writes nothing of its
# own (HOME stays empty).
# Usage: bad-input-test.sh <Standalone executable>
set -u
program=$1
scratch=$(mktemp -d)
home=$scratch/home
mkdir "$home"
servers=()
trap 'kill -KILL "${pid:-}" 2>/dev/null; for server in "${servers[@]}"; do kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; done; rm -rf "$scratch"' EXIT

# A display number that no X server serves here: neither its socket nor its lock file exists.
unused_display() {
    local number=${1:-7743}
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
        number=$((number + 1))
    done
    echo "$number"
}

# start_server DEPTH: an X server whose one screen has DEPTH bits per pixel; sets $display.
start_server() {
    display=$(unused_display 7800)
    Xvfb ":$display" -screen 0 "1024x768x$1" -nolisten tcp > "$scratch/xvfb-$display.log" 2>&1 &
    servers+=("$!")
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$display" ] && return 0
        sleep 0.1
    done
    echo "FAIL: Xvfb with a screen of depth $1 did not start"
    exit 1
}

failures=0
count=0
# expect WHAT STATUS "WORDS" DISPLAY [ARGUMENT...]: runs the program on DISPLAY (none when empty)
# with the arguments and checks its status, that WORDS are in its first line (on standard output
# for status 0, on the error stream otherwise) and that HOME stayed empty.
expect() {
    local what=$1 status=$2 words=$3 display=$4 actual=0 said
    shift 4
    count=$((count + 1))
    (if [ -n "$display" ]; then export DISPLAY=$display; else unset DISPLAY; fi
        HOME="$home" exec timeout 60 "$program" "$@") > "$scratch/out" 2> "$scratch/err" < /dev/null || actual=$?
    if [ "$status" = 0 ]; then said=$(head -n 1 "$scratch/out"); else said=$(grep -v '^ALSA lib' "$scratch/err" | head -n 1); fi
    if [ "$actual" != "$status" ]; then
        echo "FAIL $what: status $actual, not $status ($said)"
        failures=$((failures + 1))
    elif [[ "$said" != *"$words"* ]]; then
        echo "FAIL $what: said \"$said\", not \"$words\""
        failures=$((failures + 1))
    elif [ -n "$(ls -A "$home")" ]; then
        echo "FAIL $what: it wrote into HOME: $(ls -A "$home" | head -n 3 | tr '\n' ' ')"
        failures=$((failures + 1))
        rm -rf "${home:?}"/* "$home"/.[!.]*
    else
        echo "ok $what: status $status, \"$said\""
    fi
}
name=$(basename "$program")

# The command line, read before any display is opened (DISPLAY names none here).
nowhere=":$(unused_display)"
expect "--help" 0 "Usage: $name [-h | --help]" "$nowhere" --help
expect "-h" 0 "Usage: $name [-h | --help]" "$nowhere" -h
expect "an unknown option" 2 "$name: unknown option --bogus" "$nowhere" --bogus
expect "an unknown option before --help" 2 "$name: unknown option --verbose" "$nowhere" --verbose --help
expect "a file name" 2 "$name: unexpected argument session.xml (the program takes none)" "$nowhere" session.xml
expect "an empty argument" 2 "$name: unexpected argument  (the program takes none)" "$nowhere" ""

# The display.
if [ -e /tmp/.X11-unix/X0 ] || [ -e /tmp/.X0-lock ]; then
    echo "skipped DISPLAY not set: a server serves :0, which the program opens then"
else
    expect "DISPLAY not set" 1 \
        "needs a graphical display: DISPLAY is not set, and no display could be opened at :0.0." ""
fi
expect "DISPLAY names no server" 1 "needs a graphical display, and the display $nowhere (DISPLAY) could not be opened." \
    "$nowhere"
start_server 8
expect "a display of 8 bits per pixel" 1 \
    "needs a display of 16, 24 or 32 bits per pixel, and the display :$display (DISPLAY) offers none (its screen is 8 bits deep)." \
    ":$display"

# The display with the fewest bits it takes: the program starts there and quits as usual.
start_server 16
source "$(dirname "$0")/standalone-program.sh"
count=$((count + 1))
if ! DISPLAY=":$display" start_standalone; then
    echo "FAIL a display of 16 bits per pixel: the program did not start ($(head -n 1 "$home/program.log"))"
    failures=$((failures + 1))
else
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL a display of 16 bits per pixel: status $status after SIGTERM, not 0"
        failures=$((failures + 1))
    else
        echo "ok a display of 16 bits per pixel: it started, and quit with status 0"
    fi
fi

[ "$failures" -eq 0 ] || { echo "$failures of $count failed"; exit 1; }
echo "$count passed, 0 failed"
