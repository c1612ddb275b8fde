#!/usr/bin/env bash
# By hand, as root, on a machine of its own (never in CI): the uninstaller's races with Debian's
# real pkexec, run by an ordinary user USER (no administrator) who owns their home folder H.
#   tests/uninstaller/real-pkexec-races.sh USER [SCRIPT_RUNS] [WINDOW_RUNS]     (defaults 100, 10)
# It needs, besides the normal build: a system bus and polkitd running, a polkit rule that
# authorises USER's pkexec as an administrator's password would (polkit.Result.YES for
# org.freedesktop.policykit.exec), python3, xdotool and a display (DISPLAY, e.g. under xvfb-run).
# It installs below H and below /opt, races, prints the figures and removes what it made.
#
#   1. root's install below H (`sudo scripts/install.sh --prefix H/zq`), SCRIPT_RUNS removals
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
trap 'rm -rf "$work" /opt/zq-real-pkexec "$home/zq" "$home/zq-mine" "$home/zq-link" "$home/own" "$home/ran-as"' EXIT

as_user() { setpriv --reuid="$uid" --regid="$gid" --init-groups -- env HOME="$home" DISPLAY="${DISPLAY:-}" "$@"; }
listing() { find "$1" -printf '%i %m %s %T@ %p\n' 2>/dev/null | sort | sha256sum | cut -c1-16; }

# The user's exchanger: renameat2 RENAME_EXCHANGE of FOLDER and LINK, with the user's rights, the
# folder swapped for the link for 0.5 ms in every 2.5 ms. "after-start": once the removal script
# runs as root and bash has opened it (what pkexec resolves and bash opens is pkexec's part, which
# step 2 races), until it ends; "free": until the file STOP exists. Prints how many exchanges it
# made and how many the file system refused.
#   python3 exchange.py FOLDER LINK MODE STOP UID GID       (started as root)
cat > "$work/exchange.py" <<'EOF'
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
folder, link, mode, stop = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3], sys.argv[4]
uid, gid = int(sys.argv[5]), int(sys.argv[6])
def become_the_user():
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
def exchange():
    return libc.renameat2(-100, folder, -100, link, 2) == 0
def scripts_bash():  # the removal script's bash, run as root: its process ids
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read().split(b"\0")
                if words[0].endswith(b"bash") and b"--execute-authorized" in words and \
                        any(w.endswith(b"uninstall_zyk_quorvelin_plugins.sh") for w in words):
                    yield pid
            except OSError:
                pass
def reading_the_script():  # bash holds the script open (on descriptor 255) once it reads it
    for pid in scripts_bash():
        try:
            if os.readlink("/proc/%s/fd/255" % pid).endswith("uninstall_zyk_quorvelin_plugins.sh"):
                return True
        except OSError:
            pass
    return False
made = refused = 0
if mode == "after-start":
    # Watched as root (only root may look at root's descriptors), raced as the user.
    deadline = time.time() + 20
    while not reading_the_script() and time.time() < deadline and not os.path.exists(stop):
        pass
    become_the_user()
    keep_going = lambda: any(True for _ in scripts_bash())
else:
    become_the_user()
    keep_going = lambda: not os.path.exists(stop)
while keep_going():
    if exchange():
        made += 1
        time.sleep(0.0005)
        exchange()
    else:
        refused += 1
    time.sleep(0.002)
print(made, refused)
EOF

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

script="$home/zq/usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh"
arguments=(--components vst3,hal --user-home "$home" --remove-data --remove-support)

