#pragma once

#include "hosting/HostedPluginConfiguration.h"

namespace audio_quorvelin
{

/** All nine identity fields are equal, not only the three that name the plug-in. */
bool exactHostedIdentityEqual (const HostedPluginIdentity& a, const HostedPluginIdentity& b);

/** The input bus lists, then the output bus lists, equal element by element in bus index,
    enabled flag, channel set and channel count. */
bool topologiesEqual (const HostedPluginTopology& a, const HostedPluginTopology& b);

/** The loaded setup is the saved one exactly: both saved, the identity in all nine fields, the
    state bytes and the topology. */
bool hostedSetupRestoredExactly (const HostedPluginConfiguration& loaded, const HostedPluginConfiguration& saved);

} // namespace audio_quorvelin
