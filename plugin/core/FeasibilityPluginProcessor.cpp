#include "core/FeasibilityPluginProcessor.h"
#include "core/ValueCopy.h"
#include "core/editor/FeasibilityPluginEditor.h"

#include "core/PresetLock.h"

#include "core/HostedInputChannelDemand.h"
#include "core/MessageThreadCall.h"
#include "core/MidiOutputSelection.h"
#include "files/PerUserLocations.h"
#include "foundation/ThreadRoles.h"

#include <utility>

namespace audio_quorvelin
{

namespace
{
juce::File resolvePresetsFolder (const juce::File& given)
{
    if (given != juce::File())
        return given;
    const auto path = presetsFolderPath();
    return path.empty() ? juce::File() : juce::File (juce::CharPointer_UTF8 (path.string().c_str()));
}

void increment (
    std::shared_ptr<FeasibilityLifecycleMonitor>& monitor, std::atomic<int> FeasibilityLifecycleMonitor::*counter)
{
    if (monitor != nullptr)
        ((*monitor).*counter).fetch_add (1);
}

bool routingIsEmpty (const RoutingConfiguration& routing)
{
    return routing.logicalChannels.empty() && routing.channelGroups.empty() && routing.processorSlots.empty() &&
        routing.connections.empty();
}

/** A call of no samples (a VST3 host flushing parameters) is no host block: it plays and stops
    nothing, and counts neither as a block nor for the host-stall watchdog. Its MIDI is dropped
    as a block's is. */
bool carriesNoSamples (const juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    if (buffer.getNumSamples() > 0)
        return false;
    midi.clear();
    return true;
}
} // namespace

FeasibilityPluginProcessor::FeasibilityPluginProcessor (std::shared_ptr<FeasibilityAcquisitionController> controller,
    std::shared_ptr<FeasibilityLifecycleMonitor> monitor, std::shared_ptr<HostedPluginInstanceFactory> instanceFactory,
    std::unique_ptr<MidiOutputBackend> midiBackend, std::shared_ptr<PluginScanner> scanner, juce::File presetsFolderIn)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , lifecycleMonitor (std::move (monitor))
    , presetsFolder (resolvePresetsFolder (presetsFolderIn))
{
    callOnMessageThread ([&] {
        acquisitionController =
            controller != nullptr ? std::move (controller) : FeasibilityAcquisitionController::createProduction();
        pluginScanner = scanner != nullptr ? std::move (scanner) : acquireProductionHostedProcessorScanner();
        if (acquisitionController != nullptr)
            audioBridge = acquisitionController->getAudioBridge();
        hostedPipeline = std::make_unique<FeasibilityHostedAudioPipeline> (
            audioBridge, std::move (instanceFactory), std::move (midiBackend));
        hostedPipeline->setWrapperOutputChannels (getTotalNumOutputChannels());
        RoutingPresetRecallOwner& recallOwner = *this;
        presetRecall = std::make_unique<RoutingPresetRecall> (recallOwner, *hostedPipeline, acquisitionController);
    });

    auto bypass =
        std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "feasibilityBypass", 1 }, "Bypass", false);
    bypassParameter = bypass.get();
    addParameter (bypass.release());
    bypassParameter->addListener (this);
    increment (lifecycleMonitor, &FeasibilityLifecycleMonitor::constructed);
}

FeasibilityPluginProcessor::~FeasibilityPluginProcessor()
{
    callOnMessageThread ([this] {
        stopTimer();
        {
            const std::lock_guard<std::mutex> lock (stateLock);
            autoAcquisition.latchOff();
            autoAcquisition.hostReleased();
        }
        bypassParameter->removeListener (this);
        if (acquisitionController != nullptr)
            acquisitionController->shutdown();
        if (hostedPipeline != nullptr)
        {
            const auto configuration = hostedPipeline->deactivate (HostedStreamReleaseReason::destruction);
            hostedPipeline->releaseHost (HostedStreamReleaseReason::destruction, false);
            storeHostedConfiguration (configuration);
        }
        increment (lifecycleMonitor, &FeasibilityLifecycleMonitor::destroyed);
        // An opening or a listing of the presets folder under way is waited for; it uses
        // nothing of this processor, so nothing here can hold it up. Its end, told the message
        // thread, is then no longer taken in.
        presetFolderOpening.reset();
        presetFolderRelisting.reset();
        cancelPendingUpdate();
        presetRecall.reset();
        hostedPipeline.reset();
    });
}

