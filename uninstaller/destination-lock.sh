# One install or removal at a time in each destination (ROOT/usr/local/lib). scripts/install.sh
# takes this lock before it examines anything there, and the removal script before it examines
# what it removes; each holds it until its last move, or until it has put back what it changed. A
# second run waits for it at most ZQ_INSTALL_LOCK_WAIT seconds (default 120), saying so, and then
# refuses with a sentence that names the run that holds it.
#
# A lock is a file that flock(1) locks, named after the destination's path (its SHA-256, so that
# nothing the path holds can split or steer the name), in a folder of the running user's that no
# one else may write or enter: root's in /run/zyk-quorvelin (/run being root's), so that no other
# user can plant, replace, open or hold a lock of root's; a user's in /tmp/zyk-quorvelin-UID. The
# run that holds a lock writes in it who it is, and removes it as it lets go; a run that is killed
# leaves it behind, free (the kernel lets go of a dead run's lock), for the next run to take.
# scripts/install.sh sources this file after folder-rule.sh, whose folder_risk it uses; the removal
# script gets this text in place of its marker line when it is built.

# read_lock_wait: how long a run waits for the lock, in lock_wait: ZQ_INSTALL_LOCK_WAIT, whole
# seconds from 0 to 3600 (default 120); or, for another value, the sentence that says so in
# lock_wait_problem, and status 1 (each script reports it as its usage errors).
read_lock_wait() {
    lock_wait=${ZQ_INSTALL_LOCK_WAIT-120}
    lock_wait_problem=""
    [[ ! "$lock_wait" =~ ^(0|[1-9][0-9]{0,3})$ ]] || ((lock_wait > 3600)) || return 0
    lock_wait_problem=$(printf 'ZQ_INSTALL_LOCK_WAIT takes a whole number of seconds from 0 to 3600, not %q' "$lock_wait")
    return 1
}

lock_fd=""
lock_file=""

# lock_folder_risk FOLDER UID: sets risk (with the place it names in risk_place) to why someone
# other than UID could change FOLDER, made when missing, or the way to it; empty when it is safe to
# keep locks in. The folders above may be sticky (as /tmp is); the one that holds FOLDER may not be
# written by others where root makes its folder (as /run is); a user's goes in a sticky folder,
# where someone else could have made it first, and is refused then.
lock_folder_risk() {
    local folder=$1 uid=$2 parent=${1%/*} place="" part parts owner mode makes
    IFS=/ read -r -a parts <<<"${folder#/}"
    for part in "" "${parts[@]}"; do
        place=${place%/}/$part
        makes=0
        if [ "$place" = "$folder" ]; then
            mkdir -m 0700 -- "$folder" 2>/dev/null || true
            makes=1
        elif [ "$place" = "${parent:-/}" ]; then
            [ "$uid" -ne 0 ] || makes=1
        fi
        risk_place=$place
        read -r owner mode < <(stat -c '%u %f' -- "$place" 2>/dev/null || echo "- 0")
        [ "$owner" != - ] || owner=""
        folder_risk "$owner" "$((16#$mode))" "$uid" $makes
        [ -z "$risk" ] || return 0
    done
    [ "$owner" = "$uid" ] || risk="belongs to $(user_named "$owner")"
}

# take_destination_lock DESTINATION WHO WAIT: takes the lock of DESTINATION for the run WHO ("the
# install of process N"), waiting at most WAIT seconds for a run that holds it; or sets
# lock_problem to a sentence and returns 1.
take_destination_lock() {
    local destination=$1 who=$2 wait=$3 uid folder key holder="" said=0 deadline status saved_umask fd
    uid=$(id -u)
    lock_problem=""
    folder=/tmp/zyk-quorvelin-$uid
    [ "$uid" -ne 0 ] || folder=/run/zyk-quorvelin
    lock_folder_risk "$folder" "$uid"
    if [ -n "$risk" ]; then
        lock_problem="The lock that keeps a second install or removal out of $destination cannot be kept safe: $risk_place $risk."
        return 1
    fi
    key=$(printf '%s' "$destination" | sha256sum)
    lock_file="$folder/${key%% *}.lock"
    deadline=$((SECONDS + wait))
    # The lock is this run's (lock_fd set) only once it is taken: a run stopped while it waits
    # lets go of nothing that another holds.
    while :; do
        saved_umask=$(umask)
        umask 077
        { exec {fd}>>"$lock_file"; } 2>/dev/null || fd=""
        umask "$saved_umask"
        if [ -z "$fd" ]; then
            lock_problem="The lock that keeps a second install or removal out of $destination cannot be made: $lock_file."
            return 1
        fi
        if ! flock -n "$fd"; then
            holder=$(head -n 1 -- "$lock_file" 2>/dev/null) || true
            if [ $said -eq 0 ] && [ "$wait" -gt 0 ]; then
                said=1
                echo "Waiting for ${holder:-another run} to finish changing $destination (at most $wait s)." >&2
            fi
            # In the background, so that a signal is acted on while it waits.
            status=0
            flock -w $((deadline > SECONDS ? deadline - SECONDS : 0)) "$fd" &
            wait $! || status=$?
            if [ $status -ne 0 ]; then
                exec {fd}>&-
                lock_problem="Another install or removal is changing $destination: ${holder:-another run} still held it after $wait s of waiting. Run this again once it has ended."
                return 1
            fi
        fi
        # Ours only while the name still names the file that was locked: the run before may have
        # removed it as it let go.
        [ "$(stat -L -c %d:%i -- "/dev/fd/$fd")" != "$(stat -c %d:%i -- "$lock_file" 2>/dev/null)" ] || break
        exec {fd}>&-
    done
    lock_fd=$fd
    printf '%s\n' "$who" >"$lock_file"
}

# release_destination_lock: removes the lock's file and lets go of it (nothing when none is held).
release_destination_lock() {
    [ -n "$lock_fd" ] || return 0
    rm -f -- "$lock_file"
    exec {lock_fd}>&-
    lock_fd=""
}
