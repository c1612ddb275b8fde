#!/bin/bash
# Lists, plans and performs the removal of Zyk Quorvelin from the install root this script
# lives in (<root>/usr/local/lib/zyk-quorvelin/). The uninstaller application calls it three
# times: --inventory, --plan and --execute-authorized (as root through pkexec for an install of
# root's, as the user for an install of their own). The application decides nothing about
# paths; everything this script may touch is named below.
#
#   --inventory --user-home HOME
#       prints {"auv2":…,"vst3":…,"hal":…,"support":…}, each "installed", "missing" or
#       "unexpected" (something of another kind, a symbolic link, or something in a folder that
#       others may change, where ours should be).
#   --plan --components KEYS --user-home HOME [--remove-data] [--remove-support]
#       prints the exact removal plan.
#   --execute-authorized (same arguments) --plan-digest SHA256
#       recomputes the plan, refuses unless its SHA-256 is the reviewed one, removes exactly
#       what it lists and prints a report.
#
# Components: "auv2" (never on Linux), "vst3" (the VST3 bundle and the Standalone build of the
# same plug-in with its scan worker), "hal" (the loopback driver bundle); the shared libraries
# that both use (the product's own files in lib/, and lib/ once empty) go with the last of them.
# Staging folders that an interrupted install left beside the items go too, whatever the selection.
# "--remove-support" removes the product's own caches below HOME (plug-in inventory cache, scan
# crash record), which hold no user data. "--remove-data" removes the user's saved data:
# presets, user-interface preferences and the Standalone's settings. Each folder that only the
# product makes (Standalone/, Helpers/, HAL/, lib/, the product's and its maker's folders below
# HOME) goes once it is empty, and the plan names it.
# When the removal leaves nothing else of the product installed, its last step removes the
# uninstaller, this script and the product folder (once empty): each by its installed path
# here, never one that an argument names. The install root is where this script's real path
# (every symbolic link resolved) lies.
#
# Who may change what is removed. The install belongs to the owner of this script: root, or the
# user who installed it below a folder of their own. A plan and a removal run only when no one
# but root and that owner can change any folder from the root folder down to this script (each
# folder belongs to one of them and no one else may write it, or it is sticky, as /tmp is, where
# no one else may rename what is theirs), and each item goes only from such a folder: no path
# the removal reaches can be exchanged while it runs. The removal runs as the install's owner
# only, and as root only by this script's real path, the one that was checked.
#
# Run as root (--execute-authorized through pkexec), it removes the system-wide components
# itself, and everything below HOME with the rights of the user who authorised the removal
# (PKEXEC_UID, which pkexec sets itself): a folder of theirs exchanged for a symbolic link at
# any moment then reaches only what they could remove anyway.
#
# One install or removal at a time: an execution takes the lock of the install's folder that
# scripts/install.sh takes (uninstaller/destination-lock.sh) before it examines what it removes,
# and refuses, naming the run that holds it, when that run outlasts its wait.
#
# Exit status: 0 done, 1 refused or failed (standard error says why), 2 bad arguments (whatever
# the machine holds: arguments are read before anything is looked at). Never 126 or 127, which
# pkexec uses for a dismissed or failed authorisation.
set -u
export LC_ALL=C
PATH=/usr/sbin:/usr/bin:/sbin:/bin
umask 022
trap 'status=$?; [ -z "${lock_fd-}" ] || release_destination_lock; if [ "$status" -eq 126 ] || [ "$status" -eq 127 ]; then exit 1; fi' EXIT

readonly product_subfolder="/usr/local/lib/zyk-quorvelin"

# One install or removal at a time in each install's folder: read_lock_wait,
# take_destination_lock, release_destination_lock.
# @destination-lock.sh@ (this line is replaced by uninstaller/destination-lock.sh when the script is built)

fail() {
    printf '%s\n' "$*" >&2
    exit 1
}