juce::AudioProcessorEditor* FeasibilityPluginProcessor::createEditor()
{
    increment (lifecycleMonitor, &FeasibilityLifecycleMonitor::editorsCreated);
    return new FeasibilityPluginEditor (*this, nullptr);
}

bool FeasibilityPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const auto& in = layouts.inputBuses.getReference (0);
    const auto& out = layouts.outputBuses.getReference (0);
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    return monoOrStereo (in) && monoOrStereo (out) && (in == out || in == juce::AudioChannelSet::mono());
}

void FeasibilityPluginProcessor::numChannelsChanged()
{
    // Layouts change on the host's thread while nothing is prepared; the pipeline only reads
    // the count on the message thread when it generates an output mapping.
    callOnMessageThread ([this] {
        if (hostedPipeline != nullptr)
            hostedPipeline->setWrapperOutputChannels (getTotalNumOutputChannels());
    });
}

// Prepare and release ------------------------------------------------------------------------

void FeasibilityPluginProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    callOnMessageThread ([&] { prepareOnMessageThread (sampleRate, maximumBlockSize); });
}

void FeasibilityPluginProcessor::prepareOnMessageThread (double sampleRate, int maximumBlockSize)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (hostedPipeline != nullptr)
    {
        hostedPipeline->prepareHost (sampleRate, maximumBlockSize, getTotalNumOutputChannels(), false);
        publishSettledLatencyIfChanged();
    }
    hostPrepareCount.fetch_add (1);
    hostSampleRate = sampleRate;
    hostBlockSize = maximumBlockSize;
    hostProcessedSincePrepare.store (false, std::memory_order_relaxed);
    hostPrepared.store (true, std::memory_order_relaxed);
    bool startTimerNow = false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        startTimerNow = autoAcquisition.hostPrepared();
    }
    if (startTimerNow)
        startServiceTick();
    increment (lifecycleMonitor, &FeasibilityLifecycleMonitor::prepared);
}

void FeasibilityPluginProcessor::releaseResources()
{
    callOnMessageThread ([this] { releaseOnMessageThread(); });
}

void FeasibilityPluginProcessor::releaseOnMessageThread()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    hostPrepared.store (false, std::memory_order_relaxed);
    hostProcessedSincePrepare.store (false, std::memory_order_relaxed);
    hostSampleRate = 0.0;
    hostBlockSize = 0;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        autoAcquisition.hostReleased();
    }
    if (hostedPipeline != nullptr)
        hostedPipeline->releaseHost (HostedStreamReleaseReason::hostResources, false);
    hostReleaseCount.fetch_add (1);
    increment (lifecycleMonitor, &FeasibilityLifecycleMonitor::released);
}

// Block callbacks (host audio thread) ---------------------------------------------------------

void FeasibilityPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    if (carriesNoSamples (buffer, midi))
        return;
    // JUCE's VST3 and Standalone clients call processBlock with the bypass parameter set
    // rather than processBlockBypassed, so bypass is honoured here as well.
    if (bypassParameter != nullptr && bypassParameter->get())
    {
        processBlockBypassed (buffer, midi);
        return;
    }
    hostProcessCount.fetch_add (1, std::memory_order_relaxed);
    hostProcessedSincePrepare.store (true, std::memory_order_relaxed);
    if (hostedPipeline != nullptr)
        hostedPipeline->processHostBlock (buffer, midi, isNonRealtime(), hostTimeOfBlock());
    else if (! buffer.hasBeenCleared())
        buffer.clear();
    midi.clear();
}

std::uint64_t FeasibilityPluginProcessor::hostTimeOfBlock() const noexcept
{
    // VST3 hosts stamp a block with its system time, which JUCE hands on as the host time.
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return 0;
    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return 0;
    const auto hostTime = position->getHostTimeNs();
    return hostTime.hasValue() ? *hostTime : 0;
}

