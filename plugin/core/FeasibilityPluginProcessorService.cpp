/*
 * Runs the processor's service tick on the message thread, together with its acquisition control.
 * Each timerCallback notices host suspension, polls acquisition, drives automatic start and
 * updates bridge health. When a pipeline exists it then advances the hosted pipeline, preset
 * recall, hosted reopen, stream synchronisation and latency, and it ends by settling
 * acquisition-intent notifications and checking for a stalled host. User settings for device,
 * input mode, buffer size and sample rate change a copy of the project under stateLock, validate
 * it, and call notifyHost only after the lock is released. Starting and stopping keep the
 * acquisition intent, pipeline activation and controller enablement in step, and the host
 * notification waits until the acquisition phase settles.
 */
#include "core/FeasibilityPluginProcessor.h"
#include "core/ValueCopy.h"

#include "core/DefaultRouting.h"
#include "core/HostedInputChannelDemand.h"
#include "core/MidiOutputSelection.h"
#include "core/PresetLock.h"
#include "foundation/ThreadRoles.h"

namespace audio_quorvelin
{

// Callers must not hold stateLock, since it is locked here and a std::mutex cannot be locked twice
// by one thread.
void FeasibilityPluginProcessor::noteProjectChange (ProjectChange change)
{
    const std::lock_guard<std::mutex> lock (stateLock);
    refusedProjectState.intentChanged (change);
}

void FeasibilityPluginProcessor::noteHostedPluginChanges()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (hostedPipeline == nullptr)
        return;
    // The pipeline keeps a running count, and only a difference from the last noted count counts
    // as a change. Any number of hosted changes between two ticks is therefore noted once.
    const auto count = hostedPipeline->getHostedPluginChangeCount();
    if (count == hostedPluginChangesNoted)
        return;
    hostedPluginChangesNoted = count;
    // The user turned a knob of the hosted plug-in or chose one of its own presets: a change of
    // the setup the project saves, as any made in our own editor.
    noteProjectChange (ProjectChange::userSetup);
}

void FeasibilityPluginProcessor::notifyHost (ProjectChange change)
{
    noteProjectChange (change);
    // Records the change first, then reports both a program change and a non-parameter state
    // change to the host.
    updateHostDisplay (
        juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (true));
}

// The service tick ---------------------------------------------------------------------------

void FeasibilityPluginProcessor::timerCallback()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (acquisitionController == nullptr)
        return;
    // Each step is announced to the test observer before it runs, so a test can tell which step a
    // tick reached.
    const auto begin = [this] (ServiceTickStep step) {
        if (serviceTickObserver)
            serviceTickObserver (step);
    };

    begin (ServiceTickStep::noticeHostSuspension);
    const bool suspended = isSuspended();
    // Only the move into suspension suspends acquisition; staying suspended over later ticks does
    // not repeat the call.
    if (suspended && ! lastHostSuspended)
        acquisitionController->suspend();
    lastHostSuspended = suspended;

    begin (ServiceTickStep::pollAcquisition);
    acquisitionController->poll();
    begin (ServiceTickStep::serviceAutomaticAcquisition);
    serviceAutoAcquisition();

    begin (ServiceTickStep::updateBridgeHealth);
    // One snapshot, taken after polling and automatic start, serves bridge health, stream
    // synchronisation, the intent notification and the watchdog, so all four judge the same phase.
    const auto acquisition = getAcquisitionSnapshot();
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        bridgeHealthPolicy.update (acquisition);
    }

    if (hostedPipeline != nullptr)
    {
        begin (ServiceTickStep::pollPipeline);
        hostedPipeline->poll();
        noteHostedPluginChanges();
        bool presetOpenInFlight = false;
        {
            begin (ServiceTickStep::completePresetOpen);
            // presetLock is held only while recall advances and its open state is read; the later
            // steps run without it.
            const PresetLockGuard presets (presetLock, presetLockOwner);
            presetRecall->advance();
            presetOpenInFlight = presetRecall->isOpen();
        }
        begin (ServiceTickStep::completeHostedUserLoad);
        completeHostedUserLoadIfPossible();
        begin (ServiceTickStep::reopenRestoredHostedPlugin);
        reopenRestoredHostedPluginAfterScan();
        begin (ServiceTickStep::synchronizeRoutedStream);
        hostedPipeline->synchronizeAcquisition (acquisition);
        // While a preset open is in flight the plug-in loaded may be the preset's, not yet
        // committed; the open stores it when it commits, and its rollback needs the project
        // as it was.
        begin (ServiceTickStep::storeLoadedHostedConfiguration);
        // The slot and the legacy migration run after the configuration is stored, and only with a
        // loaded processor and no preset open in flight.
        if (hostedPipeline->hasLoadedProcessor() && ! presetOpenInFlight)
        {
            storeHostedConfiguration (hostedPipeline->getHostedConfiguration());
            ensureProcessorSlotForHostedIntent();
            migrateLegacyRoutingIfPossible();
        }
        begin (ServiceTickStep::publishLatency);
        publishSettledLatencyIfChanged();
    }

    begin (ServiceTickStep::notifyAcquisitionIntent);
    completeAcquisitionIntentNotificationIfSettled (acquisition);
    begin (ServiceTickStep::hostStallWatchdog);
    runHostStallWatchdog (acquisition);
}

