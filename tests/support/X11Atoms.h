#pragma once

namespace audio_quorvelin::test
{

/** Makes sure the X server named by DISPLAY knows the window-manager atoms that JUCE looks up
    without creating them (WM_PROTOCOLS and its friends). A bare Xvfb with no window manager
    has none of them yet, and JUCE then sets window properties with atom 0, which the server
    refuses with a fatal BadAtom error. Atoms live as long as the server, so one call per test
    program is enough; does nothing without DISPLAY. Call before JUCE opens the display. */
void internWindowManagerAtoms();

} // namespace audio_quorvelin::test
