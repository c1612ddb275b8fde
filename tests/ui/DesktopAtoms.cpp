// Without a window manager, Xvfb does not know the window-manager atoms that JUCE looks up
// "only if they exist", and JUCE then sets properties named by atom 0, which X refuses. The
// test windows intern them first, on a connection kept open so the server keeps them.
#include <X11/Xlib.h>

#include <initializer_list>

namespace audio_quorvelin::test
{

namespace
{
/** The connection that keeps the atoms alive, closed when the test program ends. */
struct AtomKeeper
{
    Display* display = XOpenDisplay (nullptr);

    AtomKeeper()
    {
        if (display == nullptr)
            return;
        for (const auto* name : { "KWM_WIN_DECORATION", "WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS",
                 "WM_STATE", "WM_TAKE_FOCUS", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_MOTIF_WM_HINTS",
                 "_NET_FRAME_EXTENTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PING", "_NET_WM_STATE",
                 "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO",
                 "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA", "_WIN_HINTS" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }

    ~AtomKeeper()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};
} // namespace

void internWindowManagerAtoms() { static AtomKeeper keeper; }

} // namespace audio_quorvelin::test

namespace
{
// JUCE looks the atoms up when it first connects, at start-up: intern them before main().
[[maybe_unused]] const bool atomsInterned = [] {
    audio_quorvelin::test::internWindowManagerAtoms();
    return true;
}();
} // namespace
