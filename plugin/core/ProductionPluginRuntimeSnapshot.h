#pragma once

#include "core/BridgeHealthPresentationPolicy.h"
#include "core/FeasibilityHostedSnapshot.h"
#include "core/OutputDropoutCounter.h"
#include "core/RefusedProjectState.h"
#include "hosting/HostedPluginStatus.h"
#include "hosting/PluginScanner.h"
#include "input/FeasibilityAcquisition.h"
#include "midi/MidiOutputStatus.h"
#include "routing/RoutingStatus.h"
#include "state/PluginProjectState.h"

#include <vector>

namespace audio_quorvelin
{

/** Everything the editor and the status texts show, copied by value from the processor. */
struct ProductionPluginRuntimeSnapshot
{
    PluginProjectState project;
    FeasibilityAcquisitionSnapshot acquisition;
    FeasibilityHostedSnapshot pipeline;
    HostedPluginStatus hostedStatus;
    PluginScanSnapshot scan;
    std::vector<HostedPluginInventoryEntry> inventory; // only when asked for
    RoutingStatus routing;
    MidiOutputStatus midiOutput;
    std::int32_t hostPrepareCount = 0;
    std::int32_t hostReleaseCount = 0;
    std::int32_t hostProcessCount = 0;
    std::int32_t hostBypassedProcessCount = 0;
    bool bypassed = false; // the plug-in's bypass is on
    bool hostPrepared = false;
    bool hostSuspended = false;
    std::int64_t projectRestoresAccepted = 0;
    std::int64_t projectRestoresRejected = 0;
    bool lastProjectRestoreRejected = false;
    juce::String projectRestoreMessage = "No project-state restore has been attempted.";
    RefusedProjectStateStatus refusedProjectState; // what project saves do with the last refused state
    /** A project save that could not capture the hosted plug-in's state stores the last good
        hosted configuration instead and says so here. */
    bool lastProjectSaveDegraded = false;
    juce::String projectSaveMessage;
    BridgeHealthPresentation bridgeHealth;
    bool legacyRoutingMigrationPending = false;
    juce::String legacyRoutingMigrationMessage = "No legacy routing migration is pending.";
    float inputPeak = 0.0f;
    float routedPeak = 0.0f;
    OutputDropoutCounts outputDropouts; // the pipeline's, when one exists
    std::int32_t publishedLatencySamples = 0;
    bool noAcquisitionDeviceSelectedByUser = false;
    /** The host stopped calling, input was stopped for it, and the armed automatic start starts
        it again once the host calls again. */
    bool automaticStartAwaitsHostReturn = false;
};

} // namespace audio_quorvelin
