#!/bin/sh
# Runs a test program on a bare virtual X display (start it with xvfb-run -a and the server
# argument -noreset, so that the atoms made here outlive this script's connection). Without a window
# manager the display lacks the window-manager atoms that JUCE looks up only if they exist, and
# JUCE then asks for properties of atom 0; interning each atom once creates it.
python3 - <<'PY' || exit 1
import ctypes, ctypes.util
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    raise SystemExit("no X display")
for name in ("WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE "
             "_NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN").split():
    x11.XInternAtom(display, name.encode(), 0)
x11.XCloseDisplay(display)
PY
# Libraries to preload into the test program alone (never into Xvfb or the shell).
if [ -n "$ZQ_TEST_PRELOAD" ]; then
    LD_PRELOAD="$ZQ_TEST_PRELOAD"
    export LD_PRELOAD
fi
exec "$@"
