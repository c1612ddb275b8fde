#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** The one rule for every user-given routing name and role: well-formed UTF-8, not empty, no leading or
    trailing white space, and no control character (below U+0020, or U+007F) anywhere.
    There is deliberately no length limit here; the saved forms bound counts and lengths. */
bool isSafeRoutingName (const juce::String& text);

/** The same rule without the emptiness check: well-formed UTF-8 (see isWellFormedUtf8), no
    leading or trailing white space and no control character. Shared by every user-visible text that the saved forms carry. */
bool isTrimmedTextWithoutControlCharacters (const juce::String& text);

} // namespace audio_quorvelin
