#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the benchmarks need.
# Does nothing when they are all present already.
set -euo pipefail
source "$(dirname "$0")/command-line.sh"
usage_about="Installs the Debian 12 packages that the build, the tests and the benchmarks need, as root or
through sudo (apt-get). Does nothing when they are all installed already."
read_command_line "$@"

packages=(
    build-essential cmake ninja-build ccache pkg-config git mold
    procps # pgrep: scripts/test.sh stops and resumes its background builds' processes
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev libgl-dev
    xvfb xauth imagemagick fonts-inter
    libzita-resampler-dev libsamplerate0-dev libsoxr-dev libspeexdsp-dev
    clang-14 libclang-rt-14-dev clang-format-14
    # pluginval, the plug-in validator that scripts/test.sh builds
    ladspa-sdk libflac-dev libvorbis-dev libogg-dev zlib1g-dev libxcomposite-dev libxrender-dev patch
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
