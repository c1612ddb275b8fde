# Sourced by run.sh and test.sh (and by hand): installs what the build needs, points the
# compiler cache at this tree and defines configure and configure_and_build.
set -euo pipefail
if ! declare -F jobs_to_run > /dev/null; then
    # Sourced by hand: the checks below still answer as the scripts' do.
    source "$(dirname "${BASH_SOURCE[0]}")/command-line.sh"
    command_name="scripts/build-environment.sh"
    usage_about="Sourced: installs what the build needs, points the compiler cache at this tree and defines
configure and configure_and_build."
    usage_environment=(ZQ_JOBS "how many compile jobs run at once, 1 to 256 (default: every core)")
fi
jobs=$(jobs_to_run) || exit 2
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

scripts/install-dependencies.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
# Depend mode: ccache takes a file's headers from the compiler's own dependency list instead of
# running the preprocessor first. Preprocessing JUCE's headers again costs about 40 % more on
# every file the cache does not hold yet, which is every file of a first build.
export CCACHE_DEPEND=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
ninja_flags=(-j "$jobs")

# configure DIR [cmake options...]: a RelWithDebInfo build folder DIR; the configure output
# goes to DIR.configure.log and is shown only when it fails.
configure() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
}

# configure_and_build DIR [cmake options...]: configure DIR and build everything in it.
configure_and_build() {
    configure "$@"
    ninja -C "$1" "${ninja_flags[@]}"
}
