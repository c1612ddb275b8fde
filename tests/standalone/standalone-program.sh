# Sourced by the Standalone program's tests: starts the program as a user starts it and waits
# until it is up. Expects $program (the executable) and $home (a HOME of its own).

# A signal's bit in /proc/<pid>/status SigCgt: set once the program catches it.
catches() {
    local mask
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && (( (16#$mask >> ($2 - 1)) & 1 ))
}

# Starts the program in the background (its output in $home/program.log) and sets $pid.
# JUCE catches SIGINT itself from the start; the program's own handlers are in place once
# SIGTERM is caught, since it installs that one last. Fails when that does not happen within a
# minute or the program ends first.
start_standalone() {
    HOME="$home" "$program" > "$home/program.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
        catches "$pid" 15 && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