void FeasibilityPluginProcessor::setServiceTickObserverForTesting (std::function<void (ServiceTickStep)> observer)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    serviceTickObserver = std::move (observer);
}

void FeasibilityPluginProcessor::reopenRestoredHostedPluginAfterScan()
{
    // A hosted plug-in awaiting reopen after a project restore is loaded only after a plug-in scan
    // has finished.
    std::optional<HostedPluginIdentity> pending;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pending = pendingHostedReopenIdentity;
    }
    if (! pending.has_value() || pluginScanner == nullptr)
        return;

    // Judged by the scan's applied result, not by its thread: a tick between the end of the
    // thread and the result's arrival would take the scan as done with nothing listed yet.
    const auto scan = pluginScanner->getSnapshot().status;
    const bool running = isScanUnderWay (scan.scanStatus);
    const auto generation = scan.generation;
    const bool wasRunning = scanWasRunning;
    scanWasRunning = running;
    // Returns while a scan runs, and also when no run ended since the last tick and the generation
    // is unchanged. For example, running false, wasRunning false and an equal generation means
    // there is nothing new. A new generation alone counts as a finished scan even if no tick saw
    // it run.
    if (running || ! (wasRunning || generation != lastSeenScanGeneration))
        return;
    lastSeenScanGeneration = generation;

    const auto state = getProjectState();
    // A project whose hosted identity changed or was removed abandons the reopen, rather than
    // loading a plug-in it no longer names.
    if (! state.hosted.identity.has_value() || *state.hosted.identity != *pending)
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pendingHostedReopenIdentity.reset();
        return;
    }
    const auto description = pluginScanner->findPublishedDescription (*pending);
    // A description that is not yet published keeps the reopen pending for the next finished scan,
    // as does a failed load below.
    if (! description.has_value())
        return;
    if (hostedPipeline->loadProcessor (*description, state.hosted, false, hostedInputChannelDemandFor (state),
            processorSlotFor (state), false, HostedProcessorReplacementStatePolicy::captureOutgoingState))
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pendingHostedReopenIdentity.reset();
        projectRestoreMessage = "Project intent restored and the exact hosted plug-in was restored automatically after "
                                "inventory refresh. Audio input remains stopped.";
    }
}

