#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and builds every deliverable,
# then says where each one is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-dependencies.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 || { cat build.configure.log; exit 1; }
ninja -C build -j "${ZQ_JOBS:-$(nproc)}"

echo
echo "Built deliverables:"
found=0
for artefact in \
    "build/driver/ZykQuorvelin8ch.driver" \
    "build/plugin/ZykQuorvelin_artefacts/RelWithDebInfo/VST3/Zyk Quorvelin.vst3" \
    "build/plugin/ZykQuorvelin_artefacts/RelWithDebInfo/Standalone/Zyk Quorvelin" \
    "build/uninstaller/Uninstall Zyk Quorvelin"; do
    if [ -e "$artefact" ]; then
        echo "  $root/$artefact"
        found=1
    fi
done
[ "$found" -eq 1 ] || echo "  (none yet: the libraries and tests are in $root/build)"
echo "Benchmarks (run on demand): $root/build/bench/"

# The driver runs as the audio server would run it: loaded from its bundle, its
# output played into and read back from its input on a real-time IO thread.
if [ -x build/tests/driver/zq_driver_server ]; then
    echo
    echo "Loopback driver under the server harness:"
    build/tests/driver/zq_driver_server 2000 512
fi
