#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace audio_quorvelin
{

/** What a stored preset text may hold at most: its size bound and the nesting of its records. */
UntrustedInputBounds presetTextInputBounds();

/** Parses a stored preset text as XML after checking what JUCE's parser does not bound (its
    encoding and its nesting depth). Null when the text is refused or is not one well-formed
    element. */
std::unique_ptr<juce::XmlElement> parsePresetXml (const juce::String& text);

} // namespace audio_quorvelin
