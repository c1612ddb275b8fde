#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and builds every deliverable,
# then says where each one is.
source "$(dirname "$0")/command-line.sh"
usage_about="Sets a Debian 12 machine up (installs the packages the build needs, as root or through sudo),
builds every deliverable into build/ and says where each one is, runs the loopback driver under
the server harness, then plays the main job: the built plug-in in the headless host, writing
build/main-job.wav and build/main-job.json (and build/main-job-stalls.*, the same with stalls)."
usage_environment=(
    ZQ_JOBS "how many compile jobs run at once, 1 to 256 (default: every core)"
    CCACHE_MAXSIZE "the compiler cache's size (default: 8G)"
    DISPLAY "the X display of the main job (default: none, a virtual one through xvfb-run)"
)
read_command_line "$@"
source "$(dirname "$0")/build-environment.sh"

configure_and_build build

echo
echo "Built deliverables:"
found=0
for artefact in \
    "build/driver/ZykQuorvelin8ch.driver" \
    "build/plugin/ZykQuorvelin_artefacts/RelWithDebInfo/VST3/Zyk Quorvelin.vst3" \
    "build/plugin/ZykQuorvelin_artefacts/RelWithDebInfo/VST3/Zyk Quorvelin.vst3/Contents/Helpers/Zyk Quorvelin Plug-in Scanner" \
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

# The main job: the plug-in as a DAW would run it. The headless host loads the built VST3
# across the real VST3 boundary, restores a project that routes the default input device (the
# stand-in hardware's 8-channel instrument source) through eight Audio Links into the gain
# fixture (found by the product's own scanner) and arms automatic input, then plays it for
# 10 seconds on a realtime audio thread of its own, with a call of no samples before every tenth
# period, as a VST3 host makes when it flushes parameters.
plugin="$root/build/plugin/ZykQuorvelin_artefacts/RelWithDebInfo/VST3/Zyk Quorvelin.vst3"
host="$root/build/plugin/tools/zq_headless_host"
if [ -x "$host" ] && [ -e "$plugin" ]; then
    echo
    echo "Main job: 10 s of the default input device through Zyk Quorvelin.vst3 hosting the gain fixture"
    job_home=$(mktemp -d)
    mkdir -p "$job_home/.vst3"
    ln -s "$root/build/tests/fixtures/plugins/VST3/ZQ Gain Fixture.vst3" "$job_home/.vst3/"
    display=()
    [ -n "${DISPLAY:-}" ] || display=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset")
    HOME="$job_home" env -u ZYK_QUORVELIN_DEVICE_SCRIPT "${display[@]}" "$host" "--plugin=$plugin" \
        --configure=gain --seconds=10 --empty-calls-every=10 --wav="$root/build/main-job.wav" --report="$root/build/main-job.json" \
        2> >(grep -v '^ALSA lib' >&2)
    # The same with stalls that need no loaded machine: the device's IO thread pauses 100 ms two
    # seconds into the session and then delivers what it captured, and the host's audio thread
    # pauses 80 ms at 5 s; the bridge lets go of what either leaves beyond its target.
    echo
    echo "Main job with stalls: the device's IO 100 ms at 2 s, the host's audio thread 80 ms at 5 s"
    HOME="$job_home" env -u ZYK_QUORVELIN_DEVICE_SCRIPT "${display[@]}" "$host" "--plugin=$plugin" \
        --configure=gain --seconds=8 --device-stall-at=2 --device-stall-for=100 --stall-at=5 --stall-for=0.08 \
        --wav="$root/build/main-job-stalls.wav" --report="$root/build/main-job-stalls.json" \
        2> >(grep -v '^ALSA lib' >&2)
    rm -rf "$job_home"
fi
