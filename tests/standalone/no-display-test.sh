#!/usr/bin/env bash
# The Standalone program started where no display can be opened (DISPLAY not set, or naming a
# display nothing serves) says so in a sentence on its error output and ends with status 1,
# without a crash and before it writes anything of its own.
# Usage: no-display-test.sh <Standalone executable>
set -u
program=$1

# A display number that no X server serves here: neither its socket nor its lock file exists.
unused=7743
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do
    unused=$((unused + 1))
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failures=0
check() { # check <what> <expected words> <env arguments...>
    local what=$1 words=$2
    shift 2
    local output status
    output=$(env "$@" HOME="$home" timeout 60 "$program" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 1 ]; then
        echo "FAIL $what: exit status $status, expected 1"
        failures=$((failures + 1))
    elif [[ "$output" != *"$words"* ]]; then
        echo "FAIL $what: the program said \"$output\""
        failures=$((failures + 1))
    elif [ -n "$(ls -A "$home")" ]; then
        echo "FAIL $what: it wrote into HOME before it ended"
        failures=$((failures + 1))
    else
        echo "ok $what: status 1, \"$output\""
    fi
}

if [ -e /tmp/.X11-unix/X0 ] || [ -e /tmp/.X0-lock ]; then
    echo "skipped DISPLAY not set: a server serves :0, which the program opens then"
else
    check "DISPLAY not set" "needs a graphical display: DISPLAY is not set, and no display could be opened at :0.0." \
        -u DISPLAY
fi
check "DISPLAY names no server" "needs a graphical display, and the display :$unused (DISPLAY) could not be opened." \
    DISPLAY=":$unused"
exit "$failures"
