#!/usr/bin/env bash
# Installs the built deliverables of this Linux build:
#   <root>/usr/local/lib/vst3/Zyk Quorvelin.vst3                  the VST3 plug-in
#   <root>/usr/local/lib/zyk-quorvelin/Zyk Quorvelin              the Standalone
#   <root>/usr/local/lib/zyk-quorvelin/HAL/ZykQuorvelin8ch.driver the loopback driver bundle
#   <root>/usr/local/lib/zyk-quorvelin/Uninstall Zyk Quorvelin    the uninstaller and, beside
#   <root>/usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh   it, its removal script
#
#   scripts/install.sh [--prefix ROOT] [--build FOLDER]
# ROOT defaults to / (which needs administrator rights); FOLDER to build/.
set -euo pipefail
cd "$(dirname "$0")/.."

root=/
build=build
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) [ $# -ge 2 ] || { echo "--prefix needs a folder." >&2; exit 2; }; root=$2; shift ;;
        --build) [ $# -ge 2 ] || { echo "--build needs a folder." >&2; exit 2; }; build=$2; shift ;;
        *) echo "Unknown argument: $1 (use --prefix ROOT and --build FOLDER)" >&2; exit 2 ;;
    esac
    shift
done
case "$root" in /*) ;; *) root="$(pwd)/$root" ;; esac
root=${root%/}

product="$root/usr/local/lib/zyk-quorvelin"
vst3_folder="$root/usr/local/lib/vst3"
plugin_artefacts="$build/plugin/ZykQuorvelin_artefacts/RelWithDebInfo"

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
install -d -m 0755 "$product/HAL" "$vst3_folder"

replace() { # source destination: copy beside, then rename over any older copy
    local staging="$2.installing"
    rm -rf -- "$staging"
    cp -R --no-preserve=ownership -- "$1" "$staging"
    chmod -R go-w -- "$staging"
    rm -rf -- "$2"
    mv -- "$staging" "$2"
    echo "Installed $2"
}

replace "$build/driver/ZykQuorvelin8ch.driver" "$product/HAL/ZykQuorvelin8ch.driver"
replace "$build/uninstaller/Uninstall Zyk Quorvelin" "$product/Uninstall Zyk Quorvelin"
replace "$build/uninstaller/uninstall_zyk_quorvelin_plugins.sh" "$product/uninstall_zyk_quorvelin_plugins.sh"
chmod 0755 "$product/uninstall_zyk_quorvelin_plugins.sh"

if [ -d "$plugin_artefacts/VST3/Zyk Quorvelin.vst3" ]; then
    replace "$plugin_artefacts/VST3/Zyk Quorvelin.vst3" "$vst3_folder/Zyk Quorvelin.vst3"
    replace "$plugin_artefacts/Standalone/Zyk Quorvelin" "$product/Zyk Quorvelin"
else
    echo "The plug-in is not built yet ($plugin_artefacts): only the driver and the uninstaller were installed." >&2
fi

echo "To remove Zyk Quorvelin, run \"$product/Uninstall Zyk Quorvelin\"."
