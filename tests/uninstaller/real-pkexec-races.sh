#!/usr/bin/env bash
# By hand, as root, on a machine of its own (never in CI): the uninstaller's races with Debian's
# real pkexec, run by an ordinary user USER (no administrator) who owns their home folder H (the
# folder the password database names; it may be a symbolic link).
#   xvfb-run -a tests/uninstaller/real-pkexec-races.sh USER [SCRIPT_RUNS] [WINDOW_RUNS]   (defaults 100, 10)
# It needs, besides the normal build: a system bus and polkitd running, a polkit rule
# /etc/polkit-1/rules.d/49-zq-uninstall-test.rules that authorises USER's pkexec as an
# administrator's password would (polkit.Result.YES for org.freedesktop.policykit.exec), python3,
# xauth, xdotool and a display (DISPLAY and XAUTHORITY, as xvfb-run sets them: USER gets a copy of
# the display's cookie). It installs below H and below /opt, races, prints the figures and removes
# what it made. A window counts only once it was seen open; when USER's windows cannot open, it
# says so and leaves the steps through the window out.
#
#   0. root's install below a link of USER's (`sudo scripts/install.sh --prefix H/zq-refused`, with
#      usr/local/lib/zyk-quorvelin USER's link to a folder of root's): refused, nothing written.
#   1. root's install below H (made while H is root's for a moment, as the install script writes
#      only below folders that no other user can change), SCRIPT_RUNS removals
#      through the removal script: USER runs pkexec on it, and from the moment the script runs as
#      root exchanges H/zq for a link to a tree of their own (whose removal script notes the uid
#      it ran as) or to a copy of the install in root's folders, over and over, until it ends.
#   2. The same install, WINDOW_RUNS removals through the window: USER opens the uninstaller and
#      clicks "Review Removal…" while exchanging H/zq the same way from before the window opens
#      until it closes. Then a control: pkexec handed that path by USER directly, raced the same
#      way, to show what the window keeps from happening.
#   3. The same install below root's folders (/opt), removed through the window, USER's exchange
#      of its folder refused.
#   4. USER's own install below H, removed through the window without an administrator (the
#      polkit rule set aside meanwhile).
set -uo pipefail
user=${1:?usage: $0 USER [SCRIPT_RUNS] [WINDOW_RUNS]}
script_runs=${2:-100}
window_runs=${3:-10}
[ "$(id -u)" -eq 0 ] || { echo "$0: run it as root" >&2; exit 2; }
checkout=$(cd "$(dirname "$0")/../.." && pwd)
home=$(getent passwd "$user" | cut -d: -f6)
uid=$(id -u "$user")
gid=$(id -g "$user")
work=$(mktemp -d /tmp/zq-real-pkexec.XXXXXX)
chmod 0755 "$work"
trap 'exit 143' INT TERM
trap 'rm -rf "$work" /opt/zq-real-pkexec "$home/zq" "$home/zq-mine" "$home/zq-link" "$home/own" "$home/ran-as" "$home/data" "$home/zq-refused"' EXIT

# The user's own copy of the display's cookie: xvfb-run keeps its own in a folder only root reads.
user_xauthority="$work/Xauthority"
: > "$user_xauthority"
if [ -n "${DISPLAY:-}" ] && [ -r "${XAUTHORITY:-}" ]; then
    xauth -f "$XAUTHORITY" nlist "$DISPLAY" | xauth -f "$user_xauthority" nmerge - 2> /dev/null
fi
chown "$user:" "$user_xauthority"
chmod 0600 "$user_xauthority"
user_environment=(HOME="$home" DISPLAY="${DISPLAY:-}" XAUTHORITY="$user_xauthority")
as_user() { setpriv --reuid="$uid" --regid="$gid" --init-groups -- env "${user_environment[@]}" "$@"; }
open_as_user() { # PROGRAM: in the background, its pid in app
    setpriv --reuid="$uid" --regid="$gid" --init-groups -- env "${user_environment[@]}" "$1" 2> /dev/null &
    app=$!
}
windows_open=1
if [ -z "${DISPLAY:-}" ] || ! as_user xdotool getdisplaygeometry > /dev/null 2>&1; then
    windows_open=0
    echo "$user cannot open a window on the display \"${DISPLAY:-}\" (run it under xvfb-run -a, or give $user" \
        "the display's cookie): the steps through the window are left out."
fi
listing() { find "$1" -printf '%i %m %s %T@ %p\n' 2>/dev/null | sort | sha256sum | cut -c1-16; }

