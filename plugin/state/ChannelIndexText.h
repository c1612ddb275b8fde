#pragma once

#include "state/StateValueTypes.h"

#include <optional>

namespace audio_quorvelin
{

/** The indices in decimal joined by "," without spaces; no index gives the empty text. */
juce::String toChannelIndexText (const std::vector<int>& indices);

/** Reads the saved index text of a project-state channel intent for its kind. On failure: no
    value and the sentence in `error`. */
std::optional<std::vector<int>> channelIndicesFromText (
    const juce::String& text, PhysicalChannelIntentKind kind, juce::String& error);

/** A whole base-10 integer: at most one leading "-", then digits only (no blank, no "+"), in the
    range of a 64-bit integer. */
std::optional<std::int64_t> parseWholeDecimal (const juce::String& text);

} // namespace audio_quorvelin
