#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** Every status text the plug-in publishes (the acquisition's, the hosted pipeline's, the
    project save and restore messages, the editor's status and detail lines) is cut here, so a
    long system or plug-in message cannot grow a snapshot or a label without bound. */
inline constexpr int statusTextLimit = 512;

/** The first statusTextLimit characters of `text`. */
inline juce::String limitStatusText (const juce::String& text) { return text.substring (0, statusTextLimit); }

} // namespace audio_quorvelin