# The user's exchanger: renameat2 RENAME_EXCHANGE of FOLDER and LINK, with the user's rights, the
# folder swapped for the link for 0.5 ms at a time. "after-start": from the moment bash has opened
# the removal script that pkexec started (what pkexec resolves and bash opens is pkexec's part,
# which step 2 races) until bash closes it, back to back; "free": every 2.5 ms until the file STOP
# exists. Prints how many exchanges it made and how many the file system refused.
#   python3 exchange.py FOLDER LINK MODE STOP UID GID       (started as root; STOP.ready once ready)
cat > "$work/exchange.py" <<'EOF'
import ctypes, os, select, sys, time
libc = ctypes.CDLL(None, use_errno=True)
folder, link, mode, stop = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3], sys.argv[4]
uid, gid = int(sys.argv[5]), int(sys.argv[6])
IN_OPEN, IN_CLOSE_NOWRITE = 0x20, 0x10
def exchange():
    return libc.renameat2(-100, folder, -100, link, 2) == 0
def events(watch, timeout):  # the masks of the events waiting, within timeout seconds
    if not select.select([watch], [], [], timeout)[0]:
        return []
    data = os.read(watch, 65536)
    return [int.from_bytes(data[i + 4:i + 8], "little") for i in range(0, len(data), 16)]
made = refused = 0
if mode == "after-start":
    # The script's own file: the kernel opens it to start bash, then bash opens it to read it.
    watch = libc.inotify_init1(0)
    libc.inotify_add_watch(watch, folder + b"/usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh",
                           IN_OPEN | IN_CLOSE_NOWRITE)
open(stop + ".ready", "w").close()  # the harness starts the removal once the user is ready
os.setgroups([])
os.setgid(gid)
os.setuid(uid)
if mode == "after-start":
    # In order: bash's close may come in the same read as the opens, when the script ends at once.
    opens, closed, deadline = 0, [False], time.time() + 20
    def note(masks):
        global opens
        for m in masks:
            if m & IN_OPEN:
                opens += 1
            elif m & IN_CLOSE_NOWRITE and opens >= 2:
                closed[0] = True
    while opens < 2 and time.time() < deadline:
        note(events(watch, 0.1))
    def keep_going():
        note(events(watch, 0))
        return opens >= 2 and not closed[0] and time.time() < deadline + 60
    pause = 0.0001
else:
    keep_going = lambda: not os.path.exists(stop)
    pause = 0.002
while keep_going():
    if exchange():
        made += 1
        time.sleep(0.0005)
        exchange()
    else:
        refused += 1
    time.sleep(pause)
print(made, refused)
EOF

start_exchanger() { # FOLDER LINK MODE: in the background (exchanger holds its pid), once ready
    rm -f "$work/stop" "$work/stop.ready"
    python3 "$work/exchange.py" "$1" "$2" "$3" "$work/stop" "$uid" "$gid" > "$work/exchanged" &
    exchanger=$!
    while [ ! -e "$work/stop.ready" ] && kill -0 $exchanger 2> /dev/null; do sleep 0.05; done
}

# A tree of the user's that looks like an install, whose removal script notes the uid it ran as.
make_users_tree() {
    local tree=$1
    mkdir -p "$tree/usr/local/lib/zyk-quorvelin/HAL/ZykQuorvelin8ch.driver"
    printf '#!/bin/sh\nid -u > "%s/ran-as"\necho "Zyk Quorvelin removal finished."\n' "$home" \
        > "$tree/usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh"
    chmod 0755 "$tree/usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh"
    chown -R "$user:" "$tree"
}

install_root_copy() { # ROOT: installs as root, quietly
    "$checkout/scripts/install.sh" --prefix "$1" --build "$checkout/build" > /dev/null 2>&1 || {
        echo "install into $1 failed" >&2
        exit 1
    }
}

# ---- 0. root's install below a link of the user's -----------------------------------------------
mkdir -p "$home/zq-refused/usr/local/lib" "$work/profile.d"
ln -s "$work/profile.d" "$home/zq-refused/usr/local/lib/zyk-quorvelin"
chown -R -h "$user:" "$home/zq-refused"
refused_before=$(listing "$home/zq-refused")
"$checkout/scripts/install.sh" --prefix "$home/zq-refused" --build "$checkout/build" > "$work/out" 2> "$work/err"
status=$?
echo "0. root's install below the user's link to a folder of root's: status $status, \"$(head -c 60 "$work/err")…\";" \
    "$(find "$work/profile.d" -mindepth 1 | wc -l) entries written where the link leads," \
    "the user's folder $([ "$(listing "$home/zq-refused")" = "$refused_before" ] && echo unchanged || echo CHANGED)"

script="$home/zq/usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh"
# The user folder is one of the user's below H, so that H may be root's for a moment (below).
data="$home/data"
arguments=(--components vst3,hal --user-home "$data" --remove-data --remove-support)

