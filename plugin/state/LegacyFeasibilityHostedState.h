#pragma once

#include "hosting/HostedPluginConfiguration.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace audio_quorvelin
{

/** What a project of the first legacy schema hosted: an internal synthetic effect that the
    scanner never publishes, so a project restored with it finds its hosted plug-in unavailable
    rather than silently replaced. */
juce::PluginDescription makeLegacyFeasibilityHostedDescription();

/** The identity of that description ('AQS8' unique id, 'AQS7' deprecated id). */
HostedPluginIdentity makeLegacyFeasibilityHostedIdentity();

/** A default hosted setup with that identity and its 8-byte processor state: 'AQS3' then the
    float 1.0, both little-endian. */
HostedPluginConfiguration makeLegacyFeasibilityHostedConfiguration();

} // namespace audio_quorvelin