void FeasibilityPluginProcessor::runHostStallWatchdog (const FeasibilityAcquisitionSnapshot& acquisition)
{
    const int processed = hostProcessCount.load();
    // Counts as a stall only when the host has processed since prepare during active acquisition,
    // and its process count has not moved since the last tick that was not stalled.
    const bool stalled = acquisition.phase == FeasibilityAcquisitionPhase::active && hostPrepared.load() &&
        hostProcessedSincePrepare.load() && processed == watchdogLastProcessCount;
    if (! stalled)
    {
        watchdogLastProcessCount = processed;
        watchdogStalledTicks = 0;
        return;
    }
    // Post-increment means stalled ticks one to four see 0 to 3 and return, so the stop comes on
    // the fifth consecutive stalled tick.
    if (watchdogStalledTicks++ < 4)
        return;
    // Poll runs straight after the request so the stop is applied within this tick, and
    // autoAcquisition is given the process count at the time of the stall.
    acquisitionController->requestStopFromRealtime (FeasibilityRealtimeStopRequest::hostProcessingCallbacksStopped);
    acquisitionController->poll();
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.hostStalled (processed);
    }
    // Reset so that a new stall needs five more stalled ticks before stopping again.
    watchdogStalledTicks = 0;
}

void FeasibilityPluginProcessor::resumeAutomaticStartIfHostReturned()
{
    // Taken at every tick, so that only a bypass since the last tick counts.
    const bool bypassed = bypassedSinceServiceTick.exchange (false, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (! autoAcquisition.awaitsHostReturn())
            return;
    }
    // Only the watchdog's stop lifts when the host calls again: a bypass (whose blocks count
    // as calls too, and which the input, holding no device, leaves no stop of), a suspension or
    // a user's action since then stays.
    const auto acquisition = getAcquisitionSnapshot();
    const bool stoppedByStallAlone = ! bypassed && acquisition.phase == FeasibilityAcquisitionPhase::suspended &&
        acquisition.stopReason == FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped;
    const std::lock_guard<std::mutex> lock (stateLock);
    // autoAcquisition receives the host's current prepared state and process count, and it decides
    // from them whether the host has returned.
    autoAcquisition.resumeIfHostReturned (hostPrepared.load(), hostProcessCount.load(), stoppedByStallAlone);
}

// Automatic acquisition ----------------------------------------------------------------------

bool FeasibilityPluginProcessor::isEligibleForMode (const juce::String& uid, InputSourceMode mode) const
{
    // Searches the controller's current inventory. An empty or unknown uid is ineligible, and the
    // test used depends on whether the mode is live or reamp.
    if (uid.isEmpty() || acquisitionController == nullptr)
        return false;
    for (const auto& device : acquisitionController->getSnapshot().inventory)
        if (device.uid == uid)
            return mode == InputSourceMode::live ? isEligibleLiveInputDevice (device)
                                                 : isEligibleReampInputDevice (device);
    return false;
}

void FeasibilityPluginProcessor::serviceAutoAcquisition()
{
    if (acquisitionController == nullptr)
        return;
    resumeAutomaticStartIfHostReturned();
    std::optional<AutomaticAcquisition::TickStart> tick;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // beginTick decides under stateLock whether automatic acquisition has work this tick; an
        // empty result ends the automatic part of the tick.
        tick = autoAcquisition.beginTick (hostPrepared.load());
    }
    if (! tick.has_value())
        return;
    // Only the device choice is needed: a copy of the whole project would cost the tick more
    // the more the project holds.
    juce::String selectedDeviceUid;
    InputSourceMode inputSourceMode = InputSourceMode::live;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        selectedDeviceUid = projectState.selectedDeviceUid;
        inputSourceMode = projectState.inputSourceMode;
    }
    bool refresh = tick->refreshDevices;
    // A device-list change request is consumed only while a device is awaited; otherwise it is
    // left for later.
    if (tick->waitingForDevice && acquisitionController->consumeDeviceListChangeRequest())
        refresh = true;
    // A failed refresh latches automatic acquisition off instead of retrying on every tick.
    if (refresh && ! refreshAcquisitionDevices())
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.latchOff();
        return;
    }

    const auto phase = acquisitionController->getSnapshot().phase;
    const bool eligible = isEligibleForMode (selectedDeviceUid, inputSourceMode);
    bool start = false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // The decision uses the phase read after any refresh, together with whether a device is
        // chosen and whether that device is eligible for the current mode.
        start = autoAcquisition.decideStart (phase, selectedDeviceUid.isNotEmpty(), eligible);
    }
    if (! start)
        return;
    // Starts through the same path as a user start, and reports the result to startRequested under
    // stateLock.
    const bool ok = requestAcquisitionEnabled (true, HostedStreamReleaseReason::userStop);
    const std::lock_guard<std::mutex> lock (stateLock);
    autoAcquisition.startRequested (ok);
}

