#!/bin/bash
# Lists, plans and performs the removal of Zyk Quorvelin from the install root this script
# lives in (<root>/usr/local/lib/zyk-quorvelin/). The uninstaller application calls it three
# times: --inventory, --plan and, as root through pkexec, --execute-authorized. The application
# decides nothing about paths; everything this script may touch is named below.
#
#   --inventory --user-home HOME
#       prints {"auv2":…,"vst3":…,"hal":…,"support":…}, each "installed", "missing" or
#       "unexpected" (something of another kind, or a symbolic link, where ours should be).
#   --plan --components KEYS --user-home HOME [--remove-data] [--remove-support]
#       prints the exact removal plan.
#   --execute-authorized (same arguments) --plan-digest SHA256
#       recomputes the plan, refuses unless its SHA-256 is the reviewed one, removes exactly
#       what it lists and prints a report.
#
# Components: "auv2" (never on Linux), "vst3" (the VST3 bundle and the Standalone build of the
# same plug-in with its scan worker), "hal" (the loopback driver bundle); the shared libraries
# that both use (the product's own files in lib/, and lib/ once empty) go with the last of them.
# "--remove-support" removes the product's own caches below HOME (plug-in inventory cache, scan
# crash record), which hold no user data. "--remove-data" removes the user's saved data:
# presets, user-interface preferences and the Standalone's settings.
# When the removal leaves nothing else of the product installed, its last step removes the
# uninstaller, this script and the product folder (once empty): each by its installed path
# here, never one that an argument names. The install root is where this script's real path
# (every symbolic link resolved) lies.
#
# Run as root (--execute-authorized through pkexec), it removes the system-wide components
# itself, and everything below HOME with the rights of the user who authorised the removal
# (PKEXEC_UID, which pkexec sets itself): a folder of theirs exchanged for a symbolic link at
# any moment then reaches only what they could remove anyway.
#
# Exit status: 0 done, 1 refused or failed (standard error says why), 2 bad arguments. Never
# 126 or 127, which pkexec uses for a dismissed or failed authorisation.
set -u
export LC_ALL=C
PATH=/usr/sbin:/usr/bin:/sbin:/bin
umask 022
trap 'status=$?; if [ "$status" -eq 126 ] || [ "$status" -eq 127 ]; then exit 1; fi' EXIT

readonly product_subfolder="/usr/local/lib/zyk-quorvelin"

fail() {
    printf '%s\n' "$*" >&2
    exit 1
}