void FeasibilityPluginProcessor::processBlockBypassed (
    juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    if (carriesNoSamples (buffer, midi))
        return;
    hostProcessCount.fetch_add (1, std::memory_order_relaxed);
    hostProcessedSincePrepare.store (true, std::memory_order_relaxed);
    hostBypassedProcessCount.fetch_add (1, std::memory_order_relaxed);
    requestBypassStop();
    if (hostedPipeline == nullptr)
    {
        outputSilence (buffer, midi);
        return;
    }
    hostedPipeline->processBypassedBlock (buffer);
    midi.clear();
}

void FeasibilityPluginProcessor::outputSilence (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
    midi.clear();
}

void FeasibilityPluginProcessor::parameterValueChanged (int, float value)
{
    if (value >= 0.5f)
        requestBypassStop();
}

void FeasibilityPluginProcessor::requestBypassStop() noexcept
{
    bypassedSinceServiceTick.store (true, std::memory_order_relaxed);
    if (acquisitionController != nullptr)
        acquisitionController->requestStopFromRealtime (FeasibilityRealtimeStopRequest::pluginBypass);
}

// Project state --------------------------------------------------------------------------------

PluginProjectState FeasibilityPluginProcessor::getProjectState() const
{
    const std::lock_guard<std::mutex> lock (stateLock);
    return projectState;
}

bool FeasibilityPluginProcessor::setProjectStateIntent (PluginProjectState candidate)
{
    if (candidate.validate().failed())
        return false;
    adoptProjectStateIntent (std::move (candidate));
    return true;
}

void FeasibilityPluginProcessor::adoptProjectStateIntent (PluginProjectState validated)
{
    if (acquisitionController != nullptr)
    {
        acquisitionController->restoreDevelopmentRequestedBufferSize (validated.requestedPhysicalBufferSize);
        acquisitionController->restoreRequestedSampleRate (validated.requestedPhysicalSampleRate);
    }
    const std::lock_guard<std::mutex> lock (stateLock);
    projectState = std::move (validated);
}

void FeasibilityPluginProcessor::storeHostedConfiguration (const HostedPluginConfiguration& configuration)
{
    const std::lock_guard<std::mutex> lock (stateLock);
    projectState.hosted = copyOf (configuration);
}

void FeasibilityPluginProcessor::publishSettledLatencyIfChanged()
{
    if (hostedPipeline == nullptr)
        return;
    const int latency = hostedPipeline->getTotalReportedLatencySamples();
    if (latency != publishedLatencySamples)
    {
        publishedLatencySamples = latency;
        setLatencySamples (latency);
    }
}

void FeasibilityPluginProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    callOnMessageThread ([&] { saveOnMessageThread (destination); });
}

void FeasibilityPluginProcessor::saveOnMessageThread (juce::MemoryBlock& destination)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    increment (lifecycleMonitor, &FeasibilityLifecycleMonitor::stateSaves);
    noteHostedPluginChanges(); // a change since the last service tick counts for this save
    if (saveRefusedProjectStateBack (destination))
        return;
    auto copy = getProjectState();
    copy.bypassed = bypassParameter->get();
    juce::String captureError;
    if (hostedPipeline != nullptr && hostedPipeline->hasLoadedProcessor())
    {
        HostedPluginConfiguration captured = copy.hosted;
        if (hostedPipeline->captureHostedProcessorStateForProjectSave (captured, captureError))
        {
            copy.hosted = copyOf (captured);
            storeHostedConfiguration (captured);
        }
    }

    // A hosted plug-in that cannot give its state now (still loading, or refusing) must not
    // cost the user the whole project: the last good hosted configuration is saved instead.
    juce::MemoryBlock block;
    juce::String encodeError;
    const bool encoded = encodePluginProjectState (copy, block, encodeError);
    if (encoded)
        destination = std::move (block);

    const std::lock_guard<std::mutex> lock (stateLock);
    lastProjectSaveDegraded = captureError.isNotEmpty() || ! encoded;
    if (! encoded)
        projectSaveMessage =
            limitStatusText ("The project state could not be saved; the host keeps its previous copy. " + encodeError);
    else if (captureError.isNotEmpty())
        projectSaveMessage = limitStatusText ("The project was saved with the hosted plug-in's last good state, "
                                              "because its current state could not be captured. " +
            captureError);
    else
        projectSaveMessage = "The project state was saved.";
}

