/*
 * Interns the window-manager atoms on a connection kept open for the life of the process, and
 * checks from a separate, short-lived connection whether a display knows an atom.
 */
#include "support/X11Atoms.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace audio_quorvelin::test
{
namespace
{
// The connection stays open for the life of the process: a server resets, and forgets every
// atom, when its last client disconnects. Held here so that it stays reachable.
Display* keptConnection = nullptr;
} // namespace

void internWindowManagerAtoms()
{
    const char* displayName = std::getenv ("DISPLAY");
    if (displayName == nullptr || *displayName == '\0')
        return;

    // A second call finds the kept connection and does nothing; a failed open leaves it null, so a
    // later call tries again.
    if (keptConnection != nullptr)
        return;
    Display* display = XOpenDisplay (displayName);
    if (display == nullptr)
        return;
    keptConnection = display;

    static const char* const names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
        "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN",
        "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE",
        "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE", "_NET_FRAME_EXTENTS",
        "_NET_WM_ICON", "_NET_WM_NAME", "_NET_WORKAREA", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_WINDOW_TYPE_COMBO",
        "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_WIN_HINTS" };
    for (const char* name : names)
        XInternAtom (display, name, False);
    // XSync waits until the server has handled every request, so the atoms exist when this
    // returns.
    XSync (display, False);
}

std::optional<bool> displayKnowsAtom (const std::string& display, const char* name)
{
    Display* connection = XOpenDisplay (display.c_str());
    if (connection == nullptr)
        return std::nullopt;
    // With only_if_exists True, XInternAtom creates nothing and returns None for an unknown name.
    const bool known = XInternAtom (connection, name, True) != None;
    XCloseDisplay (connection);
    return known;
}

} // namespace audio_quorvelin::test
