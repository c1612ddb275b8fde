#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace audio_quorvelin
{

/** One Audio Link: a named mono signal path between a physical input channel and one input
    channel of the hosted plug-in. */
struct LogicalChannel
{
    juce::Uuid uuid = juce::Uuid::null();
    juce::String name;
    bool enabled = true; // a disabled link stays but carries no signal
    std::int32_t order = 0; // explicit top-to-bottom position, 0 or more
    std::optional<juce::String> semanticRole; // optional role label

    /** The first failing rule's sentence, or ok. */
    juce::Result validate() const;

    bool operator== (const LogicalChannel& other) const;
    bool operator!= (const LogicalChannel& other) const { return ! operator== (other); }

    /** By order, then by UUID: the one ordering every sort of Audio Links uses. */
    bool operator<(const LogicalChannel& other) const;
};

} // namespace audio_quorvelin
