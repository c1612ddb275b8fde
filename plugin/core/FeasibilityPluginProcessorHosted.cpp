/*
 * Carries out the user's hosted plug-in actions on the message thread: scanning and resetting
 * discovery, loading, retrying and clearing the hosted processor, opening its editor, setting its
 * output mapping and choosing the MIDI output. Read-only getters forward to the scanner or
 * pipeline. A user load runs in two parts. loadHostedProcessorFromUser starts the pipeline load
 * and records the routing at that moment, and completeHostedUserLoadIfPossible finishes the load
 * once the pipeline reports nothing pending. Project state is written only under stateLock, and
 * user changes end with notifyHost so the host sees a user setup change.
 */
#include "core/FeasibilityPluginProcessor.h"
#include "core/ValueCopy.h"

#include "core/DefaultRouting.h"
#include "core/HostedInputChannelDemand.h"
#include "core/MidiOutputSelection.h"
#include "core/RoutingChangeNotificationRules.h"
#include "foundation/ThreadRoles.h"

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;
} // namespace

bool FeasibilityPluginProcessor::refreshHostedProcessorsFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Returns false without scanning when no scanner exists or a scan is already running;
    // otherwise the full scan and the service tick are both started.
    if (pluginScanner == nullptr || pluginScanner->isScanRunning())
        return false;
    pluginScanner->startScan (PluginScanMode::allFormatsFull); // unchanged candidates are described again too
    startServiceTick();
    return true;
}

bool FeasibilityPluginProcessor::resetHostedProcessorDiscoveryFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (pluginScanner == nullptr || pluginScanner->isScanRunning())
        return false;
    return pluginScanner->resetDiscoveryState();
}

bool FeasibilityPluginProcessor::loadHostedProcessorFromUser (const HostedPluginIdentity& identity)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Refused while an earlier load is still pending, so only one user load is in flight and the
    // pending-load fields below are never overwritten mid-load.
    if (pluginScanner == nullptr || hostedPipeline == nullptr || hostedPipeline->hasPendingProcessorLoad())
        return false;
    const auto state = getProjectState();
    const auto phase = getAcquisitionSnapshot().phase;
    // While Audio Input holds the device, a load is allowed only in the active phase and only when
    // the project has no hosted plug-in yet. Replacing a plug-in, or loading in any other
    // device-holding phase, is refused.
    const bool firstPluginWhileActive = phase == Phase::active && ! state.hosted.identity.has_value();
    if (holdsInputDevice (phase) && ! firstPluginWhileActive)
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // A user choice supersedes any plug-in queued to reopen after the next scan.
        pendingHostedReopenIdentity.reset();
    }
    // Replacing means a different plug-in is already in the project. Choosing the same identity
    // again reuses its stored configuration; otherwise a fresh configuration carries only the
    // identity.
    const bool replacing = state.hosted.identity.has_value() && *state.hosted.identity != identity;
    HostedPluginConfiguration configuration;
    if (state.hosted.identity.has_value() && *state.hosted.identity == identity)
        configuration = copyOf (state.hosted);
    else
        configuration.identity = identity;

    const auto description = pluginScanner->findPublishedDescription (identity);
    // When the plug-in is not in the published inventory, a replacement is only reported, so the
    // project keeps its current plug-in. A first choice is stored as unavailable and queued to
    // reopen after a later scan.
    if (! description.has_value())
    {
        if (replacing)
            hostedPipeline->reportUnavailableReplacement (identity);
        else
        {
            hostedPipeline->markProcessorUnavailable (configuration);
            storeHostedConfiguration (configuration);
            ensureProcessorSlotForHostedIntent();
            notifyHost (ProjectChange::userSetup);
            // The project keeps it as its plug-in, as a restore does: a rescan that lists it
            // opens it, as the guidance of an unlisted plug-in promises.
            reopenHostedPluginAfterNextScan (identity);
        }
        startServiceTick();
        return false;
    }
    // Input channel demand and processor slot come from the state read at entry. A failed start
    // returns false and leaves the pending-load fields untouched.
    if (! hostedPipeline->loadProcessor (*description, configuration, replacing, hostedInputChannelDemandFor (state),
            processorSlotFor (state), false, HostedProcessorReplacementStatePolicy::captureOutgoingState))
        return false;
    // Only a first load copies the pipeline's configuration into the project here; for a
    // replacement, it is stored when the load completes.
    if (! replacing)
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        projectState.hosted = hostedPipeline->getHostedConfiguration();
    }
    ensureProcessorSlotForHostedIntent();
    {
        // Records the routing as it is now and whether it was the structurally generated default,
        // so completion can restore it and decide whether to regenerate a default for the new
        // plug-in.
        const std::lock_guard<std::mutex> lock (stateLock);
        hostedUserLoadPending = true;
        hostedUserLoadRouting = projectState.routing;
        hostedUserLoadRoutingWasGenerated = isStructurallyGeneratedDefaultRouting (projectState);
    }
    // Finishes at once if the pipeline no longer reports a pending load; otherwise the pending
    // flag stays set for a later call.
    completeHostedUserLoadIfPossible();
    startServiceTick();
    return true;
}