void FeasibilityPluginProcessor::setAutoAcquisitionEnabledFromUser (bool enabled)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (projectState.autoAcquisitionEnabled == enabled)
            return;
        projectState.autoAcquisitionEnabled = enabled;
        // Arming changes under the same lock as the saved flag. Enabling also starts the service
        // tick, since automatic start is driven from timerCallback.
        autoAcquisition.setArmed (enabled, hostPrepared.load());
    }
    if (enabled)
        startServiceTick();
    notifyHost (ProjectChange::userSetup);
}

// Acquisition intent -------------------------------------------------------------------------

FeasibilityAcquisitionSnapshot FeasibilityPluginProcessor::getAcquisitionSnapshot() const
{
    // With no controller, a default-constructed snapshot is returned.
    return acquisitionController != nullptr ? acquisitionController->getSnapshot() : FeasibilityAcquisitionSnapshot {};
}

void FeasibilityPluginProcessor::setAcquisitionIntentEnabled (bool enabled)
{
    const std::lock_guard<std::mutex> lock (stateLock);
    // Only a real change of intent marks a notification pending; setting the same value again
    // leaves any earlier pending flag as it was.
    if (projectState.acquisitionIntentEnabled != enabled)
    {
        projectState.acquisitionIntentEnabled = enabled;
        acquisitionIntentNotificationPending = true;
    }
}

FeasibilityPhysicalChannelSelection FeasibilityPluginProcessor::acquisitionSelectionFor (
    const PluginProjectState& state) const
{
    FeasibilityPhysicalChannelSelection selection;
    // Any connection whose source is a physical input returns the default selection, leaving
    // channel choice to the routing. Otherwise an explicit channel intent sets mode 0 with its
    // indices, and allAvailable keeps the default.
    for (const auto& connection : state.routing.connections)
        if (connection.source.kind() == RoutingEndpointKind::physicalInput)
            return selection;
    if (state.physicalChannelIntent.kind != PhysicalChannelIntentKind::allAvailable)
    {
        selection.mode = 0;
        selection.channelIndices.assign (
            state.physicalChannelIntent.indices.begin(), state.physicalChannelIntent.indices.end());
    }
    return selection;
}

