#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and builds every deliverable,
# then says where each one is.
source "$(dirname "$0")/build-environment.sh"

configure_and_build build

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