usage_text() {
    cat <<'USAGE'
Usage: uninstall_zyk_quorvelin_plugins.sh --inventory --user-home HOME
       uninstall_zyk_quorvelin_plugins.sh --plan --components KEYS --user-home HOME [--remove-data] [--remove-support]
       uninstall_zyk_quorvelin_plugins.sh --execute-authorized (the plan's arguments) --plan-digest SHA256

Lists, plans and performs the removal of the Zyk Quorvelin install that this script belongs to.
The uninstaller beside it ("Uninstall Zyk Quorvelin") runs it; alone, --inventory lists what is
installed.

  --inventory            print each component's state as JSON: installed, missing or unexpected
  --plan                 print the exact removal plan
  --execute-authorized   remove what the reviewed plan lists (as the install's owner: root
                         through pkexec, or you for an install of your own)
  --components KEYS      what to remove, joined by ",": auv2, vst3, hal (may be empty)
  --user-home HOME       the user's home folder (an absolute path, not a symbolic link)
  --remove-data          also remove the saved settings, presets and preferences
  --remove-support       also remove the product's caches
  --plan-digest SHA256   the SHA-256 of the plan that was reviewed
  -h, --help             print this help and exit

A value follows its option, or comes after "=" (--user-home=HOME). Each option is given once,
and no value holds a line break or another control character.
USAGE
}

usage() {
    printf '%s\n\n' "$*" >&2
    usage_text >&2
    exit 2
}

# Help needs no install around it.
for argument in "$@"; do
    case "$argument" in -h | --help) usage_text; exit 0 ;; esac
done

# ---- arguments -----------------------------------------------------------------------------

# Each option once; a value follows its option or comes after "=", and an argument that is
# itself an option is never taken as a value. Everything here is read before anything on the
# machine is looked at, so a usage error is one whatever the machine holds.
declare -A given=()
while [ $# -gt 0 ]; do
    argument=$1
    shift
    name=${argument%%=*}
    case "$name" in
        --inventory | --plan | --execute-authorized | --remove-data | --remove-support) takes_value=0 ;;
        --components | --user-home | --plan-digest) takes_value=1 ;;
        *) usage "Unknown argument: $argument" ;;
    esac
    [ -z "${given[$name]+set}" ] || usage "$name is given twice."
    if [ $takes_value -eq 0 ]; then
        [ "$argument" = "$name" ] || usage "$name takes no value."
        given[$name]=1
        continue
    elif [ "$argument" != "$name" ]; then
        given[$name]=${argument#*=}
    elif [ $# -gt 0 ] && [[ "$1" != --* ]]; then
        given[$name]=$1
        shift
    else
        usage "$name needs a value."
    fi
    # A line break would end the value for every reader after us (a plan line, the list of
    # keys), which would then act on its first line alone.
    case "${given[$name]}" in
        *[[:cntrl:]]*) usage "$name must not hold a line break or another control character." ;;
    esac
done

mode=""
for name in --inventory --plan --execute-authorized; do
    [ -z "${given[$name]+set}" ] || {
        [ -z "$mode" ] || usage "Only one of --inventory, --plan and --execute-authorized may be given."
        mode=${name#--}
    }
done
components_given=0
[ -z "${given[--components]+set}" ] || components_given=1
components=${given[--components]-}
remove_data=${given[--remove-data]-0}
remove_support=${given[--remove-support]-0}
plan_digest=${given[--plan-digest]-}

[ -n "$mode" ] || usage "Give --inventory, --plan or --execute-authorized."
case "$mode" in
    inventory)
        [ $components_given -eq 0 ] && [ $remove_data -eq 0 ] && [ $remove_support -eq 0 ] &&
            [ -z "${given[--plan-digest]+set}" ] || usage "--inventory takes only --user-home."
        ;;
    plan) [ -z "${given[--plan-digest]+set}" ] || usage "--plan-digest belongs to --execute-authorized." ;;
    execute-authorized)
        [[ "$plan_digest" =~ ^[0-9a-f]{64}$ ]] || usage "--execute-authorized needs the reviewed plan's --plan-digest."
        ;;
