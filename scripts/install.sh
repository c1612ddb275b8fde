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
# Run as root, it writes only where no other user can change the way (uninstaller/folder-rule.sh,
# the rule by which the removal script removes): it takes the root's real path (every link
# resolved), and every folder from / down to each folder that an item goes in must be root's and
# writable by no one else, or root's and sticky, as /tmp is. It says which one is not before it
# makes anything. Then no one else can exchange a folder of the way for a link: nothing that root
# makes or moves below it, its staging folder among them, can be led elsewhere. A user's install
# into a folder of their own is checked only for being writable.
#
# It installs whole or leaves nothing of its run, wherever it stops: everything is copied, and its
# run paths set, in a staging folder beside the destination
# (<root>/usr/local/lib/.zyk-quorvelin-install.*); only then does each item take its place by a
# rename, the older copy moved aside. Each folder it makes and each move is noted before it is
# made, and putting back goes by what is there, so that a failure at any step (a part not built,
# a full disk, an item that cannot be replaced) or a signal at any moment (SIGHUP, SIGINT,
# SIGQUIT, SIGTERM; a second one is ignored while it puts back) puts every older copy back and
# removes the staging folder and every folder this run made.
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
    ZQ_INSTALL_MOVE_HOOK "a program run before and after each move with the move's number and \"moving\" or
                          \"moved\" (default: none; tests hold a move with it)"
)
usage_notes="A relative ROOT or FOLDER is taken from the checkout's top folder. Run as root, it installs only
below folders that no other user can change (each root's and writable by no one else, or sticky)."
read_command_line "$@"
cd "$(dirname "$0")/.."
source uninstaller/folder-rule.sh

root=${option_prefix-/}
build=${option_build-build}
case "$root" in /*) ;; *) root="$(pwd)/$root" ;; esac
as_root=0
[ "$(id -u)" -ne 0 ] || as_root=1
# Root writes by the real path, its links resolved once, here; that path is what is checked below.
[ $as_root -eq 0 ] || root=$(realpath -m -- "$root")
root=${root%/}

destination="$root/usr/local/lib"
product="$destination/zyk-quorvelin"
vst3_folder="$destination/vst3"
# JUCE puts the plug-in's artefacts in a folder named after the configuration that was built.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
plugin_artefacts="$build/plugin/ZykQuorvelin_artefacts${build_type:+/$build_type}"

# What goes where, below $destination: "built item|installed item". Everything is checked
# before anything is written.
items=()
for library in platform/coreaudio_server/libzq_audio_server_host.so platform/corefoundation/libzq_corefoundation.so \
    platform/common/libzq_platform_common.so; do
    # One copy of each shared library for the whole product: the plug-in and the driver it loads
    # must share the platform stand-ins' state in one process. The removal script names these
    # same files, and leaves anything else in lib/.
    items+=("$build/$library|zyk-quorvelin/lib/$(basename "$library")")
done
items+=("$build/driver/ZykQuorvelin8ch.driver|zyk-quorvelin/HAL/ZykQuorvelin8ch.driver"
    "$build/uninstaller/Uninstall Zyk Quorvelin|zyk-quorvelin/Uninstall Zyk Quorvelin"
    "$build/uninstaller/uninstall_zyk_quorvelin_plugins.sh|zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh")
plugin_built=0
if [ -d "$plugin_artefacts/VST3/Zyk Quorvelin.vst3" ]; then
    plugin_built=1
    items+=("$plugin_artefacts/VST3/Zyk Quorvelin.vst3|vst3/Zyk Quorvelin.vst3")
fi
standalone_built=0
if [ -e "$plugin_artefacts/Standalone/Zyk Quorvelin" ]; then
    standalone_built=1
    items+=("$plugin_artefacts/Standalone/Zyk Quorvelin|zyk-quorvelin/Standalone/Zyk Quorvelin"
        "$plugin_artefacts/Helpers/Zyk Quorvelin Plug-in Scanner|zyk-quorvelin/Helpers/Zyk Quorvelin Plug-in Scanner")
fi
for item in "${items[@]}"; do
    [ -e "${item%%|*}" ] || { echo "Not built: ${item%%|*} (run scripts/run.sh first)." >&2; exit 1; }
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

# folders_down_to PATH: every folder from / down to PATH, one a line, outermost first.
folders_down_to() {
    local folder="" part rest=${1#/}
    echo /
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        rest=${rest#"$part"}
        rest=${rest#/}
        folder="$folder/$part"
        echo "$folder"
    done
}

# only_root_can_change FOLDER...: whether no one but root can change any folder from / down to
# each FOLDER, those already there, outermost first, each examined without following a link; says
# which one another user could change. Once a folder passes, no one else can exchange what is in
# it, so the next one down is examined as it stays; the folders still missing are made by this
# run, as root's.
only_root_can_change() {
    local -A examined=()
    local target folder facts owner mode
    for target in "$@"; do
        while IFS= read -r folder; do
            [ -z "${examined[$folder]+set}" ] || continue
            examined[$folder]=1
            [ -e "$folder" ] || [ -L "$folder" ] || continue
            owner="" mode=0
            if facts=$(stat -c '%u %f' -- "$folder" 2>/dev/null); then owner=${facts%% *} mode=$((16#${facts#* })); fi
            folder_risk "$owner" "$mode" 0
            [ -z "$risk" ] || {
                echo "Root installs only below folders that no other user can change: $folder $risk, so a user" \
                    "other than root could exchange a folder on the way for a link and lead root's files elsewhere." \
                    "Install below folders of root's (the default, /), or without sudo into a folder of your own." >&2
                return 1
            }
        done < <(folders_down_to "$target")
    done
}

item_folders=()
for item in "${items[@]}"; do item_folders+=("$(dirname "$destination/${item#*|}")"); done
if [ $as_root -eq 1 ] && ! only_root_can_change "${item_folders[@]}"; then
    echo "Nothing was installed." >&2
    exit 1
fi

umask 022
# What this run does is noted before each step, and putting back looks at what is there: a step
# that a signal kept from happening, or that happened just before the signal, is put back alike.
created=() # folders this run makes, outermost first
moved_aside=() # installed items whose older copy goes to $staging/older
placed=() # installed items that this run's copy replaces
staging=""
keep_staging=0
finished=0
move_count=0
move_hook=${ZQ_INSTALL_MOVE_HOOK:-}

# make_folder FOLDER: FOLDER and its missing ancestors, each noted in created.
make_folder() {
    local folder=$1 missing=()
    while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
        missing=("$folder" "${missing[@]}")
        folder=$(dirname "$folder")
    done
    for folder in "${missing[@]}"; do
        created+=("$folder")
        mkdir -m 0755 -- "$folder" || { unset 'created[-1]'; return 1; }
    done
}

# move FROM TO: renames FROM to TO (never following a link at either), the test seam around it.
move() {
    move_count=$((move_count + 1))
    [ -z "$move_hook" ] || "$move_hook" "$move_count" moving
    mv -T -- "$1" "$2"
    [ -z "$move_hook" ] || "$move_hook" "$move_count" moved
}

exists() { [ -e "$1" ] || [ -L "$1" ]; }

# Puts back what this run changed, last change first: its copies go (those that took their
# place, the staging folder still holding the others), the older copies return (those that were
# moved aside), and the folders it made go (those that are there and empty).
roll_back() {
    local i item
    for ((i = ${#placed[@]} - 1; i >= 0; i--)); do
        item=${placed[i]}
        exists "$staging/new/$item" || rm -rf -- "$destination/$item"
    done
    for ((i = ${#moved_aside[@]} - 1; i >= 0; i--)); do
        item=${moved_aside[i]}
        exists "$staging/older/$item" || continue
        mv -T -- "$staging/older/$item" "$destination/$item" || {
            echo "Could not put back $destination/$item: its older copy is in $staging/older." >&2
            keep_staging=1
        }
    done
    remove_staging
    for ((i = ${#created[@]} - 1; i >= 0; i--)); do rmdir -- "${created[i]}" 2>/dev/null || true; done
}

# With the older copies replaced (or put back), nothing in the staging folder is needed.
remove_staging() {
    if [ -n "$staging" ] && [ $keep_staging -eq 0 ]; then rm -rf -- "$staging"; fi
}

finish() {
    local status=$?
    # Putting back is not cut short: further signals wait until it is done.
    trap '' HUP INT QUIT TERM
    if [ $finished -eq 0 ]; then
        roll_back
        echo "Nothing was installed." >&2
        [ $status -ne 0 ] || status=1
    fi
    remove_staging
    exit $status
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 131' QUIT
trap 'exit 143' TERM

make_folder "$destination"
# A folder that was missing at the check and that another user made meanwhile in a sticky folder
# (as /tmp is) is not made by this run: it is examined again, as it is now.
[ $as_root -eq 0 ] || only_root_can_change "$destination"
# A name of its own, noted before the folder is made; only root can write beside it (checked above).
staging=$(mktemp -u -- "$destination/.zyk-quorvelin-install.XXXXXX")
mkdir -m 0700 -- "$staging" || { staging=""; exit 1; }

# Everything is copied into the staging folder, laid out as below $destination, so that the run
# paths set there (relative to each binary) hold once the items are in place. A link in the build
# is copied as a link, and no mode is set through one.
for item in "${items[@]}"; do
    staged="$staging/new/${item#*|}"
    mkdir -p -- "$(dirname "$staged")"
    cp -R -P --no-preserve=ownership -- "${item%%|*}" "$staged"
    find "$staged" ! -type l -exec chmod go-w -- {} +
done
removal_script="zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh"
if [ ! -f "$staging/new/$removal_script" ] || [ -L "$staging/new/$removal_script" ]; then
    echo "The removal script in the build is not a file: $build/uninstaller/uninstall_zyk_quorvelin_plugins.sh" >&2
    exit 1
fi
chmod 0755 -- "$staging/new/$removal_script"

# The run paths of the copies still name the build folder: point them at the product's lib/.
find "$staging/new" -type f -print >"$staging/binaries"
cmake -DLIST_FILE="$staging/binaries" -DLIBDIR="$staging/new/zyk-quorvelin/lib" -P scripts/install-rpath.cmake >/dev/null

# set_aside ITEM: moves the installed ITEM (below $destination) into the staging folder, to put
# back if a later step fails.
set_aside() {
    mkdir -p -- "$(dirname "$staging/older/$1")"
    moved_aside+=("$1")
    move "$destination/$1" "$staging/older/$1"
}

for item in "${items[@]}"; do
    installed=${item#*|}
    make_folder "$(dirname "$destination/$installed")"
    if exists "$destination/$installed"; then set_aside "$installed"; fi
    placed+=("$installed")
    move "$staging/new/$installed" "$destination/$installed"
done
# An older install kept the Standalone in the product folder itself, where it found no worker.
if [ $standalone_built -eq 1 ] && [ -f "$product/Zyk Quorvelin" ] && [ ! -L "$product/Zyk Quorvelin" ]; then
    set_aside "zyk-quorvelin/Zyk Quorvelin"
fi
finished=1
for item in "${items[@]}"; do echo "Installed $destination/${item#*|}"; done
[ $plugin_built -eq 1 ] ||
    echo "The plug-in is not built yet ($plugin_artefacts): only the driver and the uninstaller were installed." >&2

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
