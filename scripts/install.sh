#!/usr/bin/env bash
# Installs the built deliverables of this Linux build:
#   <root>/usr/local/lib/vst3/Zyk Quorvelin.vst3                  the VST3 plug-in
#   <root>/usr/local/lib/zyk-quorvelin/Standalone/Zyk Quorvelin   the Standalone, and its scan
#   <root>/usr/local/lib/zyk-quorvelin/Helpers/Zyk Quorvelin Plug-in Scanner   worker where it
#                                                                 looks: in Helpers beside the
#                                                                 folder that holds it
#   <root>/usr/local/lib/zyk-quorvelin/HAL/ZykQuorvelin8ch.driver the loopback driver bundle
#   <root>/usr/local/lib/zyk-quorvelin/Uninstall Zyk Quorvelin    the uninstaller and, beside
#   <root>/usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh   it, its removal script
#   <root>/usr/local/lib/zyk-quorvelin/lib/                       the platform libraries that the
#                                                                 plug-in and the driver share
# Every installed binary finds those libraries relative to itself ($ORIGIN), never in the
# build folder. Its options: scripts/install.sh --help.
#
# Run as root, it writes only where no other user can create a name or change a folder on its way
# (uninstaller/folder-rule.sh; docs/linux-build.md, "Where root writes"): it takes the root's real
# path (following only links of root's), and every folder from / down to each folder that an item
# goes in must be a real folder of root's that no one else may write; above the destination, a
# folder that others may write is passed only when it is sticky (as /tmp is) and the next name in
# it is already there and root's. A name missing from a folder that others may write is never made or used: any
# user could make it first. It says which folder fails before it makes anything. Then it goes down
# from / a folder at a time, each examined again right before it goes in (cd), makes each missing
# folder with mkdir below one that passed and examines it once made, and does everything else by
# names relative to the deepest folder that was there already: nothing it checked is looked up
# again through a folder that another user can change. What it installs as root, no user but root
# and the one who ran sudo (SUDO_UID) may be able to change either: the build folder's way, every
# entry of each built item, and the helpers it runs from the build and the checkout. A path that
# holds a line break or another control character once resolved (the prefix's real path, the
# build's) is refused. A user's install into a folder of their own is checked only for being
# writable. Every list of names it reads is NUL-separated: no name, however odd, splits.
#
# One run at a time changes a destination (uninstaller/destination-lock.sh): the lock is taken
# before anything there is examined, and held until everything is in place or put back; a second
# run waits at most ZQ_INSTALL_LOCK_WAIT seconds for it and then refuses, naming the first.
#
# It installs whole or leaves nothing of its run, wherever it stops. The whole product folder
# (zyk-quorvelin) and the VST3 bundle are built in a staging folder beside the destination
# (<root>/usr/local/lib/.zyk-quorvelin-install.*): every item copied, its run paths set, and
# whatever else the installed product folder holds taken along (hard-linked). Then each of the two
# takes its place in one step, an atomic exchange of names (renameat2, through the helper
# zq-exchange-names that the build makes), so that each name holds the older copy or the new one
# at every moment, never neither and never a mixture; the product folder goes first, so that the
# one moment between the two holds the new libraries beside the older plug-in (the README says so).
# Each folder it makes and each exchange is noted before it is made, with the identity (device
# and inode) of what it made or put in place; putting back goes by what is there and undoes only
# what still has that identity, so that a failure at any step (a part not built, a full disk, an
# item that cannot be replaced) or a signal at any moment (SIGHUP, SIGINT, SIGQUIT, SIGTERM; a
# second one is ignored while it puts back) exchanges every older copy back and removes the
# staging folder and every folder this run made, and nothing else. Its programs run in the
# background while it waits for them, so that a signal is acted on at once (bash holds a trap back
# until a program in the foreground ends). A run stopped where nothing can act (SIGKILL, a power
# cut) leaves its staging folder: the next run, and the removal script, remove it.
set -euo pipefail
source "$(dirname "$0")/command-line.sh"
usage_about="Installs the built deliverables (the VST3 plug-in, the Standalone, the loopback driver and
the uninstaller) under ROOT/usr/local/lib, and says what it installed."
usage_options=(
    "--prefix ROOT" "install below the folder ROOT (default: /, which needs administrator rights)"
    "--build FOLDER" "install what was built in FOLDER (default: build)"
)
usage_environment=(
    ZQ_PKEXEC_PROGRAM "the pkexec the uninstaller needs (default: /usr/bin/pkexec; tests name a stand-in)"
    ZQ_INSTALL_LOCK_WAIT "how long to wait for another install or removal in the same place to end, in whole
                          seconds from 0 to 3600 (default: 120)"
    ZQ_INSTALL_STEP_HOOK "a program run before and after each check, folder made and move, with the step's number,
                          its kind (check, make or move), \"before\" or \"after\", and its path (default: none;
                          tests act at each step with it). Run only when no one but you and root could change
                          it: a file of yours or root's below folders that pass the folder rule"
)
usage_notes="A relative ROOT or FOLDER is taken from the checkout's top folder. Run as root, it installs only
below folders that no other user can change, and makes no folder where another user could make it first."
read_command_line "$@"
cd "$(dirname "$0")/.."
checkout=$(pwd)
source uninstaller/folder-rule.sh
source uninstaller/destination-lock.sh
read_lock_wait || command_line_error "$lock_wait_problem"