bool FeasibilityPluginProcessor::retryHostedProcessorFromUser()
{
    // Goes through the normal load path, so the same refusals apply; returns false when the
    // project names no plug-in.
    const auto identity = getProjectState().hosted.identity;
    return identity.has_value() && loadHostedProcessorFromUser (*identity);
}

void FeasibilityPluginProcessor::completeHostedUserLoadIfPossible()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Does nothing until the pipeline has finished loading. The pending flag and routing snapshot
    // are then taken and cleared under the lock, so completion runs once per user load.
    if (hostedPipeline == nullptr || hostedPipeline->hasPendingProcessorLoad())
        return;
    bool wasGenerated = false;
    std::optional<RoutingConfiguration> loadTimeRouting;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (! hostedUserLoadPending)
            return;
        wasGenerated = hostedUserLoadRoutingWasGenerated;
        hostedUserLoadPending = false;
        hostedUserLoadRoutingWasGenerated = false;
        loadTimeRouting = std::move (hostedUserLoadRouting);
        hostedUserLoadRouting.reset();
    }
    // If the project's routing changed during the load, the recorded routing is pushed back to the
    // pipeline. It is written into the project only when the pipeline accepts it.
    if (loadTimeRouting.has_value() && getProjectState().routing != *loadTimeRouting &&
        isAcceptedRoutingUpdate (hostedPipeline->replaceRoutingConfiguration (*loadTimeRouting)))
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        projectState.routing = *loadTimeRouting;
    }
    storeHostedConfiguration (hostedPipeline->getHostedConfiguration());
    ensureProcessorSlotForHostedIntent();
    // A routing that was the generated default is regenerated for the now-loaded plug-in. A
    // user-made routing is kept, and only the fresh-configuration default check runs.
    if (wasGenerated)
    {
        if (auto generated = makeDefaultRoutingConfiguration (getProjectState()))
            applyRoutingConfigurationCandidate (
                std::move (*generated), RoutingChangeOrigin::generatedDefault, {}, ProjectChange::userSetup);
    }
    else
        ensureDefaultRoutingForFreshConfigurationIfPossible();
    notifyHostProjectStateChangedOrMergeWithAcquisition (ProjectChange::userSetup);
}

bool FeasibilityPluginProcessor::clearHostedProcessorFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (hostedPipeline == nullptr || hostedPipeline->hasPendingProcessorLoad())
        return false;
    const auto phase = getAcquisitionSnapshot().phase;
    // Clearing is refused during a pending load or a transitional phase but allowed while active;
    // in that case the pipeline is resynchronised with the acquisition snapshot afterwards.
    if (isTransitional (phase))
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pendingHostedReopenIdentity.reset();
    }
    storeHostedConfiguration (hostedPipeline->clearProcessor());
    removeHostedRoutingForExplicitClear();
    if (phase == Phase::active)
        hostedPipeline->synchronizeAcquisition (getAcquisitionSnapshot());
    publishSettledLatencyIfChanged();
    notifyHost (ProjectChange::userSetup);
    return true;
}

void FeasibilityPluginProcessor::removeHostedRoutingForExplicitClear()
{
    // Works on a copy, so the project changes only if the stripped state validates and the
    // pipeline accepts the routing. Both the active and the parked routing lose their hosted
    // assignments, and the legacy migration is marked done.
    auto copy = getProjectState();
    removeHostedRoutingFrom (copy.routing);
    removeHostedRoutingFrom (copy.inactiveSourceRouting);
    if (copy.validate().failed() || hostedPipeline == nullptr)
        return;
    if (! isAcceptedRoutingUpdate (hostedPipeline->replaceRoutingConfiguration (copy.routing)))
        return;
    const std::lock_guard<std::mutex> lock (stateLock);
    projectState.routing = copy.routing;
    projectState.inactiveSourceRouting = copy.inactiveSourceRouting;
    projectState.legacyIdentityRoutingMigrationPending = false;
    legacyRoutingMigrationPending = false;
    legacyRoutingMigrationMessage = "Hosted processor and hosted endpoint assignments were cleared explicitly; "
                                    "physical-to-logical routes were retained.";
}

