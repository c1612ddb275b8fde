#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** One row of the complete-setup preset list. */
struct RoutingPresetListEntry
{
    juce::Uuid profileUuid = juce::Uuid::null();
    juce::String name;
    int availability = 0; // 0 ready, 1 input device not listed, 2 hosted plug-in not available
    juce::String detail; // one sentence
    bool isCurrent = false;
};

} // namespace audio_quorvelin
