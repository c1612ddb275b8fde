#pragma once

#include "hosting/HostedPluginStatus.h"

#include <cstdint>

namespace audio_quorvelin
{

/** The plug-in scanner's observable state, copied for the user interface. */
struct PluginScanSnapshot
{
    HostedPluginScanStatus status = HostedPluginScanStatus::notScanned;
    std::int32_t completedCandidates = 0; // of the running scan
    std::int32_t totalCandidates = 0; // shown only when above 0
    juce::String currentCandidate; // a file path or a plug-in identifier; empty when none
    std::uint64_t generation = 0; // changes when a scan starts or the discovery state is reset
};

} // namespace audio_quorvelin
