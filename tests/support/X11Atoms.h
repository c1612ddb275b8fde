#pragma once

#include <optional>
#include <string>

namespace audio_quorvelin::test
{

/** Makes sure the X server named by DISPLAY knows the window-manager atoms that JUCE looks up
    without creating them (WM_PROTOCOLS and its friends). A bare Xvfb with no window manager
    has none of them yet, and JUCE then sets window properties with atom 0, which the server
    refuses with a fatal BadAtom error. The atoms live until the server resets, which it does
    when its last client disconnects, so this keeps its own connection open for the life of
    the process; does nothing without DISPLAY. Call once, before JUCE opens the display. */
void internWindowManagerAtoms();

/** Whether the X server of `display` knows the atom by that name; nothing when it cannot be
    reached. */
std::optional<bool> displayKnowsAtom (const std::string& display, const char* name);

} // namespace audio_quorvelin::test