bool FeasibilityPluginProcessor::openHostedProcessorEditorFromUser (juce::Component& owner)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (hostedPipeline == nullptr || ! hostedPipeline->hasLoadedProcessor())
        return false;
    hostedPipeline->openEditor (owner);
    // Read from the controller status after the call, so an editor that did not open yields false.
    return hostedPipeline->getHostedControllerStatus().editorStatus == HostedPluginEditorStatus::open;
}

void FeasibilityPluginProcessor::closeHostedProcessorEditorFromUser()
{
    if (hostedPipeline != nullptr)
        hostedPipeline->closeEditor();
}

bool FeasibilityPluginProcessor::setHostedOutputMappingFromUser (
    int destinationChannel, HostedProcessorOutputEndpoint source)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // The pipeline decides whether the mapping is accepted; only then is its configuration copied
    // into the project and the host notified.
    if (hostedPipeline == nullptr || ! hostedPipeline->setHostedOutputMapping (destinationChannel, std::move (source)))
        return false;
    storeHostedConfiguration (hostedPipeline->getHostedConfiguration());
    notifyHost (ProjectChange::userSetup);
    return true;
}

bool FeasibilityPluginProcessor::setMidiOutputFromUser (const PluginMidiConfiguration& choice)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // The choice is validated as part of a whole project copy before the pipeline is touched.
    auto copy = getProjectState();
    copy.midiOutput = choice;
    if (copy.validate().failed() || hostedPipeline == nullptr)
        return false;
    if (! hostedPipeline->replaceMidiOutputConfiguration (midiOutputConfigurationFor (choice), true).succeeded())
        return false;
    // An output that could not be opened is not a working choice: the previous one goes back
    // to the router and the project keeps it, so the editor reports the refusal.
    if (chosenMidiOutputFailedToOpen (choice, hostedPipeline->getMidiOutputStatus()))
    {
        hostedPipeline->replaceMidiOutputConfiguration (
            midiOutputConfigurationFor (getProjectState().midiOutput), true);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // Reselecting the output the project already holds returns true without starting the tick
        // or notifying the host.
        if (projectState.midiOutput == choice)
            return true;
        projectState.midiOutput = choice;
    }
    startServiceTick();
    notifyHost (ProjectChange::userSetup);
    return true;
}

bool FeasibilityPluginProcessor::refreshMidiOutputDestinationsFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (hostedPipeline == nullptr)
        return false;
    hostedPipeline->refreshMidiOutputDevices();
    return true;
}

PluginScanSnapshot FeasibilityPluginProcessor::getHostedScanSnapshot() const
{
    // These getters return an empty snapshot, an empty list or null when the scanner or pipeline
    // does not exist.
    return pluginScanner != nullptr ? pluginScanner->getSnapshot() : PluginScanSnapshot {};
}

std::vector<HostedPluginInventoryEntry> FeasibilityPluginProcessor::getHostedProcessorInventory() const
{
    return pluginScanner != nullptr ? pluginScanner->getInventory() : std::vector<HostedPluginInventoryEntry> {};
}

std::shared_ptr<HostedPluginBusModel> FeasibilityPluginProcessor::getHostedBusModel() const
{
    return hostedPipeline != nullptr ? hostedPipeline->getHostedBusModel() : nullptr;
}

std::shared_ptr<const RoutedActivityMeterState> FeasibilityPluginProcessor::getRoutedActivityMeters() const
{
    return hostedPipeline != nullptr ? hostedPipeline->getRoutedActivityMeters() : nullptr;
}

MidiOutputStatus FeasibilityPluginProcessor::getMidiOutputStatus() const
{
    return hostedPipeline != nullptr ? hostedPipeline->getMidiOutputStatus() : MidiOutputStatus {};
}

std::vector<MidiEndpointDescriptor> FeasibilityPluginProcessor::getMidiOutputDestinationInventory() const
{
    return hostedPipeline != nullptr ? hostedPipeline->getMidiOutputInventory()
                                     : std::vector<MidiEndpointDescriptor> {};
}

} // namespace audio_quorvelin
