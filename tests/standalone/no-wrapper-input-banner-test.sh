#!/usr/bin/env bash
# The Standalone program opens on the plug-in's editor alone. Its audio comes from the
# plug-in's own input device, so JUCE's wrapper opens no audio input of its own and shows no
# "Audio input is muted to avoid feedback loop" banner (light yellow) above the editor, which a
# user would read as the plug-in's input being muted.
# Usage: no-wrapper-input-banner-test.sh <Standalone executable>
set -u
program=$1
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$@"
fi

source "$(dirname "$0")/standalone-program.sh"

# Pixels of one colour on the whole screen.
pixels_of() {
    convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}

home=$(mktemp -d)
trap 'kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT
if ! start_standalone; then
    echo "FAIL: the program did not start"
    cat "$home/program.log"
    exit 1
fi

# The editor's background colour covers much of the window once it is drawn.
editor=0
for _ in $(seq 1 100); do
    import -window root "$home/screen.png" 2>/dev/null
    editor=$(pixels_of "$home/screen.png" '#0D1116')
    [ "$editor" -gt 50000 ] && break
    sleep 0.2
done
sleep 0.5
import -window root "$home/screen.png"
banner=$(pixels_of "$home/screen.png" '#FAFAD2') # JUCE's lightgoldenrodyellow
if [ "$editor" -le 50000 ]; then
    echo "FAIL: the editor never appeared on the screen"
    exit 1
fi
if [ "$banner" -gt 0 ]; then
    echo "FAIL: $banner pixels of the wrapper's muted-input banner are on the screen"
    exit 1
fi
echo "ok: the editor is drawn ($editor background pixels) without the wrapper's banner"