bool FeasibilityPluginProcessor::requestAcquisitionEnabled (bool enable, HostedStreamReleaseReason reason)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (acquisitionController == nullptr)
        return false;

    // Once a controller exists, stopping returns true. It clears the intent and the stall count,
    // disables the controller, and deactivates the pipeline with the given reason, storing the
    // configuration it hands back.
    if (! enable)
    {
        setAcquisitionIntentEnabled (false);
        watchdogStalledTicks = 0;
        acquisitionController->disable();
        if (hostedPipeline != nullptr)
        {
            storeHostedConfiguration (hostedPipeline->deactivate (reason));
            publishSettledLatencyIfChanged();
        }
        completeAcquisitionIntentNotificationIfSettled (acquisitionController->getSnapshot());
        return true;
    }

    // A user's explicit choice of no device blocks every start made through this method, automatic
    // ones included.
    if (isNoAcquisitionDeviceSelectedByUser())
        return false;
    setAcquisitionIntentEnabled (true);
    // A legacy routing intent becomes explicit before the pipeline activates with it, not a
    // tick after the input has started on the implicit one.
    migrateLegacyRoutingIfPossible();
    const auto state = getProjectState();
    // An ineligible device withdraws the intent that was just set, and the pending notification is
    // settled against the current phase.
    if (! isEligibleForMode (state.selectedDeviceUid, state.inputSourceMode))
    {
        setAcquisitionIntentEnabled (false);
        completeAcquisitionIntentNotificationIfSettled (acquisitionController->getSnapshot());
        return false;
    }
    // A failed activation keeps the intent set, while latency and the notification are brought up
    // to date.
    if (hostedPipeline == nullptr ||
        ! hostedPipeline->activate (state.hosted, state.routing, midiOutputConfigurationFor (state.midiOutput)))
    {
        publishSettledLatencyIfChanged();
        completeAcquisitionIntentNotificationIfSettled (acquisitionController->getSnapshot());
        return false;
    }

    // Resetting here keeps a stall count or baseline from an earlier run from cutting the new run
    // short.
    watchdogLastProcessCount = hostProcessCount.load();
    watchdogStalledTicks = 0;
    startServiceTick();
    const bool ok = acquisitionController->enable (state.selectedDeviceUid, acquisitionSelectionFor (state));
    // When the controller refuses, the pipeline activated above is deactivated again and its
    // configuration stored.
    if (! ok)
    {
        storeHostedConfiguration (hostedPipeline->deactivate (HostedStreamReleaseReason::userStop));
        publishSettledLatencyIfChanged();
        completeAcquisitionIntentNotificationIfSettled (acquisitionController->getSnapshot());
    }
    return ok;
}

bool FeasibilityPluginProcessor::requestAcquisitionEnabledFromUser (bool enable)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // A user start is noted after the request, whatever its result; a user stop is noted before
    // acquisition is disabled.
    if (enable)
    {
        const bool ok = requestAcquisitionEnabled (true, HostedStreamReleaseReason::userStop);
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.userStarted();
        return ok;
    }
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.userStopped();
    }
    return requestAcquisitionEnabled (false, HostedStreamReleaseReason::userStop);
}

void FeasibilityPluginProcessor::completeAcquisitionIntentNotificationIfSettled (
    const FeasibilityAcquisitionSnapshot& acquisition)
{
    bool intent = false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (! acquisitionIntentNotificationPending)
            return;
        intent = projectState.acquisitionIntentEnabled;
    }
    const auto phase = acquisition.phase;
    // Waits while the phase is transitional. During active acquisition with intent on, it also
    // waits while the host is unprepared, a processor load is pending, or the pipeline is
    // unprepared in a phase other than missing, incompatible or failed; those three phases count
    // as settled.
    if (isTransitional (phase))
        return;
    if (phase == FeasibilityAcquisitionPhase::active && intent && hostedPipeline != nullptr)
    {
        if (! hostPrepared.load() || hostedPipeline->hasPendingProcessorLoad())
            return;
        if (! hostedPipeline->isPrepared())
        {
            const auto pipelinePhase = hostedPipeline->getSnapshot().phase;
            if (pipelinePhase != FeasibilityHostedPhase::missing &&
                pipelinePhase != FeasibilityHostedPhase::incompatible &&
                pipelinePhase != FeasibilityHostedPhase::failed)
                return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // Checked again under the lock. If the intent changed in the meantime, the flag stays
        // pending for the new intent and nothing is sent now.
        if (! acquisitionIntentNotificationPending || projectState.acquisitionIntentEnabled != intent)
            return;
        acquisitionIntentNotificationPending = false;
    }
    notifyHost (ProjectChange::upkeep);
}

