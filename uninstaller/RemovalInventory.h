#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace audio_quorvelin
{

/** What the removal script reports as installed. Each member holds "installed", "missing" or
    any other text, which counts as unexpected. */
struct RemovalInventory
{
    juce::String auv2; // the Audio Unit
    juce::String vst3; // the VST3 build of the plug-in
    juce::String hal; // the loopback audio device driver
    juce::String support; // the product's own files below the user's home folder

    /** Decodes the script's JSON object: the four members are required and must be strings;
        members of other names are ignored. Nothing on any other input. */
    static std::optional<RemovalInventory> fromJson (const juce::String& json);
};

} // namespace audio_quorvelin