bool FeasibilityPluginProcessor::saveRefusedProjectStateBack (juce::MemoryBlock& destination)
{
    SharedBytes refused;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        refused = refusedProjectState.bytesToSave();
    }
    if (refused.isEmpty())
        return false;
    // The host's project holds these bytes and nothing else of the plug-in: writing the running
    // setup in their place would lose everything they hold, so they go back as they came.
    destination.replaceAll (refused.getData(), refused.getSize());
    const std::lock_guard<std::mutex> lock (stateLock);
    lastProjectSaveDegraded = true;
    projectSaveMessage = "The project state that could not be restored was saved back unchanged; the current "
                         "setup is saved once it is changed.";
    return true;
}

void FeasibilityPluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    callOnMessageThread ([&] { restoreOnMessageThread (data, sizeInBytes); });
}

void FeasibilityPluginProcessor::rejectRestore (const juce::String& message, const void* data, std::size_t size)
{
    // The copy is made, and the one it replaces freed, outside the lock.
    auto refused = RefusedProjectState::of (data, size);
    // Only what the hosted plug-in reports from now on is a change of the setup after the refusal.
    if (hostedPipeline != nullptr)
        hostedPluginChangesNoted = hostedPipeline->getHostedPluginChangeCount();
    const std::lock_guard<std::mutex> lock (stateLock);
    ++projectRestoresRejected;
    lastProjectRestoreRejected = true;
    projectRestoreMessage = limitStatusText (message);
    std::swap (refusedProjectState, refused);
}