usage_text() {
    cat <<'EOF'
Usage: uninstall_zyk_quorvelin_plugins.sh --inventory --user-home HOME
       uninstall_zyk_quorvelin_plugins.sh --plan --components KEYS --user-home HOME [--remove-data] [--remove-support]
       uninstall_zyk_quorvelin_plugins.sh --execute-authorized (the plan's arguments) --plan-digest SHA256

Lists, plans and performs the removal of the Zyk Quorvelin install that this script belongs to.
The uninstaller beside it ("Uninstall Zyk Quorvelin") runs it; alone, --inventory lists what is
installed.

  --inventory            print each component's state as JSON: installed, missing or unexpected
  --plan                 print the exact removal plan
  --execute-authorized   remove what the reviewed plan lists (as root, through pkexec)
  --components KEYS      what to remove, joined by ",": auv2, vst3, hal (may be empty)
  --user-home HOME       the user's home folder
  --remove-data          also remove the saved settings, presets and preferences
  --remove-support       also remove the product's caches
  --plan-digest SHA256   the SHA-256 of the plan that was reviewed
  -h, --help             print this help and exit

A value follows its option, or comes after "=" (--user-home=HOME). Each option is given once.
EOF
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
# itself an option is never taken as a value.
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
    elif [ "$argument" != "$name" ]; then
        given[$name]=${argument#*=}
    elif [ $# -gt 0 ] && [[ "$1" != --* ]]; then
        given[$name]=$1
        shift
    else
        usage "$name needs a value."
    fi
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
user_home=${given[--user-home]-}
remove_data=${given[--remove-data]-0}
remove_support=${given[--remove-support]-0}
plan_digest=${given[--plan-digest]-}

[ -n "$mode" ] || usage "Give --inventory, --plan or --execute-authorized."
if [ "$mode" = execute-authorized ]; then
    case "$plan_digest" in
        '' | *[!0-9a-f]*) usage "--execute-authorized needs the reviewed plan's --plan-digest." ;;
    esac
    [ ${#plan_digest} -eq 64 ] || usage "--execute-authorized needs the reviewed plan's --plan-digest."
fi

# ---- where we are --------------------------------------------------------------------------

# Where this script really is, every symbolic link resolved: never a place a caller names.
script_path=$(realpath -e -- "${BASH_SOURCE[0]}" 2>/dev/null) || fail "The removal script cannot find its own folder."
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
standalone_program="$product_folder/Standalone/Zyk Quorvelin"
standalone_scan_worker="$product_folder/Helpers/Zyk Quorvelin Plug-in Scanner"
driver_bundle="$product_folder/HAL/ZykQuorvelin8ch.driver"
# The platform libraries that the plug-in and the driver share, as scripts/install.sh puts them
# there; anything else in their folder is someone else's and stays.
shared_libraries="$product_folder/lib"
shared_library_files=("$shared_libraries/libzq_audio_server_host.so" "$shared_libraries/libzq_corefoundation.so"
    "$shared_libraries/libzq_platform_common.so")
uninstaller_program="$product_folder/Uninstall Zyk Quorvelin"
removal_script="$product_folder/uninstall_zyk_quorvelin_plugins.sh"

# ---- the user's home folder ----------------------------------------------------------------

# The uid on whose behalf we act: the user who authorised, as pkexec names them (it sets
# PKEXEC_UID itself, whatever the caller's environment held), else ourselves. Root removes only
# for a user it knows.
running_as_root=0
[ "$(id -u)" -ne 0 ] || running_as_root=1
if [ $running_as_root -eq 1 ] && [ "$mode" = execute-authorized ] && [ -z "${PKEXEC_UID-}" ]; then
    fail "The user who authorised the removal is unknown: run it through pkexec, which names them. Nothing was removed."
fi
acting_uid=${PKEXEC_UID:-$(id -u)}
case "$acting_uid" in '' | *[!0-9]*) fail "The authorising user is unknown." ;; esac

owner_of() { stat -c %u -- "$1" 2>/dev/null; }

check_home() {
    case "$user_home" in
        /*) ;;
        *) fail "The user folder must be an absolute path." ;;
    esac
    case "$user_home" in
        *[[:cntrl:]]*) fail "The user folder must not hold a line break or another control character." ;;
    esac
    case "$user_home/" in
        */./* | */../*) fail "The user folder must not contain . or .. components." ;;
    esac
    [ "$user_home" != "/" ] || fail "The user folder must not be the root folder."
    [ ! -L "$user_home" ] || fail "The user folder must not be a symbolic link."
    [ -d "$user_home" ] || fail "The user folder does not exist."
    [ "$(owner_of "$user_home")" = "$acting_uid" ] || fail "The user folder does not belong to the user who authorised the removal."
}

[ -n "$user_home" ] || usage "--user-home is required."
user_home=${user_home%/}
[ -n "$user_home" ] || user_home="/"
check_home

share="$user_home/.local/share"
support_files=("$share/Zyk Quorvelin/hosted-plugin-inventory.xml" "$share/Zyk Quorvelin/hosted-plugin-scan-dead-mans-pedal.txt")
data_folders=("$share/Zyk Quorvelin/Profiles" "$share/Drennwiltome/Zyk Quorvelin")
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

home_item_state() {
    safely_below_home "$1" || { echo unexpected; return; }
    item_state "$1" "$2"
}

# installed, missing or unexpected over "path kind" pairs.
component_state() {
    local any_present=0 state
    while [ $# -gt 0 ]; do
        state=$(item_state "$1" "$2")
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
    case "$(item_state "$shared_libraries" e)" in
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
    [ $components_given -eq 0 ] && [ $remove_data -eq 0 ] && [ $remove_support -eq 0 ] && [ -z "$plan_digest" ] \
        || usage "--inventory takes only --user-home."
    printf '{"auv2":"missing","vst3":"%s","hal":"%s","support":"%s"}\n' "$(vst3_state)" "$(hal_state)" "$(support_state)"
    exit 0
fi

# ---- plan ----------------------------------------------------------------------------------

[ $components_given -eq 1 ] || usage "--components is required (it may be empty)."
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

# The plan: one "KIND PATH" item per entry in removals (the system-wide items) and in
# home_removals (the items below HOME), kept for the execution; the uninstaller's own items, in
# last_removals, go after everything else.
removals=()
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

# Whether a component is missing, or installed and selected (so that the removal takes it).
gone_after_removal() { # state wanted
    [ "$1" = missing ] || { [ "$1" = installed ] && [ "$2" -eq 1 ]; }
}

plan_lines+=("Zyk Quorvelin removal plan" "Install root: ${install_root:-/}" "User folder: $user_home" "")
[ $want_auv2 -eq 0 ] || plan_lines+=("  Audio Unit (AUv2): not available on this system; nothing to remove.")
if [ $want_vst3 -eq 1 ]; then
    plan_item "VST3 plug-in" d "$vst3_bundle" "$(item_state "$vst3_bundle" d)"
    plan_item "Standalone program" f "$standalone_program" "$(item_state "$standalone_program" f)"
    plan_item "Standalone scan worker" f "$standalone_scan_worker" "$(item_state "$standalone_scan_worker" f)"
fi
[ $want_hal -eq 0 ] || plan_item "Zyk Quorvelin 8ch Driver" d "$driver_bundle" "$(item_state "$driver_bundle" d)"
# With neither component left behind, the libraries they share go (their folder once empty);
# and when nothing else of the product then remains, the uninstaller goes too, as the last step.
uninstaller_goes=0
if gone_after_removal "$(vst3_state)" $want_vst3 && gone_after_removal "$(hal_state)" $want_hal; then
    if [ "$(item_state "$shared_libraries" e)" = unexpected ]; then
        plan_item "shared libraries" e "$shared_libraries" unexpected
    else
        for library in "${shared_library_files[@]}"; do
            plan_item "shared library" f "$library" "$(item_state "$library" f)"
        done
        plan_item "shared libraries folder once empty" e "$shared_libraries" "$(item_state "$shared_libraries" e)"
    fi
    [ "$(libraries_state)" = unexpected ] || uninstaller_goes=1
fi
if [ $remove_support -eq 1 ]; then
    for file in "${support_files[@]}"; do
        plan_item "product cache" f "$file" "$(home_item_state "$file" f)" home_removals
    done
fi
if [ $remove_data -eq 1 ]; then
    for folder in "${data_folders[@]}"; do
        plan_item "saved data" d "$folder" "$(home_item_state "$folder" d)" home_removals
    done
    plan_item "Standalone settings" f "$standalone_settings" "$(home_item_state "$standalone_settings" f)" home_removals
fi
if [ $uninstaller_goes -eq 1 ]; then
    plan_item "uninstaller (last)" f "$uninstaller_program" "$(item_state "$uninstaller_program" f)" last_removals
    plan_item "removal script (last)" f "$removal_script" "$(item_state "$removal_script" f)" last_removals
    plan_item "product folder once empty (last)" e "$product_folder" "$(item_state "$product_folder" e)" last_removals
fi
[ $((${#removals[@]} + ${#home_removals[@]} + ${#last_removals[@]})) -gt 0 ] ||
    plan_lines+=("  Nothing is installed that the selection covers; nothing will be removed.")
[ $remove_data -eq 1 ] || plan_lines+=("" "Saved settings, presets and preferences are kept.")

plan_text=$(printf '%s\n' "${plan_lines[@]}")

if [ "$mode" = plan ]; then
    [ -z "$plan_digest" ] || usage "--plan-digest belongs to --execute-authorized."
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

for item in "${removals[@]}"; do remove_item "${item%% *}" "${item#* }" item_state as_ourselves; done
for item in "${home_removals[@]}"; do remove_item "${item%% *}" "${item#* }" home_item_state as_acting_user; done

# Empty folders that only this product made.
for folder in "$product_folder/HAL" "$product_folder/Standalone" "$product_folder/Helpers"; do
    [ -d "$folder" ] && [ ! -L "$folder" ] && rmdir -- "$folder" 2>/dev/null
done
for folder in "$share/Zyk Quorvelin" "$share/Drennwiltome"; do
    [ -d "$folder" ] && [ ! -L "$folder" ] && as_acting_user rmdir -- "$folder" 2>/dev/null
done

# The uninstaller goes last, and only when the rest of the product did go. (Bash keeps reading
# this script from the open file once its name is removed.)
if [ $failures -eq 0 ] && [ "$(vst3_state)" = missing ] && [ "$(hal_state)" = missing ] &&
    [ "$(libraries_state)" = missing ]; then
    for item in "${last_removals[@]}"; do remove_item "${item%% *}" "${item#* }" item_state as_ourselves; done
else
    for item in "${last_removals[@]}"; do report+=("Kept (parts of the product remain): ${item#* }"); done
fi

printf '%s\n' "${report[@]}" "Zyk Quorvelin removal finished."
[ $failures -eq 0 ] || fail "$failures item(s) could not be removed."
exit 0