esac
[ "$mode" = inventory ] || [ $components_given -eq 1 ] || usage "--components is required (it may be empty)."

want_auv2=0 want_vst3=0 want_hal=0
if [ -n "$components" ]; then
    IFS=, read -r -a keys <<<"$components"
    [ "${components: -1}" != "," ] || usage "Unknown component: (empty)"
    for key in "${keys[@]}"; do
        case "$key" in
            auv2) [ $want_auv2 -eq 0 ] || usage "Component named twice: auv2"; want_auv2=1 ;;
            vst3) [ $want_vst3 -eq 0 ] || usage "Component named twice: vst3"; want_vst3=1 ;;
            hal) [ $want_hal -eq 0 ] || usage "Component named twice: hal"; want_hal=1 ;;
            *) usage "Unknown component: ${key:-(empty)}" ;;
        esac
    done
fi

# The user folder in its one plain form (repeated and trailing slashes dropped), so that it is
# recognised as a link however its name is written.
[ -n "${given[--user-home]+set}" ] || usage "--user-home is required."
user_home=${given[--user-home]}
case "$user_home" in
    /*) ;;
    *) usage "The user folder must be an absolute path." ;;
esac
while [[ "$user_home" == *//* ]]; do user_home=${user_home//\/\//\/}; done
while [[ "$user_home" == ?*/ ]]; do user_home=${user_home%/}; done
case "$user_home/" in
    */./* | */../*) usage "The user folder must not contain . or .. components." ;;
esac
[ "$user_home" != "/" ] || usage "The user folder must not be the root folder."

# ---- where we are --------------------------------------------------------------------------

# Where this script really is, every symbolic link resolved: never a place a caller names.
script_given=${BASH_SOURCE[0]}
script_path=$(realpath -e -- "$script_given" 2>/dev/null) || fail "The removal script cannot find its own folder."
script_folder=${script_path%/*}
case "$script_folder" in
    *"$product_subfolder") install_root=${script_folder%"$product_subfolder"} ;;
    *) fail "The removal script is not in its installed place (…$product_subfolder)." ;;
esac
cd / || fail "The removal script cannot reach the root folder."

product_folder="$install_root$product_subfolder"
vst3_bundle="$install_root/usr/local/lib/vst3/Zyk Quorvelin.vst3"
# The Standalone has a folder of its own; its scan worker is in Helpers beside that folder,
# where the Standalone looks for it.
standalone_folder="$product_folder/Standalone"
standalone_program="$standalone_folder/Zyk Quorvelin"
scan_worker_folder="$product_folder/Helpers"
standalone_scan_worker="$scan_worker_folder/Zyk Quorvelin Plug-in Scanner"
driver_folder="$product_folder/HAL"
driver_bundle="$driver_folder/ZykQuorvelin8ch.driver"
# The platform libraries that the plug-in and the driver share, as scripts/install.sh puts them
# there; anything else in their folder is someone else's and stays.
shared_libraries="$product_folder/lib"
shared_library_files=("$shared_libraries/libzq_audio_server_host.so" "$shared_libraries/libzq_corefoundation.so"
    "$shared_libraries/libzq_platform_common.so")
uninstaller_program="$product_folder/Uninstall Zyk Quorvelin"
removal_script="$product_folder/uninstall_zyk_quorvelin_plugins.sh"

quoted() { printf "'%s'" "${1//\'/\'\"\'\"\'}"; }

# ---- who may change the install ------------------------------------------------------------

owner_of() { stat -c %u -- "$1" 2>/dev/null; }

# user_named and folder_risk: who besides root and the install's owner could change a folder.
# @folder-rule.sh@ (this line is replaced by uninstaller/folder-rule.sh when the script is built)

# A removal keeps every other install and removal out of the install's folder from before it
# examines what it removes until it has removed it (and lets go as it exits).
# It waits for another run there as long as scripts/install.sh would (ZQ_INSTALL_LOCK_WAIT).
if [ "$mode" = execute-authorized ]; then
    read_lock_wait || usage "$lock_wait_problem."
    take_destination_lock "$install_root/usr/local/lib" "the removal of process $$" "$lock_wait" ||
        fail "$lock_problem Nothing was removed."
fi

running_uid=$(id -u)

# The folders from the root folder down to this script's (the install's chain), and the folders
# that hold the install's items.
chain=(/)
rest=${script_folder#/}
while [ -n "$rest" ]; do
    part=${rest%%/*}
    rest=${rest#"$part"}
    rest=${rest#/}
    chain+=("${chain[-1]%/}/$part")
done
item_folders=("$install_root/usr/local/lib/vst3" "$standalone_folder" "$scan_worker_folder" "$driver_folder"
    "$shared_libraries")

# Each of them (those there, even a dangling link) and this script, examined without following a
# link and in one go: path_owner[PATH] and path_mode[PATH] (st_mode, kind bits included).
declare -A path_owner=() path_mode=()
examined=()
for path in "${chain[@]}" "${item_folders[@]}" "$script_path"; do
    if [ -e "$path" ] || [ -L "$path" ]; then examined+=("$path"); fi
done
mapfile -t -d '' facts < <(stat --printf '%u %f\0' -- "${examined[@]}" 2>/dev/null)
if [ ${#facts[@]} -eq ${#examined[@]} ]; then # else one vanished meanwhile: none is known
    for index in "${!examined[@]}"; do
        path_owner[${examined[index]}]=${facts[index]%% *}
        path_mode[${examined[index]}]=$((16#${facts[index]#* }))
    done
fi
install_owner=${path_owner[$script_path]-}
[ -n "$install_owner" ] ||
    fail "The removal script could not examine its own folders: one of them changed while it looked. Nothing was removed."

# Why someone other than root and the install's owner could change what is in a folder (a
# sentence's end), in risk; nothing when no one could (folder_risk).
set_folder_risk() { # folder
    folder_risk "${path_owner[$1]-}" "${path_mode[$1]-0}" "$install_owner"
}

# The first folder from the root folder down to this script's, or this script itself, that
# someone other than root and the install's owner could change: risky_place and risk.
risky_place="" risk=""
find_install_risk() {
    local folder mode=${path_mode[$script_path]-0}
    for folder in "${chain[@]}"; do
        set_folder_risk "$folder"
        [ -z "$risk" ] || { risky_place=$folder; return; }
    done
    if (((mode & 8#170000) != 8#100000)); then
        risky_place=$script_path
        risk="is not a regular file"
    elif (((mode & 8#022) != 0)); then
        risky_place=$script_path
        risk="may be written by users other than its owner"
    fi
}

# The risk of each folder that holds the install's items (the folders above them are the
# install's chain): an item in a folder that someone else could change is unexpected.
declare -A item_folder_risks=()
for folder in "${item_folders[@]}"; do
    if [ -n "${path_owner[$folder]-}" ]; then
        set_folder_risk "$folder"
        item_folder_risks[$folder]=$risk
    fi
done
risk=""

# The command that removes this install by hand, without the uninstaller, by the real paths that
# were checked: with the user's own rights for their own install, else as root; and then, where
# someone other than root could change a folder on the way, only once the administrator has seen
# that the way holds no link that leads elsewhere.
by_hand_command() {
    local paths folder
    paths="$(quoted "$product_folder") $(quoted "$vst3_bundle")"
    if [ "$install_owner" != 0 ] && [ "$install_owner" = "$running_uid" ]; then
        printf 'rm -rf -- %s' "$paths"
        return
    fi
    for folder in "${chain[@]}" "$install_root/usr/local/lib/vst3"; do
        [ -n "${path_owner[$folder]-}" ] || continue # a VST3 folder that is not there
        folder_risk "${path_owner[$folder]}" "${path_mode[$folder]}" 0
        [ -z "$risk" ] || break
    done
    [ -z "$risk" ] || printf 'check first that namei -l %s shows no symbolic link on the way, as a user other than root can change it; then: ' "$paths"
    printf 'sudo rm -rf -- %s' "$paths"
}

if [ "$mode" != inventory ]; then
    find_install_risk
    if [ -n "$risk" ]; then
        trusted="root"
        [ "$install_owner" = 0 ] || trusted="root and $(user_named "$install_owner")"
        fail "The removal will not run here: $risky_place $risk, so a user other than $trusted could exchange" \
            "what it removes. Nothing was removed. To remove by hand: $(by_hand_command)"
    fi
fi
if [ "$mode" = execute-authorized ]; then
    # The install's owner removes it: root its own install, a user theirs. Root never acts in a
    # tree that a user could change under it.
    if [ "$running_uid" != "$install_owner" ]; then
        if [ "$install_owner" = 0 ]; then
            fail "This install belongs to root: its removal runs as root, through pkexec. Nothing was removed."
        fi
        fail "This install belongs to $(user_named "$install_owner"): only that user removes it, with their own" \
            "rights. Nothing was removed."
    fi
    # The path pkexec was given is the one checked above, and holds no link that could lead
    # elsewhere between our check and its use.
    [ "$running_uid" != 0 ] || [ "$script_given" = "$script_path" ] ||
        fail "The removal runs as root only by the removal script's real path, $script_path, not by" \
            "$script_given. Nothing was removed."
fi

# ---- the user's home folder ----------------------------------------------------------------

# The uid on whose behalf we act: the user who authorised, as pkexec names them (it sets
# PKEXEC_UID itself, whatever the caller's environment held), else ourselves. Root removes only
# for a user it knows.
running_as_root=0
[ "$running_uid" -ne 0 ] || running_as_root=1
if [ $running_as_root -eq 1 ] && [ "$mode" = execute-authorized ] && [ -z "${PKEXEC_UID-}" ]; then
    fail "The user who authorised the removal is unknown: run it through pkexec, which names them. Nothing was removed."
fi
acting_uid=${PKEXEC_UID:-$running_uid}
case "$acting_uid" in '' | *[!0-9]*) fail "The authorising user is unknown." ;; esac

[ ! -L "$user_home" ] || fail "The user folder must not be a symbolic link: give the folder it leads to (realpath -e HOME)."
[ -d "$user_home" ] || fail "The user folder does not exist."
[ "$(owner_of "$user_home")" = "$acting_uid" ] || fail "The user folder does not belong to the user who authorised the removal."

share="$user_home/.local/share"
product_share="$share/Zyk Quorvelin"
maker_share="$share/Drennwiltome"
# The folder's lock file (every process of the plug-in locks it while it changes the pedal) goes
# with the pedal, so that the folder can go once empty; never while a running program holds it.
support_files=("$product_share/hosted-plugin-inventory.xml" "$product_share/hosted-plugin-scan-dead-mans-pedal.txt"
    "$product_share/.folder-lock")
data_folders=("$product_share/Profiles" "$maker_share/Zyk Quorvelin")
# Where JUCE's Standalone keeps its settings (audio device set-up, last state file) on Linux.
standalone_settings="$user_home/.config/Zyk Quorvelin.settings"

# Every folder from HOME down to the item must be a real folder of the acting user, so no link
# planted below HOME can steer a removal elsewhere.
safely_below_home() {
    local path=$1 walk=$user_home rest
    rest=${path#"$user_home"/}
    local parts
    IFS=/ read -r -a parts <<<"$rest"
    local count=${#parts[@]} index
    for ((index = 0; index < count - 1; index++)); do
        walk="$walk/${parts[index]}"
        [ -e "$walk" ] || [ -L "$walk" ] || return 0 # nothing below a missing folder
        [ ! -L "$walk" ] && [ -d "$walk" ] || return 1
        [ "$(owner_of "$walk")" = "$acting_uid" ] || return 1
    done
    return 0
}

# ---- item states ---------------------------------------------------------------------------

# present, absent or unexpected, for an item that should be a folder (d), a file (f) or a folder
# that goes only once it is empty (e).
item_state() {
    local path=$1 kind=$2
    if [ -L "$path" ]; then echo unexpected; return; fi
    if [ ! -e "$path" ]; then echo absent; return; fi
    if [ "$kind" != f ] && [ -d "$path" ]; then echo present; return; fi
    if [ "$kind" = f ] && [ -f "$path" ]; then echo present; return; fi
    echo unexpected
}

# An item of the install: also unexpected in a folder that someone other than root and the
# install's owner could change (the folders above it are the install's own, checked above).
install_item_state() {
    if [ -n "${item_folder_risks[${1%/*}]-}" ]; then
        echo unexpected
        return
    fi
    item_state "$1" "$2"
}

home_item_state() {
    safely_below_home "$1" || { echo unexpected; return; }
    item_state "$1" "$2"
}

# installed, missing or unexpected over "path kind" pairs.
component_state() {
    local any_present=0 state
    while [ $# -gt 0 ]; do
        state=$(install_item_state "$1" "$2")
        [ "$state" != unexpected ] || { echo unexpected; return; }
        [ "$state" != present ] || any_present=1
        shift 2
    done
    [ $any_present -eq 1 ] && echo installed || echo missing
}

support_state() {
    local any_present=0 state file
    for file in "${support_files[@]}"; do
        state=$(home_item_state "$file" f)
        [ "$state" != unexpected ] || { echo unexpected; return; }
        [ "$state" != present ] || any_present=1
    done
    [ $any_present -eq 1 ] && echo installed || echo missing
}

vst3_state() { component_state "$vst3_bundle" d "$standalone_program" f "$standalone_scan_worker" f; }
hal_state() { component_state "$driver_bundle" d; }

# The product's own libraries, in a real folder of their own; a link where that folder should be
# is unexpected.
libraries_state() {
    case "$(install_item_state "$shared_libraries" e)" in
        absent) echo missing ;;
        unexpected) echo unexpected ;;
        *)
            local pairs=() library
            for library in "${shared_library_files[@]}"; do pairs+=("$library" f); done
            component_state "${pairs[@]}"
            ;;
    esac
}

# ---- inventory -----------------------------------------------------------------------------

if [ "$mode" = inventory ]; then
    printf '{"auv2":"missing","vst3":"%s","hal":"%s","support":"%s"}\n' "$(vst3_state)" "$(hal_state)" "$(support_state)"
    exit 0
fi

# ---- plan ----------------------------------------------------------------------------------

# The plan: one "KIND PATH" item per entry in removals (the system-wide items) and in
# home_removals (the items below HOME), kept for the execution; the shared libraries, in
# library_removals, go only once the components that load them went, and the uninstaller's own
# items, in last_removals, after everything else. A folder (kind e) goes after what it holds,
# and only once it is empty.
removals=()
library_removals=()
home_removals=()
last_removals=()
plan_lines=()

plan_item() { # label kind path state [list]
    local -n list=${5:-removals}
    case "$4" in
        present) list+=("$2 $3"); plan_lines+=("  Remove $1: $3") ;;
        unexpected) plan_lines+=("  Keep $1 (unexpected item; will not remove): $3") ;;
    esac
}

install_item() { plan_item "$1" "$2" "$3" "$(install_item_state "$3" "$2")" "${4:-removals}"; }
home_item() { plan_item "$1" "$2" "$3" "$(home_item_state "$3" "$2")" home_removals; }

# Whether a component is missing, or installed and selected (so that the removal takes it).
gone_after_removal() { # state wanted
    [ "$1" = missing ] || { [ "$1" = installed ] && [ "$2" -eq 1 ]; }
}

plan_lines+=("Zyk Quorvelin removal plan" "Install root: ${install_root:-/}" "User folder: $user_home" "")
[ $want_auv2 -eq 0 ] || plan_lines+=("  Audio Unit (AUv2): not available on this system; nothing to remove.")
if [ $want_vst3 -eq 1 ]; then
    install_item "VST3 plug-in" d "$vst3_bundle"
    install_item "Standalone program" f "$standalone_program"
    install_item "Standalone scan worker" f "$standalone_scan_worker"
fi
[ $want_hal -eq 0 ] || install_item "Zyk Quorvelin 8ch Driver" d "$driver_bundle"
# With neither component left behind, the libraries they share go (their folder once empty);
# and when nothing else of the product then remains, the uninstaller goes too, as the last step.
libraries_go=0 uninstaller_goes=0
if gone_after_removal "$(vst3_state)" $want_vst3 && gone_after_removal "$(hal_state)" $want_hal; then
    libraries_go=1
    [ "$(libraries_state)" = unexpected ] || uninstaller_goes=1
fi
# A component's folders go with it, or with the last of the product.
if [ $want_vst3 -eq 1 ] || [ $uninstaller_goes -eq 1 ]; then
    install_item "Standalone folder once empty" e "$standalone_folder"
    install_item "scan worker folder once empty" e "$scan_worker_folder"
fi
if [ $want_hal -eq 1 ] || [ $uninstaller_goes -eq 1 ]; then
    install_item "driver folder once empty" e "$driver_folder"
fi
if [ $libraries_go -eq 1 ]; then
    if [ "$(install_item_state "$shared_libraries" e)" = unexpected ]; then
        plan_item "shared libraries" e "$shared_libraries" unexpected
    else
        for library in "${shared_library_files[@]}"; do install_item "shared library" f "$library" library_removals; done
        install_item "shared libraries folder once empty" e "$shared_libraries" library_removals
    fi
fi
if [ $remove_support -eq 1 ]; then
    for file in "${support_files[@]}"; do home_item "product cache" f "$file"; done
fi
if [ $remove_data -eq 1 ]; then
    for folder in "${data_folders[@]}"; do home_item "saved data" d "$folder"; done
    home_item "Standalone settings" f "$standalone_settings"
fi
if [ $remove_support -eq 1 ] || [ $remove_data -eq 1 ]; then
    home_item "product data folder once empty" e "$product_share"
fi
[ $remove_data -eq 0 ] || home_item "maker's data folder once empty" e "$maker_share"
# An install that was stopped where it could not put back (SIGKILL, a power cut) left its staging
# folder beside the items (scripts/install.sh names it so, and removes it when it runs again):
# the install owner's own go, whatever the selection.
for staging in "$install_root/usr/local/lib"/.zyk-quorvelin-install.*; do
    [ "$(owner_of "$staging")" = "$install_owner" ] || continue
    install_item "staging folder of an interrupted install" d "$staging"
done
if [ $uninstaller_goes -eq 1 ]; then
    install_item "uninstaller (last)" f "$uninstaller_program" last_removals
    install_item "removal script (last)" f "$removal_script" last_removals
    install_item "product folder once empty (last)" e "$product_folder" last_removals
fi
[ $((${#removals[@]} + ${#library_removals[@]} + ${#home_removals[@]} + ${#last_removals[@]})) -gt 0 ] ||
    plan_lines+=("  Nothing is installed that the selection covers; nothing will be removed.")
[ $remove_data -eq 1 ] || plan_lines+=("" "Saved settings, presets and preferences are kept.")

plan_text=$(printf '%s\n' "${plan_lines[@]}")

if [ "$mode" = plan ]; then
    printf '%s\n' "$plan_text"
    exit 0
fi

# ---- execute -------------------------------------------------------------------------------

actual_digest=$(printf '%s\n' "$plan_text" | sha256sum | cut -d' ' -f1)
[ "$actual_digest" = "$plan_digest" ] || fail "The removal plan changed after it was reviewed; nothing was removed."

# Below HOME, everything runs with the rights of the user who authorised the removal: their uid,
# their group and their supplementary groups. Run as that user, or for root, as it is.
if [ $running_as_root -eq 1 ] && [ "$acting_uid" -ne 0 ]; then
    account=$(getent passwd "$acting_uid") ||
        fail "The user who authorised the removal (uid $acting_uid) has no account on this system; nothing was removed."
    IFS=: read -r _ _ _ acting_gid _ <<<"$account"
fi
as_acting_user() {
    if [ $running_as_root -eq 0 ] || [ "$acting_uid" -eq 0 ]; then
        "$@"
    else
        setpriv --reuid="$acting_uid" --regid="$acting_gid" --init-groups -- "$@"
    fi
}
as_ourselves() { "$@"; }

report=()
failures=0

remove_item() { # kind path how-to-look how-to-run
    local kind=$1 path=$2 look=$3 run=$4
    # Look again just before removing: only the kind of item that was planned goes.
    if [ "$($look "$path" "$kind")" != present ]; then
        report+=("Skipped (changed since the plan): $path")
    elif [ "$kind" = e ] && [ -n "$(find "$path" -mindepth 1 -maxdepth 1 -print -quit 2>/dev/null)" ]; then
        report+=("Kept (it holds other files): $path")
    elif { [ "$kind" = e ] && $run rmdir -- "$path"; } || { [ "$kind" != e ] && $run rm -rf -- "$path"; }; then
        report+=("Removed: $path")
    else
        report+=("Could not remove: $path")
        failures=$((failures + 1))
    fi
}

# remove_items_once LIST CONDITION...: each item of LIST when the condition holds, each kept
# with the reason otherwise.
remove_items_once() {
    local -n items=$1
    shift
    local item
    if "$@"; then
        for item in "${items[@]}"; do remove_item "${item%% *}" "${item#* }" install_item_state as_ourselves; done
    else
        for item in "${items[@]}"; do report+=("Kept (parts of the product remain): ${item#* }"); done
    fi
}
components_gone() { [ $failures -eq 0 ] && [ "$(vst3_state)" = missing ] && [ "$(hal_state)" = missing ]; }
product_gone() { components_gone && [ "$(libraries_state)" = missing ]; }

for item in "${removals[@]}"; do remove_item "${item%% *}" "${item#* }" install_item_state as_ourselves; done
# The libraries stay while a component that loads them is still there.
remove_items_once library_removals components_gone
# The folder whose lock guards an item below HOME: the presets folder guards itself, the product's
# folder the files in it (the plug-in's caches and its own lock file).
lock_file_of() { # kind path
    case "$1" in
        d) printf '%s' "$2/.folder-lock" ;;
        f) printf '%s' "${2%/*}/.folder-lock" ;;
    esac
}
# Whether a running program holds the lock file locked: it is changing that folder now (saving a
# preset, writing its scan's crash record), and what it relies on would go. Looked at as the user
# who authorised the removal, without waiting for the lock and never for a named pipe (-f is a
# regular file); a look that hangs anyway ends after a few seconds and counts as held.
held_by_a_running_program() { # lock file
    [ -f "$1" ] && [ ! -L "$1" ] || return 1
    local status=0
    as_acting_user timeout 5 flock --nonblock --conflict-exit-code 75 "$1" true 2>/dev/null || status=$?
    [ "$status" -eq 75 ] || [ "$status" -eq 124 ]
}
# A folder whose lock a running program holds is left whole, and the report says so.
kept_folders=()
for item in "${home_removals[@]}"; do
    kind=${item%% *} path=${item#* }
    lock=$(lock_file_of "$kind" "$path")
    folder=${lock%/*}
    if [ -n "$lock" ] && { printf '%s\n' "${kept_folders[@]}" | grep -qxF -- "$folder" || held_by_a_running_program "$lock"; }; then
        kept_folders+=("$folder")
        report+=("Kept (a running program holds the lock of its folder; close it and run the removal again): $path")
        continue
    fi
    remove_item "$kind" "$path" home_item_state as_acting_user
done
# The uninstaller goes last, and only when the rest of the product did go. (Bash keeps reading
# this script from the open file once its name is removed.)
remove_items_once last_removals product_gone

printf '%s\n' "${report[@]}" "Zyk Quorvelin removal finished."
[ $failures -eq 0 ] || fail "$failures item(s) could not be removed."
exit 0