bool FeasibilityPluginProcessor::refreshAcquisitionDevices()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (acquisitionController == nullptr)
        return false;
    startServiceTick();
    juce::String uid;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // After the user chose no device, the refresh gets an empty uid, so no device is singled
        // out.
        if (! noAcquisitionDeviceSelectedByUser)
            uid = projectState.selectedDeviceUid;
    }
    if (! acquisitionController->refreshDevices (uid))
        return false;

    bool renamed = false;
    for (const auto& device : acquisitionController->getSnapshot().inventory)
    {
        if (device.uid != uid || device.name.isEmpty())
            continue;
        const std::lock_guard<std::mutex> lock (stateLock);
        auto& state = projectState;
        const bool live = state.inputSourceMode == InputSourceMode::live;
        auto& rememberedUid = live ? state.liveSelectedDeviceUid : state.reampSelectedDeviceUid;
        auto& rememberedName =
            live ? state.liveSelectedDeviceLastKnownDisplayName : state.reampSelectedDeviceLastKnownDisplayName;
        // Updates only the current mode's remembered name, and only when the refreshed uid is both
        // the selected and the remembered one and its name differs.
        if (state.selectedDeviceUid == uid && rememberedUid == uid && rememberedName != device.name)
        {
            rememberedName = device.name;
            renamed = true;
        }
    }
    if (renamed)
        notifyHost (ProjectChange::upkeep);
    // A refreshed inventory may now allow the pending legacy migration or a fresh default routing.
    migrateLegacyRoutingIfPossible();
    ensureDefaultRoutingForFreshConfigurationIfPossible();
    return true;
}

bool FeasibilityPluginProcessor::setSelectedDeviceUidIntent (const juce::String& uid, const juce::String& displayName)
{
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        auto copy = projectState;
        copy.selectedDeviceUid = uid;
        const bool live = copy.inputSourceMode == InputSourceMode::live;
        (live ? copy.liveSelectedDeviceUid : copy.reampSelectedDeviceUid) = uid;
        auto& name = live ? copy.liveSelectedDeviceLastKnownDisplayName : copy.reampSelectedDeviceLastKnownDisplayName;
        if (uid.isEmpty())
            name.clear();
        else if (displayName.isNotEmpty())
            name = displayName;
        if (copy.validate().failed())
            return false;
        // An unchanged project returns true without telling the host; a copy that fails validation
        // returns false and changes nothing.
        if (copy == projectState)
            return true;
        projectState = std::move (copy);
    }
    notifyHost (ProjectChange::userSetup);
    return true;
}

bool FeasibilityPluginProcessor::selectAcquisitionDeviceFromUser (const juce::String& uid)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // An empty uid means the user chose no device. Otherwise the choice is refused while input
    // holds a device, or when the device is ineligible for the current mode.
    if (uid.isEmpty())
        return selectNoAcquisitionDeviceFromUser();
    if (acquisitionController == nullptr || holdsInputDevice (acquisitionController->getSnapshot().phase))
        return false;
    const auto mode = getProjectState().inputSourceMode;
    if (! isEligibleForMode (uid, mode))
        return false;
    juce::String name;
    for (const auto& device : acquisitionController->getSnapshot().inventory)
        if (device.uid == uid)
            name = device.name;
    // A routing that is still the generated default follows the device; any other stays.
    const bool routingWasGenerated = isStructurallyGeneratedDefaultRouting (getProjectState());
    if (! setSelectedDeviceUidIntent (uid, name))
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.deviceChosen();
    }
    // The selection is already stored when the controller is asked, so a controller refusal
    // returns false with the new uid saved.
    if (! acquisitionController->selectDevice (uid))
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        noAcquisitionDeviceSelectedByUser = false;
    }
    migrateLegacyRoutingIfPossible();
    // A routing that was not generated gets a default only where the fresh-configuration check
    // allows it. A generated one is rebuilt for the new device whatever it holds.
    if (! routingWasGenerated)
        ensureDefaultRoutingForFreshConfigurationIfPossible();
    else if (auto generated = makeDefaultRoutingConfiguration (getProjectState()))
        applyRoutingConfigurationCandidate (
            std::move (*generated), RoutingChangeOrigin::generatedDefault, {}, ProjectChange::userSetup);
    return true;
}

bool FeasibilityPluginProcessor::selectNoAcquisitionDeviceFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (acquisitionController == nullptr)
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.userStopped();
    }
    // The no-device flag is set only when both the stop and the deselection succeed.
    if (! requestAcquisitionEnabled (false, HostedStreamReleaseReason::userStop) ||
        ! acquisitionController->selectDevice ({}))
        return false;
    const std::lock_guard<std::mutex> lock (stateLock);
    noAcquisitionDeviceSelectedByUser = true;
    return true;
}