void FeasibilityPluginProcessor::restoreOnMessageThread (const void* data, int sizeInBytes)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // The preset lock is held for the whole restore and taken before the state lock, as every
    // preset operation does.
    const PresetLockGuard presets (presetLock, presetLockOwner);
    presetRecall->discard();
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pendingHostedReopenIdentity.reset();
    }

    juce::String error;
    const auto instance = getProjectState().instanceUuid;
    const auto size = size_t (juce::jmax (sizeInBytes, 0));
    auto decoded = decodePluginProjectState (data, size, instance, error);
    if (! decoded.has_value())
    {
        // The host is not told of a change: nothing the user set has changed, and a save hands
        // back what it holds (RefusedProjectState).
        rejectRestore ("Project state was rejected; the prior valid intent was retained. " + error, data, size);
        return;
    }

    // The decoder hands over only a state that passed validation, so the whole candidate is
    // judged before anything running is touched: a rejected state leaves input, the hosted
    // plug-in and the MIDI outputs exactly as they were.
    auto candidate = std::move (decoded->state);
    // The bypass is kept in its parameter, not in the intent, and takes the saved value before
    // anything here can start input: a project saved bypassed plays no block once restored.
    const bool restoredBypassed = std::exchange (candidate.bypassed, false);
    *bypassParameter = restoredBypassed;
    bool migrationPending = candidate.legacyIdentityRoutingMigrationPending;
    if (routingIsEmpty (candidate.routing) && ! migrationPending)
        migrationPending = decoded->sourceSavedImplicitRouting();

    // A preset that is no longer in the folder is forgotten by the project too, so that the
    // next save does not name it again; a folder that could not be opened shows nothing gone.
    if (const auto active = candidate.activeRoutingPresetUuid)
    {
        if (ensureRoutingPresetRepository())
        {
            const auto& entries = presetRepository->enumerateProfiles();
            if (std::none_of (entries.begin(), entries.end(),
                    [&] (const ProfileRepositoryEntry& entry) { return entry.profileUuid == *active; }))
                candidate.activeRoutingPresetUuid.reset();
        }
    }

    if (acquisitionController != nullptr)
    {
        if (holdsInputDevice (acquisitionController->getSnapshot().phase))
            acquisitionController->disable();
    }
    if (hostedPipeline != nullptr)
    {
        hostedPipeline->restoreProjectConfigurationInertly (candidate.hosted);
        hostedPipeline->restoreMidiOutputConfigurationInertly (midiOutputConfigurationFor (candidate.midiOutput));
    }
    // Forgetting a preset association keeps the state valid: it is adopted as it was judged.
    adoptProjectStateIntent (candidate);

    currentPresetUuid = candidate.activeRoutingPresetUuid;

    bool startTimerNow = false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        hostedUserLoadPending = false;
        hostedUserLoadRoutingWasGenerated = false;
        hostedUserLoadRouting.reset();
        autoAcquisition.restore (candidate.autoAcquisitionEnabled, hostPrepared.load());
        // A bypass stops input and keeps it stopped, as it did when the project was saved.
        if (restoredBypassed)
            autoAcquisition.latchOff();
        startTimerNow = candidate.autoAcquisitionEnabled;
        legacyRoutingMigrationPending = migrationPending;
        legacyRoutingMigrationMessage = migrationPending
            ? "Legacy implicit routing intent is retained. Refresh the exact device and load the exact processor to "
              "migrate it once to explicit endpoints."
            : "Project routing uses the explicit endpoint schema.";
    }
    if (startTimerNow)
        startServiceTick();

    if (hostedPipeline != nullptr)
        hostedPipeline->replaceRoutingConfiguration (candidate.routing);

    const auto outcome = reopenRestoredHostedPlugin (candidate);

    publishedLatencySamples = 0;
    setLatencySamples (0);
    RefusedProjectState noLongerRefused;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        std::swap (refusedProjectState, noLongerRefused);
        acquisitionIntentNotificationPending = false;
        noAcquisitionDeviceSelectedByUser = false;
        ++projectRestoresAccepted;
        lastProjectRestoreRejected = false;
        projectRestoreMessage = outcome == RestoredHostedPlugin::opened
            ? "Project intent restored and automatic hosted plug-in open started. Audio input remains stopped."
            : outcome == RestoredHostedPlugin::unavailable
            ? "Project intent restored, but the exact saved hosted plug-in is unavailable. Audio input remains stopped."
            : "Project intent restored inertly. Refresh and Start Audio Input remain explicit.";
    }
    increment (lifecycleMonitor, &FeasibilityLifecycleMonitor::stateRestores);
}

FeasibilityPluginProcessor::RestoredHostedPlugin FeasibilityPluginProcessor::reopenRestoredHostedPlugin (
    const PluginProjectState& restored)
{
    if (hostedPipeline == nullptr || pluginScanner == nullptr || ! restored.hosted.identity.has_value())
        return RestoredHostedPlugin::inert;
    const auto identity = *restored.hosted.identity;
    reopenHostedPluginAfterNextScan (identity);
    const auto description = pluginScanner->findPublishedDescription (identity);
    if (! description.has_value())
    {
        // It stays pending: a later scan that publishes it reopens it.
        hostedPipeline->markProcessorUnavailable (restored.hosted);
        startServiceTick();
        return RestoredHostedPlugin::unavailable;
    }
    if (! hostedPipeline->loadProcessor (*description, restored.hosted, false, hostedInputChannelDemandFor (restored),
            processorSlotFor (restored), false, HostedProcessorReplacementStatePolicy::captureOutgoingState))
        return RestoredHostedPlugin::inert;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pendingHostedReopenIdentity.reset();
    }
    startServiceTick();
    return RestoredHostedPlugin::opened;
}

void FeasibilityPluginProcessor::reopenHostedPluginAfterNextScan (const HostedPluginIdentity& identity)
{
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pendingHostedReopenIdentity = identity;
    }
    const auto scan = pluginScanner->getSnapshot().status;
    lastSeenScanGeneration = scan.generation;
    scanWasRunning = isScanUnderWay (scan.scanStatus);
}

juce::Uuid FeasibilityPluginProcessor::processorSlotFor (const PluginProjectState& state)
{
    return state.routing.processorSlots.size() == 1 ? state.routing.processorSlots.front() : state.instanceUuid;
}

} // namespace audio_quorvelin
