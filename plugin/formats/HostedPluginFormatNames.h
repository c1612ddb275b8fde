#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** The names the hosted plug-in formats go by (juce::AudioPluginFormat::getName), as identities,
    scan records and plug-in descriptions store them. */
inline constexpr const char* audioUnitFormatName = "AudioUnit";
inline constexpr const char* vst3FormatName = "VST3";

/** The format's name as people read it beside a plug-in: "AU" for an Audio Unit, any other
    name as it is. */
juce::String shortFormatName (const juce::String& formatName);

} // namespace audio_quorvelin