bool FeasibilityPluginProcessor::isNoAcquisitionDeviceSelectedByUser() const
{
    const std::lock_guard<std::mutex> lock (stateLock);
    return noAcquisitionDeviceSelectedByUser;
}

bool FeasibilityPluginProcessor::setInputSourceModeFromUser (InputSourceMode mode)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (acquisitionController == nullptr)
        return false;
    const auto state = getProjectState();
    if (state.inputSourceMode == mode)
        return true;

    const auto phase = getAcquisitionSnapshot().phase;
    // Counts a device that is held or an intent to run, so an input that was asked to start is
    // restarted after the switch too.
    const bool wasRunning = holdsInputDevice (phase) || state.acquisitionIntentEnabled;

    // Each mode keeps its own device, routing and channels.
    auto candidate = state;
    const bool toLive = mode == InputSourceMode::live;
    (toLive ? candidate.reampSelectedDeviceUid : candidate.liveSelectedDeviceUid) = candidate.selectedDeviceUid;
    candidate.inputSourceMode = mode;
    candidate.selectedDeviceUid = toLive ? candidate.liveSelectedDeviceUid : candidate.reampSelectedDeviceUid;
    std::swap (candidate.routing, candidate.inactiveSourceRouting);
    std::swap (candidate.physicalChannelIntent, candidate.inactivePhysicalChannelIntent);
    // The intent survives only when the new mode has a device to start with.
    candidate.acquisitionIntentEnabled = wasRunning && candidate.selectedDeviceUid.isNotEmpty();
    // A switch the project cannot hold is refused before anything stops, so that a refusal
    // leaves the running input and the hosted plug-in as they were.
    if (candidate.validate().failed())
        return false;

    if (holdsInputDevice (phase))
        acquisitionController->disable();
    if (hostedPipeline != nullptr)
        candidate.hosted = hostedPipeline->deactivate (HostedStreamReleaseReason::userStop);
    if (! setProjectStateIntent (candidate))
        return false;

    {
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.modeChanged();
    }
    // The controller and the engine move to the new mode's device and swapped routing before the
    // fresh-default check reads the project.
    acquisitionController->selectDevice (candidate.selectedDeviceUid);
    if (hostedPipeline != nullptr)
        hostedPipeline->replaceRoutingConfiguration (candidate.routing);
    // A mode entered for the first time has no routing of its own yet: it gets the default,
    // so that a restarted input has Audio Links to play through.
    ensureDefaultRoutingForFreshConfigurationIfPossible();
    notifyHost (ProjectChange::userSetup);

    if (wasRunning)
    {
        // Restarts through the full start path, so an ineligible or missing device leaves the mode
        // switched with input off.
        requestAcquisitionEnabled (true, HostedStreamReleaseReason::userStop);
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.userStarted();
    }
    return true;
}

bool FeasibilityPluginProcessor::setDevelopmentPhysicalBufferRequest (int frames)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // The controller must accept the size before the project records it. An equal stored size
    // returns true without notifying the host.
    if (acquisitionController == nullptr || ! acquisitionController->setDevelopmentRequestedBufferSize (frames))
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (projectState.requestedPhysicalBufferSize == frames)
            return true;
        auto copy = projectState;
        copy.requestedPhysicalBufferSize = frames;
        if (copy.validate().failed())
            return false;
        projectState = std::move (copy);
    }
    notifyHost (ProjectChange::userSetup);
    return true;
}

int FeasibilityPluginProcessor::getDevelopmentPhysicalBufferRequest() const
{
    return acquisitionController != nullptr ? acquisitionController->getDevelopmentRequestedBufferSize() : 0;
}