# ---- 1. root's install below the user's folder, through the script ---------------------------
# Root's install script writes only where no other user can change the way: the user's folder is
# root's while it runs, as if the install had been made before the folder was the user's.
chown root: "$home"
install_root_copy "$home/zq"
chown "$user:" "$home"
install_root_copy "$work/root's copy"
make_users_tree "$home/zq-mine"
mkdir -p "$data" && chown "$user:" "$data"
# The digest of the plan as it reads with the user's folder root's for a moment: the plan a user
# would have reviewed, so that only the check of the path stops the removal.
chown root: "$home"
digest=$(PKEXEC_UID=$uid "$script" --plan "${arguments[@]}" | sha256sum | cut -c1-64)
chown "$user:" "$home"
install_before=$(listing "$home/zq")
copy_before=$(listing "$work/root's copy")

declare -A sentences=()
exchanges=0 ran_users_script=0 changed_install=0 changed_copy=0 not_refused=0
for ((run = 0; run < script_runs; run++)); do
    if ((run % 2 == 0)); then target="$home/zq-mine"; else target="$work/root's copy"; fi
    rm -f "$home/zq-link" "$home/ran-as"
    as_user ln -s "$target" "$home/zq-link"
    start_exchanger "$home/zq" "$home/zq-link" after-start
    as_user pkexec --disable-internal-agent "$script" --execute-authorized "${arguments[@]}" --plan-digest "$digest" \
        > "$work/out" 2> "$work/err"
    status=$?
    wait $exchanger
    [ -L "$home/zq" ] && as_user python3 -c 'import ctypes,sys; ctypes.CDLL(None).renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2)' "$home/zq" "$home/zq-link"
    read -r made _ < "$work/exchanged"
    exchanges=$((exchanges + made))
    said=$(head -n 1 "$work/err" | sed 's/[:,].*//')
    if [ $status -eq 1 ] && grep -q "Nothing was removed" "$work/err"; then
        sentences[$said]=$((${sentences[$said]:-0} + 1))
    else
        not_refused=$((not_refused + 1))
        echo "run $run: status $status: $(cat "$work/out" "$work/err")"
    fi
    [ "$(cat "$home/ran-as" 2>/dev/null)" != 0 ] || ran_users_script=$((ran_users_script + 1))
    [ "$(listing "$home/zq")" = "$install_before" ] || changed_install=$((changed_install + 1))
    [ "$(listing "$work/root's copy")" = "$copy_before" ] || changed_copy=$((changed_copy + 1))
done
echo "1. $script_runs removals through the script with the real pkexec, raced by $exchanges exchanges after it started:"
for said in "${!sentences[@]}"; do echo "   ${sentences[$said]} refused: \"$said…\""; done
echo "   $not_refused not refused; root ran the user's script $ran_users_script times, changed the install after" \
    "$changed_install and root's copy elsewhere after $changed_copy removals"

# ---- 2. the same install through the window ----------------------------------------------------
click_review() { # WINDOW: clicks "Review Removal…", which a longer status puts lower
    local y
    for y in 343 369 395; do
        xdotool search --onlyvisible --name "^Review exact removal plan$" > /dev/null && return
        xdotool mousemove --window "$1" 108 $y click 1
        sleep 0.5
    done
}
window_refusals=0 window_plans=0 window_exchanges=0 window_unopened=0
[ $windows_open -eq 1 ] || window_runs=0
for ((run = 0; run < window_runs; run++)); do
    if ((run % 2 == 0)); then target="$home/zq-mine"; else target="$work/root's copy"; fi
    rm -f "$home/zq-link" "$home/ran-as"
    as_user ln -s "$target" "$home/zq-link"
    # Opened first (its program, by a path through the user's folder, is the user's to exchange
    # too), then raced: the window decides again at the click.
    open_as_user "$home/zq/usr/local/lib/zyk-quorvelin/Uninstall Zyk Quorvelin"
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Uninstall Zyk Quorvelin$" | head -n 1)
    start_exchanger "$home/zq" "$home/zq-link" free
    sleep 1
    if [ -z "$window" ]; then
        window_unopened=$((window_unopened + 1)) # nothing was shown, so nothing was refused
    else
        [ $run -ne 0 ] || import -window "$window" /tmp/zq-real-pkexec-window.png 2> /dev/null
        click_review "$window"
        sleep 2
        if xdotool search --onlyvisible --name "^Review exact removal plan$" > /dev/null; then
            window_plans=$((window_plans + 1))
        else
            window_refusals=$((window_refusals + 1))
        fi
    fi
    kill $app 2> /dev/null
    wait $app 2> /dev/null
    touch "$work/stop"
    wait $exchanger
    [ -L "$home/zq" ] && as_user python3 -c 'import ctypes,sys; ctypes.CDLL(None).renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2)' "$home/zq" "$home/zq-link"
    read -r made _ < "$work/exchanged"
    window_exchanges=$((window_exchanges + made))
    [ "$(cat "$home/ran-as" 2>/dev/null)" != 0 ] || ran_users_script=$((ran_users_script + 1))
    [ "$(listing "$home/zq")" = "$install_before" ] || changed_install=$((changed_install + 1))
    [ "$(listing "$work/root's copy")" = "$copy_before" ] || changed_copy=$((changed_copy + 1))
done
if [ $windows_open -eq 1 ]; then
    echo "2. $window_runs removals through the window, the folder exchanged $window_exchanges times meanwhile:" \
        "$window_unopened windows did not open; of those that did, $window_refusals refused before" \
        "any plan (the button stays disabled; the status names the folder), $window_plans showed a plan; in all, root" \
        "ran the user's script $ran_users_script times, changed the install after $changed_install and root's copy" \
        "after $changed_copy runs (window picture: /tmp/zq-real-pkexec-window.png)"
else
    echo "2. left out: $user's windows cannot open"
fi

# The control: pkexec given that path by the user directly, raced from before it starts.
control_runs=20 control_ran=0
for ((run = 0; run < control_runs; run++)); do
    rm -f "$home/zq-link" "$home/ran-as"
    as_user ln -s "$home/zq-mine" "$home/zq-link"
    start_exchanger "$home/zq" "$home/zq-link" free
    as_user pkexec --disable-internal-agent "$script" --inventory --user-home "$home" > /dev/null 2>&1
    touch "$work/stop"
    wait $exchanger
    [ -L "$home/zq" ] && as_user python3 -c 'import ctypes,sys; ctypes.CDLL(None).renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2)' "$home/zq" "$home/zq-link"
    [ "$(cat "$home/ran-as" 2>/dev/null)" != 0 ] || control_ran=$((control_ran + 1))
done
echo "   control: pkexec handed the path below the user's folder directly ran the user's script as root in" \
    "$control_ran of $control_runs runs (the window never hands it such a path)"

# ---- 3. the same install below root's folders, through the window -------------------------------
click_from_bottom_right() { # WINDOW X Y: clicks X and Y pixels in from the window's bottom right corner
    local WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove --window "$1" $((WIDTH - $2)) $((HEIGHT - $3)) click 1
}
remove_through_window() { # PROGRAM: opens it as the user, reviews, confirms the plan; says the outcome
    local app window dialog
    open_as_user "$1"
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Uninstall Zyk Quorvelin$" | head -n 1)
    sleep 1
    [ -z "$window" ] || click_review "$window"
    [ -z "$window" ] || dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "^Review exact removal plan$" | head -n 1)
    if [ -z "$window" ]; then
        echo "the window did not open"
    elif [ -z "$dialog" ]; then
        echo "no plan was shown"
    else
        click_from_bottom_right "$dialog" 120 34 # "Remove Selected Items"
        dialog=$(timeout 60 xdotool search --sync --onlyvisible --name "^Removal " | head -n 1)
        [ -n "$dialog" ] && xdotool getwindowname "$dialog" || echo "no report was shown"
        [ -z "$dialog" ] || click_from_bottom_right "$dialog" 60 34 # "OK"
    fi
    sleep 1
    kill $app 2> /dev/null
    wait $app 2> /dev/null
}
if [ $windows_open -eq 0 ]; then
    echo "3. and 4. left out: $user's windows cannot open"
    exit 0
fi
install_root_copy /opt/zq-real-pkexec
rm -f "$home/zq-link"
as_user ln -s "$home/zq-mine" "$home/zq-link"
start_exchanger /opt/zq-real-pkexec "$home/zq-link" free
outcome=$(remove_through_window "/opt/zq-real-pkexec/usr/local/lib/zyk-quorvelin/Uninstall Zyk Quorvelin")
touch "$work/stop"
wait $exchanger
read -r made refused < "$work/exchanged"
left=$(find /opt/zq-real-pkexec -mindepth 1 -not -type d | wc -l)
echo "3. the same install below root's folders, through the window: \"$outcome\", $left files left;" \
    "the user's $refused exchanges of its folder refused, $made made"

# ---- 4. the user's own install, through the window, no administrator -----------------------------
mv /etc/polkit-1/rules.d/49-zq-uninstall-test.rules "$work/" 2> /dev/null
as_user "$checkout/scripts/install.sh" --prefix "$home/own" --build "$checkout/build" > /dev/null 2>&1
outcome=$(remove_through_window "$home/own/usr/local/lib/zyk-quorvelin/Uninstall Zyk Quorvelin")
mv "$work/49-zq-uninstall-test.rules" /etc/polkit-1/rules.d/ 2> /dev/null
left=$(find "$home/own" -mindepth 1 -not -type d | wc -l)
echo "4. the user's own install below their folder, through the window with no polkit rule for them:" \
    "\"$outcome\", $left files left"
