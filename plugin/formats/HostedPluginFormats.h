#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace audio_quorvelin
{

/** Adds to `manager` the Audio Unit format and then the VST3 format, in that order and
    owned by the manager, so that Audio Unit comes first wherever formats are listed.
    Every format manager that scans or creates hosted plug-ins is filled by it. */
void addProductionHostedPluginFormats (juce::AudioPluginFormatManager& manager);

} // namespace audio_quorvelin
