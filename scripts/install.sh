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
)
usage_notes="A relative ROOT or FOLDER is taken from the checkout's top folder."
read_command_line "$@"
cd "$(dirname "$0")/.."

root=${option_prefix-/}
build=${option_build-build}
case "$root" in /*) ;; *) root="$(pwd)/$root" ;; esac
root=${root%/}

product="$root/usr/local/lib/zyk-quorvelin"
vst3_folder="$root/usr/local/lib/vst3"
# JUCE puts the plug-in's artefacts in a folder named after the configuration that was built.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
plugin_artefacts="$build/plugin/ZykQuorvelin_artefacts${build_type:+/$build_type}"

required=("$build/driver/ZykQuorvelin8ch.driver" "$build/uninstaller/Uninstall Zyk Quorvelin"
    "$build/uninstaller/uninstall_zyk_quorvelin_plugins.sh")
for item in "${required[@]}"; do
    [ -e "$item" ] || { echo "Not built: $item (run scripts/run.sh first)." >&2; exit 1; }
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

umask 022
install -d -m 0755 "$product/HAL" "$product/lib" "$vst3_folder"

replace() { # source destination: copy beside, then rename over any older copy
    local staging="$2.installing"
    rm -rf -- "$staging"
    cp -R --no-preserve=ownership -- "$1" "$staging"
    chmod -R go-w -- "$staging"
    rm -rf -- "$2"
    mv -- "$staging" "$2"
    echo "Installed $2"
}

# One copy of each shared library for the whole product: the plug-in and the driver it loads
# must share the platform stand-ins' state in one process. The removal script names these same
# files, and leaves anything else in lib/.
for library in platform/coreaudio_server/libzq_audio_server_host.so platform/corefoundation/libzq_corefoundation.so \
    platform/common/libzq_platform_common.so; do
    [ -e "$build/$library" ] || { echo "Not built: $build/$library (run scripts/run.sh first)." >&2; exit 1; }
    replace "$build/$library" "$product/lib/$(basename "$library")"
done

replace "$build/driver/ZykQuorvelin8ch.driver" "$product/HAL/ZykQuorvelin8ch.driver"
replace "$build/uninstaller/Uninstall Zyk Quorvelin" "$product/Uninstall Zyk Quorvelin"
replace "$build/uninstaller/uninstall_zyk_quorvelin_plugins.sh" "$product/uninstall_zyk_quorvelin_plugins.sh"
chmod 0755 "$product/uninstall_zyk_quorvelin_plugins.sh"

installed=("$product/lib" "$product/HAL/ZykQuorvelin8ch.driver" "$product/Uninstall Zyk Quorvelin")
if [ -d "$plugin_artefacts/VST3/Zyk Quorvelin.vst3" ]; then
    replace "$plugin_artefacts/VST3/Zyk Quorvelin.vst3" "$vst3_folder/Zyk Quorvelin.vst3"
    installed+=("$vst3_folder/Zyk Quorvelin.vst3")
else
    echo "The plug-in is not built yet ($plugin_artefacts): only the driver and the uninstaller were installed." >&2
fi
if [ -e "$plugin_artefacts/Standalone/Zyk Quorvelin" ]; then
    scan_worker="$plugin_artefacts/Helpers/Zyk Quorvelin Plug-in Scanner"
    [ -e "$scan_worker" ] || { echo "Not built: $scan_worker (run scripts/run.sh first)." >&2; exit 1; }
    install -d -m 0755 "$product/Standalone" "$product/Helpers"
    replace "$plugin_artefacts/Standalone/Zyk Quorvelin" "$product/Standalone/Zyk Quorvelin"
    replace "$scan_worker" "$product/Helpers/Zyk Quorvelin Plug-in Scanner"
    installed+=("$product/Standalone/Zyk Quorvelin" "$product/Helpers/Zyk Quorvelin Plug-in Scanner")
    # An older install kept the Standalone in the product folder itself, where it found no worker.
    [ ! -f "$product/Zyk Quorvelin" ] || [ -L "$product/Zyk Quorvelin" ] || rm -f -- "$product/Zyk Quorvelin"
fi

# The run paths of the copies still name the build folder: point them at $product/lib.
binaries=$(mktemp)
trap 'rm -f -- "$binaries"' EXIT
find "${installed[@]}" -type f -print >"$binaries"
cmake -DLIST_FILE="$binaries" -DLIBDIR="$product/lib" -P scripts/install-rpath.cmake >/dev/null

# The uninstaller removes with administrator rights through pkexec, which a fresh Debian 12
# lacks. A system-wide install puts it in place; when it is still missing, say what the
# uninstaller needs and how to remove by hand. (ZQ_PKEXEC_PROGRAM names a stand-in, for tests.)
pkexec_program=${ZQ_PKEXEC_PROGRAM:-/usr/bin/pkexec}
if [ ! -x "$pkexec_program" ] && [ -z "$root" ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing pkexec, which the uninstaller needs to remove with administrator rights."
    apt_install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends pkexec)
    "${apt_install[@]}" >/dev/null || { apt-get update -qq && "${apt_install[@]}" >/dev/null; } || true
fi
quoted() { printf "'%s'" "${1//\'/\'\"\'\"\'}"; }
if [ ! -x "$pkexec_program" ]; then
    echo "The uninstaller needs $pkexec_program, which is not installed. To get it: sudo apt-get install pkexec." \
        "To remove by hand instead: sudo rm -rf -- $(quoted "$product") $(quoted "$vst3_folder/Zyk Quorvelin.vst3")" >&2
fi

echo "To remove Zyk Quorvelin, run \"$product/Uninstall Zyk Quorvelin\"."