# ---- 1. root's install below the user's folder, through the script ---------------------------
install_root_copy "$home/zq"
install_root_copy "$work/root's copy"
make_users_tree "$home/zq-mine"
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
    python3 "$work/exchange.py" "$home/zq" "$home/zq-link" after-start "$work/stop" "$uid" "$gid" > "$work/exchanged" &
    exchanger=$!
    sleep 0.2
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
click_review() { # WINDOW: clicks "Review Removal…"
    xdotool mousemove --window "$1" 108 343 click 1
}
window_refusals=0 window_plans=0
for ((run = 0; run < window_runs; run++)); do
    if ((run % 2 == 0)); then target="$home/zq-mine"; else target="$work/root's copy"; fi
    rm -f "$home/zq-link" "$home/ran-as" "$work/stop"
    as_user ln -s "$target" "$home/zq-link"
    python3 "$work/exchange.py" "$home/zq" "$home/zq-link" free "$work/stop" "$uid" "$gid" > "$work/exchanged" &
    exchanger=$!
    as_user "$home/zq/usr/local/lib/zyk-quorvelin/Uninstall Zyk Quorvelin" 2> /dev/null &
    app=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Uninstall Zyk Quorvelin$" | head -n 1)
    sleep 1
    [ $run -ne 0 ] || import -window "$window" "$work/../zq-real-pkexec-window.png" 2> /dev/null
    click_review "$window"
    sleep 2
    if xdotool search --onlyvisible --name "^Review exact removal plan$" > /dev/null; then
        window_plans=$((window_plans + 1))
    else
        window_refusals=$((window_refusals + 1))
    fi
    kill $app 2> /dev/null
    wait $app 2> /dev/null
    touch "$work/stop"
    wait $exchanger
    [ -L "$home/zq" ] && as_user python3 -c 'import ctypes,sys; ctypes.CDLL(None).renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2)' "$home/zq" "$home/zq-link"
    read -r made _ < "$work/exchanged"
    exchanges=$((exchanges + made))
    [ "$(cat "$home/ran-as" 2>/dev/null)" != 0 ] || ran_users_script=$((ran_users_script + 1))
    [ "$(listing "$home/zq")" = "$install_before" ] || changed_install=$((changed_install + 1))
    [ "$(listing "$work/root's copy")" = "$copy_before" ] || changed_copy=$((changed_copy + 1))
done
echo "2. $window_runs removals through the window, the folder exchanged all along: $window_refusals refused before" \
    "any plan (the button stays disabled; the status names the folder), $window_plans showed a plan; in all, root ran" \
    "the user's script $ran_users_script times, changed the install after $changed_install and root's copy after" \
    "$changed_copy runs (window picture: /tmp/zq-real-pkexec-window.png)"

# The control: pkexec given that path by the user directly, raced from before it starts.
control_runs=20 control_ran=0
for ((run = 0; run < control_runs; run++)); do
    rm -f "$home/zq-link" "$home/ran-as" "$work/stop"
    as_user ln -s "$home/zq-mine" "$home/zq-link"
    python3 "$work/exchange.py" "$home/zq" "$home/zq-link" free "$work/stop" "$uid" "$gid" > /dev/null &
    exchanger=$!
    as_user pkexec --disable-internal-agent "$script" --inventory --user-home "$home" > /dev/null 2>&1
    touch "$work/stop"
    wait $exchanger
    [ -L "$home/zq" ] && as_user python3 -c 'import ctypes,sys; ctypes.CDLL(None).renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2)' "$home/zq" "$home/zq-link"
    [ "$(cat "$home/ran-as" 2>/dev/null)" != 0 ] || control_ran=$((control_ran + 1))
done
echo "   control: pkexec handed the path below the user's folder directly ran the user's script as root in" \
    "$control_ran of $control_runs runs (the window never hands it such a path)"

# ---- 3. the same install below root's folders, through the window -------------------------------
remove_through_window() { # PROGRAM: opens it as the user, reviews, confirms the plan and the report
    as_user "$1" 2> /dev/null &
    local app=$! window dialog
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Uninstall Zyk Quorvelin$" | head -n 1)
    sleep 1
    click_review "$window"
    dialog=$(timeout 20 xdotool search --sync --onlyvisible --name "^Review exact removal plan$" | head -n 1)
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH - 120)) $((HEIGHT - 34)) click 1
    dialog=$(timeout 60 xdotool search --sync --onlyvisible --name "^Removal (complete|did not complete)$" | head -n 1)
    xdotool getwindowname "$dialog"
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH - 60)) $((HEIGHT - 34)) click 1
    sleep 1
    kill $app 2> /dev/null
    wait $app 2> /dev/null
}
install_root_copy /opt/zq-real-pkexec
rm -f "$work/stop" "$home/zq-link"
as_user ln -s "$home/zq-mine" "$home/zq-link"
python3 "$work/exchange.py" /opt/zq-real-pkexec "$home/zq-link" free "$work/stop" "$uid" "$gid" > "$work/exchanged" &
exchanger=$!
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