bool FeasibilityPluginProcessor::setPhysicalSampleRateRequest (double hz)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (acquisitionController == nullptr || ! acquisitionController->setRequestedSampleRate (hz))
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // Rates within half a hertz of the stored rate count as unchanged: 48000.3 against 48000
        // returns true with no host notification, though the controller has already been set.
        if (std::abs (projectState.requestedPhysicalSampleRate - hz) <= 0.5)
            return true;
        auto copy = projectState;
        copy.requestedPhysicalSampleRate = hz;
        if (copy.validate().failed())
            return false;
        projectState = std::move (copy);
    }
    notifyHost (ProjectChange::userSetup);
    return true;
}

double FeasibilityPluginProcessor::getPhysicalSampleRateRequest() const
{
    return acquisitionController != nullptr ? acquisitionController->getRequestedSampleRate() : 0.0;
}

// Runtime snapshot ---------------------------------------------------------------------------

ProductionPluginRuntimeSnapshot FeasibilityPluginProcessor::getProductionRuntimeSnapshot (bool includeInventory) const
{
    ProductionPluginRuntimeSnapshot snapshot;
    {
        // Everything guarded by stateLock is copied in one critical section, so those fields agree
        // with each other. Pipeline, scanner and atomic values are read afterwards without the
        // lock.
        const std::lock_guard<std::mutex> lock (stateLock);
        snapshot.project = copyOf (projectState);
        snapshot.noAcquisitionDeviceSelectedByUser = noAcquisitionDeviceSelectedByUser;
        snapshot.automaticStartAwaitsHostReturn = autoAcquisition.awaitsHostReturn();
        snapshot.projectRestoresAccepted = projectRestoresAccepted;
        snapshot.projectRestoresRejected = projectRestoresRejected;
        snapshot.lastProjectRestoreRejected = lastProjectRestoreRejected;
        snapshot.projectRestoreMessage = projectRestoreMessage;
        snapshot.refusedProjectState = refusedProjectState.status();
        snapshot.lastProjectSaveDegraded = lastProjectSaveDegraded;
        snapshot.projectSaveMessage = projectSaveMessage;
        snapshot.bridgeHealth = bridgeHealthPolicy.presentation();
        snapshot.legacyRoutingMigrationPending = legacyRoutingMigrationPending;
        snapshot.legacyRoutingMigrationMessage = legacyRoutingMigrationMessage;
    }
    snapshot.acquisition = getAcquisitionSnapshot();
    if (hostedPipeline != nullptr)
        snapshot.pipeline = hostedPipeline->getSnapshot();
    if (pluginScanner != nullptr)
    {
        snapshot.scan = pluginScanner->getSnapshot();
        // The plug-in inventory is copied only on request.
        if (includeInventory)
            snapshot.inventory = pluginScanner->getInventory();
    }
    if (hostedPipeline != nullptr)
        snapshot.midiOutput = hostedPipeline->getMidiOutputStatus();
    snapshot.hostPrepareCount = hostPrepareCount.load();
    snapshot.hostReleaseCount = hostReleaseCount.load();
    snapshot.hostProcessCount = hostProcessCount.load();
    snapshot.hostBypassedProcessCount = hostBypassedProcessCount.load();
    snapshot.bypassed = bypassParameter != nullptr && bypassParameter->get();
    snapshot.hostPrepared = hostPrepared.load();
    snapshot.hostSuspended = isSuspended();
    snapshot.publishedLatencySamples = getLatencySamples();
    // inputPeak becomes the largest meter peak, starting from the snapshot's default value.
    for (const auto& meter : snapshot.acquisition.meters)
        snapshot.inputPeak = juce::jmax (snapshot.inputPeak, meter.peak);
    if (hostedPipeline != nullptr)
    {
        snapshot.hostedStatus = hostedPipeline->getHostedControllerStatus();
        snapshot.routedPeak = hostedPipeline->getMaximumRoutedInputPeak();
        snapshot.outputDropouts = hostedPipeline->getOutputDropouts();
    }
    snapshot.routing = getRoutingStatus(); // with the six-string contract laid over it
    return snapshot;
}

} // namespace audio_quorvelin
