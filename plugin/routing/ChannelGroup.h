#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

/** A named group of Audio Links. Members keep the order in which they were stored. */
struct ChannelGroup
{
    juce::Uuid uuid = juce::Uuid::null();
    juce::String name;
    std::int32_t order = 0;
    std::vector<juce::Uuid> members; // Audio Link UUIDs; no null, no repeat

    /** The first failing rule's sentence, or ok. */
    juce::Result validate() const;

    bool operator== (const ChannelGroup& other) const;
    bool operator!= (const ChannelGroup& other) const { return ! operator== (other); }
};

} // namespace audio_quorvelin
