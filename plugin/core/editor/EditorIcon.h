#pragma once

#include <juce_graphics/juce_graphics.h>

namespace audio_quorvelin
{

/** The product mark drawn beside the editor's title, decoded from the PNG compiled into the
    plug-in; an invalid image when it cannot be decoded. */
juce::Image decodeEditorIcon();

} // namespace audio_quorvelin