root=${option_prefix-/}
build=${option_build-build}
case "$root" in /*) ;; *) root="$checkout/$root" ;; esac
case "$build" in /*) ;; *) build="$checkout/$build" ;; esac
uid=$(id -u)
as_root=0
[ "$uid" -ne 0 ] || as_root=1
root=${root%/}

# Where the items go below ROOT; root's install takes ROOT's real path below, before it looks.
set_destination() {
    destination="$root/usr/local/lib"
    product="$destination/zyk-quorvelin"
    vst3_folder="$destination/vst3"
}
set_destination

# folders_down_to PATH: every folder from / down to PATH, outermost first, each ended by NUL.
folders_down_to() {
    local folder="" part rest=${1#/}
    printf '%s\0' /
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        rest=${rest#"$part"}
        rest=${rest#/}
        folder="$folder/$part"
        printf '%s\0' "$folder"
    done
}

# examine PATH: owner, mode (st_mode, kind bits included) and identity ("device:inode") of PATH,
# not following a link; owner empty when it is not there or cannot be examined.
examine() {
    local facts
    owner="" mode=0 identity=""
    facts=$(stat -c '%u %f %d:%i' -- "$1" 2>/dev/null) || return 0
    read -r owner mode identity <<<"$facts"
    mode=$((16#$mode))
}
exists() { [ -e "$1" ] || [ -L "$1" ]; }

# A program that the tests name to act at each step (ZQ_INSTALL_STEP_HOOK) runs only when no one
# but whoever runs this script, and root, could have put it there or changed it: run as root, it
# then runs nothing that root did not put in place itself.
step_hook=${ZQ_INSTALL_STEP_HOOK:-}
if [ -n "$step_hook" ]; then
    hook_risk=""
    case "$step_hook" in /*) ;; *) hook_risk="$step_hook is not an absolute path" ;; esac
    if [ -z "$hook_risk" ]; then
        while IFS= read -r -d '' folder; do
            examine "$folder"
            folder_risk "$owner" "$mode" "$uid" 0
            [ -z "$risk" ] || { hook_risk="$folder $risk"; break; }
        done < <(folders_down_to "$(dirname "$step_hook")")
    fi
    if [ -z "$hook_risk" ]; then
        examine "$step_hook"
        if [ -z "$owner" ] || (((mode & 8#170000) != 8#100000)); then
            hook_risk="$step_hook is not a file"
        elif [ "$owner" != 0 ] && [ "$owner" != "$uid" ]; then
            hook_risk="$step_hook belongs to $(user_named "$owner")"
        elif (((mode & 8#022) != 0)); then
            hook_risk="$step_hook may be written by users other than its owner"
        fi
    fi
    if [ -n "$hook_risk" ]; then
        echo "ZQ_INSTALL_STEP_HOOK runs only a program that no one but you and root could change: $hook_risk." \
            "Nothing was installed." >&2
        exit 1
    fi
fi

umask 022
# What this run does is noted before each step, and putting back looks at what is there: a step
# that a signal kept from happening, or that happened just before the signal, is put back alike.
# Every path below is relative to the folder this run works in (the deepest folder on the way to
# $destination that was there already; $destination itself when it was), which no one but root
# can change once it passed.
dest="." # $destination, from there
created=() # folders this run makes, outermost first
created_ids=() # the identity of each once made ("" while its mkdir runs)
placed=() # what this run put in place, below $destination: zyk-quorvelin, the VST3 bundle
placed_ids=() # the identity of the new copy
placed_by=() # exchange (an older copy went to the staging folder) or rename (the name was free)
staging=""
staging_id=""
keep_staging=0
finished=0
step_count=0

# run_child COMMAND...: COMMAND in the background while this script waits for it, so that a trap
# runs as soon as its signal comes; finish ends it before it puts back.
run_child() {
    local status=0
    "$@" &
    wait $! || status=$?
    return $status
}

# step KIND PHASE PATH: the test seam around each check, folder made and move.
step() {
    [ -n "$step_hook" ] || return 0
    [ "$2" != before ] || step_count=$((step_count + 1))
    run_child "$step_hook" "$step_count" "$1" "$2" "$3"
}

# is_ours PATH IDENTITY: whether PATH is still what this run made or put in place: the same
# identity, or for a folder whose mkdir a signal cut short (identity unknown), a real folder of
# ours, which only this run could have made where it was missing.
is_ours() {
    examine "$1"
    [ -n "$owner" ] || return 1
    if [ -n "$2" ]; then
        [ "$identity" = "$2" ]
    else
        [ "$owner" = "$uid" ] && (((mode & 8#170000) == 8#040000))
    fi
}

# Puts back what this run changed, last change first: each new copy that took its place goes back
# to the staging folder by the same one step (the older copy, where there was one, returning to
# its name), the staging folder goes, and the folders this run made go (those there and empty).
roll_back() {
    local i item how
    for ((i = ${#placed[@]} - 1; i >= 0; i--)); do
        item=${placed[i]} how=${placed_by[i]}
        is_ours "$dest/$item" "${placed_ids[i]}" || continue
        run_child "$exchanger" "$how" "$dest/$item" "$staging/$item" || {
            echo "Could not put back $destination/$item: the older copy is in $destination/${staging##*/}." >&2
            keep_staging=1
        }
    done
    remove_staging
    for ((i = ${#created[@]} - 1; i >= 0; i--)); do
        ! is_ours "${created[i]}" "${created_ids[i]}" || rmdir -- "${created[i]}" 2>/dev/null || true
    done
}

# With the older copies replaced (or put back), nothing in the staging folder is needed. What
# cannot be removed (an immutable file among the older copies) stays there, and is named.
remove_staging() {
    if [ -n "$staging" ] && [ $keep_staging -eq 0 ] && is_ours "$staging" "$staging_id"; then
        remove_left "$staging"
        staging=""
    fi
}
remove_left() { # a staging folder
    rm -rf -- "$1" 2>/dev/null ||
        echo "Could not remove all of $destination/${1##*/}, which holds older copies: remove it by hand." >&2
}

finish() {
    local status=$?
    # Putting back is not cut short: further signals wait until it is done.
    trap '' HUP INT QUIT TERM
    # A program that still runs ends first (even one that the signal came too early to note).
    local running
    running=$(jobs -p)
    if [ -n "$running" ]; then
        kill -TERM $running 2>/dev/null || true
        wait 2>/dev/null || true
    fi
    if [ $finished -eq 0 ]; then
        roll_back
        echo "Nothing was installed." >&2
        [ $status -ne 0 ] || status=1
    fi
    remove_staging
    release_destination_lock
    exit $status
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 131' QUIT
trap 'exit 143' TERM

# Before anything there is examined, this run waits for any other in the same destination (named
# by its path with every link resolved, as root takes it below), and keeps it out until it is done.
take_destination_lock "$(realpath -m -- "$destination")" "the install of process $$" "$lock_wait" || {
    echo "$lock_problem" >&2
    exit 1
}

# JUCE puts the plug-in's artefacts in a folder named after the configuration that was built.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [[ ! "$build_type" =~ ^[A-Za-z0-9_]*$ ]]; then
    echo "The build's configuration is not a plain name ($(printf '%q' "$build_type") in $build/CMakeCache.txt)." >&2
    exit 1
fi
plugin_artefacts="plugin/ZykQuorvelin_artefacts${build_type:+/$build_type}"

# What goes where: "built item|installed item", the first below $build, the second below
# $destination. Everything is checked before anything is written.
items=()
for library in platform/coreaudio_server/libzq_audio_server_host.so platform/corefoundation/libzq_corefoundation.so \
    platform/common/libzq_platform_common.so; do
    # One copy of each shared library for the whole product: the plug-in and the driver it loads
    # must share the platform stand-ins' state in one process. The removal script names these
    # same files, and leaves anything else in lib/.
    items+=("$library|zyk-quorvelin/lib/${library##*/}")
done
items+=("driver/ZykQuorvelin8ch.driver|zyk-quorvelin/HAL/ZykQuorvelin8ch.driver"
    "uninstaller/Uninstall Zyk Quorvelin|zyk-quorvelin/Uninstall Zyk Quorvelin"
    "uninstaller/uninstall_zyk_quorvelin_plugins.sh|zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh")
plugin_built=0
if [ -d "$build/$plugin_artefacts/VST3/Zyk Quorvelin.vst3" ]; then
    plugin_built=1
    items+=("$plugin_artefacts/VST3/Zyk Quorvelin.vst3|vst3/Zyk Quorvelin.vst3")
fi
standalone_built=0
if [ -e "$build/$plugin_artefacts/Standalone/Zyk Quorvelin" ]; then
    standalone_built=1
    items+=("$plugin_artefacts/Standalone/Zyk Quorvelin|zyk-quorvelin/Standalone/Zyk Quorvelin"
        "$plugin_artefacts/Helpers/Zyk Quorvelin Plug-in Scanner|zyk-quorvelin/Helpers/Zyk Quorvelin Plug-in Scanner")
fi
# Each item takes its place through this helper of the build's (it is installed nowhere).
exchanger="$build/uninstaller/zq-exchange-names"
for built_item in "${items[@]%%|*}" uninstaller/zq-exchange-names; do
    exists "$build/$built_item" || { echo "Not built: $build/$built_item (run scripts/run.sh first)." >&2; exit 1; }
done

# The nearest existing ancestor of what we create must be writable by us.
writable_ancestor() {
    local folder=$1
    while [ ! -e "$folder" ]; do folder=$(dirname "$folder"); done
    [ -w "$folder" ]
}
for folder in "$product" "$vst3_folder"; do
    if ! writable_ancestor "$folder"; then
        echo "Installing into ${root:-/} needs administrator rights: run 'sudo scripts/install.sh'," >&2
        echo "or install into a folder of your own with --prefix." >&2
        exit 1
    fi
done

refuse() { # place risk
    echo "Root installs only below folders that no other user can change: $1 $2, so a user other than root" \
        "could put a link or a folder of theirs on the way and lead root's files elsewhere. Install below" \
        "folders of root's (the default, /), or without sudo into a folder of your own." >&2
    exit 1
}

# way_risk FOLDER PARENT MAKES: why root may not go through FOLDER (in PARENT) as it is now, in
# risk: it must pass the folder rule (MAKES 1: one that root makes names in), or be missing from
# a folder that no one but root may write, where root will make it.
way_risk() {
    local folder=$1 parent=${2:-/} makes=$3
    examine "$folder"
    if [ -n "$owner" ]; then
        folder_risk "$owner" "$mode" 0 "$makes"
    elif exists "$folder"; then
        risk="cannot be examined"
    else
        examine "$parent"
        folder_risk "$owner" "$mode" 0 1
        [ -z "$risk" ] || risk="is missing from a folder that users other than its owner may write"
    fi
}

# real_path PATH TRUSTED: PATH with each link on it resolved, in real_path, as root may follow it:
# a link of root's (or of the user TRUSTED) in a folder that passed the rule, so that no one else
# chose where it leads (a link of another user's, even in a sticky folder, is refused). What is
# missing is taken as it is written. On a folder or link that fails, risk_place and risk say which
# and why, and it returns 1.
real_path() {
    local pending=$1 trusted=$2 resolved="" part links=0 target
    risk=""
    while [ -n "$pending" ]; do
        while [[ "$pending" == /* ]]; do pending=${pending#/}; done
        part=${pending%%/*}
        pending=${pending:${#part}}
        case "$part" in
            "" | .) continue ;;
            ..) resolved=${resolved%/*}; continue ;;
        esac
        risk_place="$resolved/$part"
        examine "$risk_place"
        if [ -z "$owner" ]; then
            resolved=$risk_place # still missing: the examination of the way decides
        elif (((mode & 8#170000) == 8#040000)); then
            folder_risk "$owner" "$mode" "$trusted" 0
            [ -z "$risk" ] || return 1
            resolved=$risk_place
        elif (((mode & 8#170000) == 8#120000)) && { [ "$owner" = 0 ] || [ "$owner" = "$trusted" ]; }; then
            [ $((links += 1)) -le 40 ] || { risk_place=$1 risk="leads through more than 40 symbolic links"; return 1; }
            # Every character of the target, a line break at its end too.
            target=$(readlink -- "$risk_place" && echo .)
            target=${target%$'\n.'}
            [[ "$target" != /* ]] || resolved=""
            pending="$target/$pending"
        else
            folder_risk "$owner" "$mode" "$trusted" 0
            [ "$risk" != "is a symbolic link, not a folder" ] || risk="is a symbolic link of $(user_named "$owner")"
            return 1
        fi
    done
    real_path=${resolved:-/}
}

# whole_path WHAT PATH: refuses a resolved PATH that holds a line break or another control
# character, which no report, no removal and no reader of a line could then take whole.
whole_path() {
    [[ "$2" != *[[:cntrl:]]* ]] && return 0
    echo "$1 leads to a path that holds a line break or another control character, $(printf '%q' "$2"):" \
        "root installs only by paths that every reader takes whole." >&2
    exit 1
}

# The folders below $destination that items go in, outermost first, each once.
below=()
declare -A listed=()
for item in "${items[@]}"; do
    folder="" rest=${item#*|}
    rest=${rest%/*}
    while [ -n "$rest" ]; do
        folder=${folder:+$folder/}${rest%%/*}
        [[ "$rest" == */* ]] && rest=${rest#*/} || rest=""
        [ -n "${listed[$folder]+set}" ] || { listed[$folder]=1; below+=("$folder"); }
    done
done

# What root installs from a build, no user but root and the one who ran sudo may be able to
# change: each folder on the way to the build folder (each link there theirs), each folder in it on
# the way to an item, and every entry of each item and of what root runs or reads from it (each
# file, folder and link theirs; no file or folder that others may write). A risk sets risk and
# risk_place.
builder=0
[[ ! "${SUDO_UID-}" =~ ^[1-9][0-9]{0,9}$ ]] || builder=$SUDO_UID
build_risk() {
    local path folder entry kind on_the_way=() built=(./uninstaller/zq-exchange-names)
    declare -A listed_way=()
    real_path "$build" "$builder" || return 0
    whole_path --build "$real_path"
    [ ! -e "$build/CMakeCache.txt" ] || built+=(./CMakeCache.txt)
    for path in "${items[@]%%|*}"; do built+=("./$path"); done
    for path in "${built[@]}"; do
        folder=${path%/*}
        while [ "$folder" != . ]; do
            [ -n "${listed_way[$folder]+set}" ] || { listed_way[$folder]=1; on_the_way+=("$folder"); }
            folder=${folder%/*}
        done
    done
    # Folders on the way first (each alone), then each item whole; every name ends with a NUL.
    while IFS= read -r -d '' entry; do
        owner=${entry%% *} entry=${entry#* }
        mode=${entry%% *} entry=${entry#* }
        kind=${entry%% *} path=${entry#* }
        risk_place="$real_path/${path#./}"
        if [ "$kind" = wayd ]; then
            folder_risk "$owner" "$((8#$mode | 8#040000))" "$builder" 0
        elif [ "${kind#way}" != "$kind" ]; then
            risk="is not a folder"
        elif [ "$owner" != 0 ] && [ "$owner" != "$builder" ]; then
            risk="belongs to $(user_named "$owner")"
        elif [ "$kind" != f ] && [ "$kind" != d ] && [ "$kind" != l ]; then
            risk="is not a file, a folder or a symbolic link"
        elif [ "$kind" != l ] && (((8#$mode & 8#022) != 0)); then
            risk="may be written by users other than its owner"
        fi
        [ -z "$risk" ] || return 0
    done < <(cd -- "$real_path" && find "${on_the_way[@]}" -maxdepth 0 -printf '%U %m way%y %p\0' &&
        find "${built[@]}" -printf '%U %m %y %p\0')
}

# Before anything is made, root examines the whole way: every folder from / down to
# $destination, and every folder below it that an item goes in, each as it is now; and what it
# will install and run.
if [ $as_root -eq 1 ]; then
    real_path "$root" 0 || refuse "$risk_place" "$risk"
    whole_path --prefix "$real_path"
    root=${real_path%/}
    set_destination
    while IFS= read -r -d '' folder; do
        makes=0
        [ "$folder" != "$destination" ] || makes=1
        way_risk "$folder" "${folder%/*}" $makes
        [ -z "$risk" ] || refuse "$folder" "$risk"
        exists "$folder" || break
    done < <(folders_down_to "$destination")
    if exists "$destination"; then
        for folder in "${below[@]}"; do
            folder="$destination/$folder"
            exists "$folder" || [ -e "${folder%/*}" ] || continue # below a folder this run makes
            way_risk "$folder" "${folder%/*}" 1
            [ -z "$risk" ] || refuse "$folder" "$risk"
        done
    fi
    trusted="root"
    [ "$builder" = 0 ] || trusted="root and $(user_named "$builder")"
    build_risk
    if [ -n "$risk" ]; then
        echo "Root installs only a build that no user but $trusted can change: $risk_place $risk, so another" \
            "user could change what root installs and runs. Install a build of your own, with sudo." >&2
        exit 1
    fi
fi

# make_folder FOLDER SHOWN: makes FOLDER (a path from here; SHOWN, the whole path) when it is
# missing, and examines it once made; as root, examines it (and where it is missing, the folder
# it goes in) right before.
make_folder() {
    local folder=$1 shown=$2
    step check before "$shown"
    if [ $as_root -eq 1 ]; then
        way_risk "$folder" "${folder%/*}" 1
        [ -z "$risk" ] || refuse "$shown" "$risk"
    fi
    step check after "$shown"
    ! exists "$folder" || return 0
    step make before "$shown"
    created+=("$folder")
    created_ids+=("")
    run_child mkdir -m 0755 -- "$folder" || {
        unset 'created[-1]' 'created_ids[-1]'
        exit 1
    }
    step make after "$shown"
    examine "$folder"
    created_ids[-1]=$identity
    folder_risk "$owner" "$mode" "$uid" 1
    [ -z "$risk" ] || [ $as_root -eq 0 ] || refuse "$shown" "$risk"
}

# Down from /, a folder at a time, each examined right before it goes in, to the deepest folder on
# the way that is there already: the folder this run works in.
cd /
mapfile -t -d '' way < <(folders_down_to "$destination")
for ((i = 1; i < ${#way[@]}; i++)); do
    name=${way[i]##*/}
    exists "$name" || break
    makes=0
    [ "${way[i]}" != "$destination" ] || makes=1
    step check before "${way[i]}"
    if [ $as_root -eq 1 ]; then
        way_risk "$name" . $makes
        [ -z "$risk" ] || refuse "${way[i]}" "$risk"
    fi
    step check after "${way[i]}"
    cd -P -- "$name"
    if [ $as_root -eq 1 ]; then
        # What was examined is where it went: no link, nothing exchanged meanwhile.
        expected=$identity
        examine .
        [ "$identity" = "$expected" ] || refuse "${way[i]}" "changed while it was examined"
    fi
done
for (( ; i < ${#way[@]}; i++)); do
    dest="$dest/${way[i]##*/}"
    make_folder "$dest" "${way[i]}"
done

# What an earlier run left when it was stopped where it could not put back (SIGKILL, a power
# cut): its staging folders, ours and named as below, go. (No run that is still alive has one
# here: each holds the lock while its staging folder is there.)
for stale in "$dest"/.zyk-quorvelin-install.*; do
    examine "$stale"
    if [ "$owner" = "$uid" ] && (((mode & 8#170000) == 8#040000)); then run_child remove_left "$stale"; fi
done

# The product folder arrives whole; the VST3 folder, which other plug-ins share, is examined
# before it is used, and made when missing.
[ $plugin_built -eq 0 ] || make_folder "$dest/vst3" "$vst3_folder"
# An installed product folder is replaced only by a folder: a link or a file there is not ours to
# exchange, and whatever it leads to would be left behind.
if exists "$dest/zyk-quorvelin"; then
    examine "$dest/zyk-quorvelin"
    if (((mode & 8#170000) != 8#040000)); then
        echo "$product is not a folder (a symbolic link or a file): move it away to install here." >&2
        exit 1
    fi
fi

# A name of its own, noted before the folder is made; only root can write beside it (checked above).
staging="$dest/$(mktemp -u -- ".zyk-quorvelin-install.XXXXXX")"
step make before "$destination/${staging##*/}"
run_child mkdir -m 0700 -- "$staging" || {
    staging=""
    exit 1
}
step make after "$destination/${staging##*/}"
examine "$staging"
staging_id=$identity

# Everything is copied into the staging folder, laid out as below $destination, so that the run
# paths set there (relative to each binary) hold once the items are in place. A link in the build
# is copied as a link, and no mode is set through one.
staged_folders=()
for folder in "${below[@]}"; do staged_folders+=("$staging/$folder"); done
run_child mkdir -p -- "${staged_folders[@]}"
staged_items=()
for item in "${items[@]}"; do
    staged_items+=("$staging/${item#*|}")
    run_child cp -R -P --no-preserve=ownership -- "$build/${item%%|*}" "${staged_items[-1]}"
done
run_child find "${staged_items[@]}" ! -type l -exec chmod go-w -- {} +
removal_script="zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh"
if [ ! -f "$staging/$removal_script" ] || [ -L "$staging/$removal_script" ]; then
    echo "The removal script in the build is not a file: $build/uninstaller/uninstall_zyk_quorvelin_plugins.sh" >&2
    exit 1
fi
chmod 0755 -- "$staging/$removal_script"

# way_to_libraries BINARY: the way from the folder of BINARY (a path below the staging folder,
# laid out as below $destination) to the product's lib/, in libraries_way: "../" steps, then names.
way_to_libraries() {
    local from=${1%/*} up="" libraries=zyk-quorvelin/lib
    while [ -n "$from" ] && [ "$from" != $libraries ] && [[ $libraries != "$from"/* ]]; do
        up+=../
        [[ "$from" == */* ]] && from=${from%/*} || from=""
    done
    if [ "$from" = $libraries ]; then
        libraries_way=${up%/}
        libraries_way=${libraries_way:-.}
    else
        libraries_way=$up${libraries#"$from"/}
    fi
}

# The run paths of the copies still name the build folder: point each binary at the product's lib/.
while IFS= read -r -d '' binary; do
    IFS= read -r -n 4 -d '' magic <"$binary" || true
    [ "$magic" = $'\x7fELF' ] || continue
    way_to_libraries "${binary#"$staging"/}"
    run_child cmake -DBINARY="$binary" -DRUNPATH="\$ORIGIN/$libraries_way" -P "$checkout/scripts/install-rpath.cmake" >/dev/null
done < <(find "${staged_items[@]}" -type f -print0)

# carry_over FOLDER: what the installed product folder holds besides this install's items (a file
# someone put there, another library in lib/, an item this build lacks) comes into the new copy,
# hard-linked (the same files, nothing copied), so that putting the new copy in place loses none
# of it. FOLDER is a folder below the product folder, "" for itself.
is_item() {
    local item
    for item in "${items[@]}"; do [ "$1" != "${item#*|}" ] || return 0; done
    # An older install kept the Standalone in the product folder itself, where it found no worker.
    [ $standalone_built -eq 1 ] && [ "$1" = "zyk-quorvelin/Zyk Quorvelin" ] && [ -f "$dest/$1" ] && [ ! -L "$dest/$1" ]
}
carry_over() {
    local folder="zyk-quorvelin${1:+/$1}" entry name
    while IFS= read -r -d '' entry; do
        name="$folder/${entry##*/}"
        if is_item "$name"; then
            continue
        elif ! exists "$staging/$name"; then
            run_child cp -a -l -- "$dest/$name" "$staging/$name"
        elif [ -d "$dest/$name" ] && [ ! -L "$dest/$name" ] && [ -d "$staging/$name" ]; then
            carry_over "${name#zyk-quorvelin/}"
        fi
    done < <(find "$dest/$folder" -mindepth 1 -maxdepth 1 -print0)
}
[ ! -d "$dest/zyk-quorvelin" ] || carry_over ""

# place ITEM: puts the staged ITEM (the product folder, or the VST3 bundle) in its place below
# $destination in one step: exchanged with the installed copy, or given the name while it is free.
place() {
    local item=$1 how=rename
    ! exists "$dest/$item" || how=exchange
    examine "$staging/$item"
    placed+=("$item")
    placed_ids+=("$identity")
    placed_by+=("$how")
    step move before "$destination/$item"
    run_child "$exchanger" "$how" "$staging/$item" "$dest/$item"
    step move after "$destination/$item"
}
# The product folder first: the moment between the two holds the new libraries beside the older
# plug-in (or no plug-in yet), which still loads; the other way round, a new plug-in would meet
# older libraries.
place zyk-quorvelin
[ $plugin_built -eq 0 ] || place "vst3/Zyk Quorvelin.vst3"
finished=1
remove_staging
release_destination_lock
for item in "${items[@]}"; do echo "Installed $destination/${item#*|}"; done
[ $plugin_built -eq 1 ] ||
    echo "The plug-in is not built yet ($build/$plugin_artefacts): only the driver and the uninstaller were installed." >&2

# The uninstaller removes root's install with administrator rights through pkexec, which a
# fresh Debian 12 lacks (an install of a user's own goes with their own rights). A system-wide
# install puts it in place; when it is still missing, say what the uninstaller needs and how to
# remove by hand. (ZQ_PKEXEC_PROGRAM names a stand-in, for tests.)
pkexec_program=${ZQ_PKEXEC_PROGRAM:-/usr/bin/pkexec}
if [ ! -x "$pkexec_program" ] && [ -z "$root" ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing pkexec, which the uninstaller needs to remove with administrator rights."
    apt_install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends pkexec)
    "${apt_install[@]}" >/dev/null || { apt-get update -qq && "${apt_install[@]}" >/dev/null; } || true
fi
quoted() { printf "'%s'" "${1//\'/\'\"\'\"\'}"; }
if [ ! -x "$pkexec_program" ] && [ "$(id -u)" -eq 0 ]; then
    echo "The uninstaller needs $pkexec_program, which is not installed. To get it: sudo apt-get install pkexec." \
        "To remove by hand instead: sudo rm -rf -- $(quoted "$product") $(quoted "$vst3_folder/Zyk Quorvelin.vst3")" >&2
fi

echo "To remove Zyk Quorvelin, run \"$product/Uninstall Zyk Quorvelin\"."
