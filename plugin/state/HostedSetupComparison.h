#pragma once

#include "hosting/HostedPluginConfiguration.h"

namespace audio_quorvelin
{

/** How the saved editor rectangle takes part when two hosted setups are compared exactly. */
enum class EditorBoundsComparison
{
    values, // both absent, or both present with equal rectangles
    presenceOnly // both absent, or both present
};

/** Stricter than identity equality: all nine identity fields, the state bytes, the negotiated
    layout, every bus and every output mapping (labels aside) must match. The project state and
    the presets both compare hosted setups this way. */
bool hostedSetupsAreExactlyEqual (
    const HostedPluginConfiguration& a, const HostedPluginConfiguration& b, EditorBoundsComparison bounds);

} // namespace audio_quorvelin
