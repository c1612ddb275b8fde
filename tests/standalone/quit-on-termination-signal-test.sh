#!/usr/bin/env bash
# The Standalone program, started as a user starts it, ends through the application when it
# receives SIGTERM (a desktop logout, `kill`) or SIGINT (Ctrl-C): it exits with status 0 and
# JUCE's standalone state saving has written its settings file, plug-in state included.
# Usage: quit-on-termination-signal-test.sh <Standalone executable>
set -u
program=$1
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp -noreset" "$0" "$@"
fi

source "$(dirname "$0")/standalone-program.sh"

# JUCE's own SIGINT handler quits without saving: the test needs the program's handlers.
failures=0
for signal in TERM INT; do
    home=$(mktemp -d)
    if ! start_standalone; then
        echo "FAIL SIG$signal: the program never caught SIGTERM"
        cat "$home/program.log"
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        failures=$((failures + 1))
        rm -rf "$home"
        continue
    fi
    sleep 1 # let the window finish opening, as a user's program has
    kill -s "$signal" "$pid"
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL SIG$signal: still running 30 s after the signal"
        kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
    settings=$(find "$home" -name '*.settings' -print -quit)
    if [ "$status" -ne 0 ]; then
        echo "FAIL SIG$signal: exit status $status, expected 0"
        failures=$((failures + 1))
    elif [ -z "$settings" ] || ! grep -q 'filterState' "$settings"; then
        echo "FAIL SIG$signal: no settings file with the plug-in state under HOME"
        find "$home" -type f
        failures=$((failures + 1))
    else
        echo "ok SIG$signal: status 0, ${settings#"$home"/} written"
    fi
    rm -rf "$home"
done
exit "$failures"
