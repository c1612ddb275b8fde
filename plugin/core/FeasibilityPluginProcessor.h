#pragma once

#include "core/AutomaticAcquisition.h"
#include "core/BridgeHealthPresentationPolicy.h"
#include "core/FeasibilityHostedAudioPipeline.h"
#include "core/FeasibilityLifecycleMonitor.h"
#include "core/PresetFolderOpening.h"
#include "core/PresetFolderRelisting.h"
#include "core/ProductionPluginRuntimeSnapshot.h"
#include "core/RefusedProjectState.h"
#include "core/RoutingPresetOperationResult.h"
#include "core/RoutingPresetRecall.h"
#include "core/ServiceTickStep.h"
#include "hosting/PluginScanner.h"
#include "input/FeasibilityAcquisition.h"
#include "routing/RoutingChangeNotification.h"
#include "state/PluginProjectState.h"
#include "state/ProfileRepository.h"
#include "state/RoutingPresetListEntry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace audio_quorvelin
{

/** The plug-in's one processor: host callbacks, bus layouts, bypass, latency, the project
    state in the host's project, and the 20 Hz service timer that drives acquisition and the
    hosted audio pipeline.

    Threads. The block callbacks (and parameterValueChanged when the host automates bypass) run
    on the host's audio thread: they take no lock and allocate nothing. Everything else belongs
    to the message thread. A host that calls prepare, release or the state functions from
    another thread (JUCE's VST3 client on Linux does, before the host lends it a run loop) has
    the call carried to the message thread and waits for it, so those steps never race the
    timer. The state lock guards the project intent and its flags; it is held only for copies
    and flag updates, never while calling out. The presets folder alone is opened on a thread
    of its own (PresetFolderOpening), which touches nothing of the processor; destroying the
    processor waits for it.

    The bypass parameter is saved with the project (a host restores its plug-ins' parameters
    from their state): a restore sets it first, so that a project saved bypassed plays no block
    and does not start input by itself.

    A restore that is refused keeps the prior intent running, and keeps the refused bytes:
    project saves hand them back unchanged until the user changes the setup (in our editor, or
    in the hosted plug-in itself: noteHostedPluginChanges) or the host restores another state
    (RefusedProjectState), so that a save does not destroy what could not be read.
    Every change of the saved intent goes through notifyHost, which says whether it was the
    user's. */
class FeasibilityPluginProcessor : public juce::AudioProcessor,
                                   public juce::Timer,
                                   public juce::AudioProcessorParameter::Listener,
                                   private RoutingPresetRecallOwner,
                                   private juce::AsyncUpdater
{
public:
    /** Every collaborator may be empty: the production one takes its place. */
    FeasibilityPluginProcessor (std::shared_ptr<FeasibilityAcquisitionController> controller = {},
        std::shared_ptr<FeasibilityLifecycleMonitor> lifecycleMonitor = {},
        std::shared_ptr<HostedPluginInstanceFactory> instanceFactory = {},
        std::unique_ptr<MidiOutputBackend> midiBackend = {}, std::shared_ptr<PluginScanner> scanner = {},
        juce::File presetsFolder = {});
    ~FeasibilityPluginProcessor() override;

    const juce::String getName() const override { return "Zyk Quorvelin"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void numChannelsChanged() override;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    void timerCallback() override;
    /** Test seam: called on the message thread as each step of the service tick begins. */
    void setServiceTickObserverForTesting (std::function<void (ServiceTickStep)> observer);

    // Operations (message thread) ----------------------------------------------------------------

    PluginProjectState getProjectState() const;

    ProductionPluginRuntimeSnapshot getProductionRuntimeSnapshot (bool includeInventory) const;
    FeasibilityAcquisitionSnapshot getAcquisitionSnapshot() const;
    /** Audio Input holds its device or is moving it: starting, running or stopping. */
    bool isInputOn() const;
    bool requestAcquisitionEnabledFromUser (bool enable);
    bool requestAcquisitionEnabled (bool enable, HostedStreamReleaseReason reason);
    void setAutoAcquisitionEnabledFromUser (bool enabled);
    bool selectAcquisitionDeviceFromUser (const juce::String& uid);
    bool selectNoAcquisitionDeviceFromUser();
    bool isNoAcquisitionDeviceSelectedByUser() const;
    bool setInputSourceModeFromUser (InputSourceMode mode);
    bool refreshAcquisitionDevices();
    bool setDevelopmentPhysicalBufferRequest (int frames);
    int getDevelopmentPhysicalBufferRequest() const;
    bool setPhysicalSampleRateRequest (double hz);
    double getPhysicalSampleRateRequest() const;

    FeasibilityHostedAudioPipeline* getHostedPipeline() const { return hostedPipeline.get(); }

    // Routing (FeasibilityPluginProcessorRouting.cpp, ...DefaultRouting.cpp) ----------------------

    RoutingStatus getRoutingStatus() const;
    RoutingChangeNotification applyRoutingEditFromUser (const RoutingEditVariant& edit);
    RoutingChangeNotification addLogicalChannelFromUser (
        juce::String name, bool enabled, std::optional<juce::String> semanticRole);
    RoutingChangeNotification repairRoutingFromUser();
    RoutingChangeNotification rebuildDefaultRoutingFromUser();
    RoutingChangeNotification removeStaleDeviceRoutingFromUser (const juce::String& deviceUid);
    RoutingChangeNotification removeUnresolvedRoutingFromUser();
    std::optional<RoutingConfiguration> makeDefaultRoutingConfiguration (const PluginProjectState& state) const;
    bool migrateLegacyRoutingIfPossible();

    // Hosted plug-in and MIDI (FeasibilityPluginProcessorHosted.cpp) ----------------------------

    bool refreshHostedProcessorsFromUser();
    bool resetHostedProcessorDiscoveryFromUser();
    bool loadHostedProcessorFromUser (const HostedPluginIdentity& identity);
    bool retryHostedProcessorFromUser();
    bool clearHostedProcessorFromUser();
    bool openHostedProcessorEditorFromUser (juce::Component& owner);
    void closeHostedProcessorEditorFromUser();
    bool setHostedOutputMappingFromUser (int destinationChannel, HostedProcessorOutputEndpoint source);
    PluginScanSnapshot getHostedScanSnapshot() const;
    std::vector<HostedPluginInventoryEntry> getHostedProcessorInventory() const;
    std::shared_ptr<HostedPluginBusModel> getHostedBusModel() const;
    std::shared_ptr<const RoutedActivityMeterState> getRoutedActivityMeters() const;
    MidiOutputStatus getMidiOutputStatus() const;
    bool setMidiOutputFromUser (const PluginMidiConfiguration& choice);
    bool refreshMidiOutputDestinationsFromUser();
    std::vector<MidiEndpointDescriptor> getMidiOutputDestinationInventory() const;

    // Complete-setup presets (FeasibilityPluginProcessorPresets.cpp, ...PresetRecall.cpp) ---------

    /** The presets, sorted by name, as the folder holds them now: what another instance saved,
        changed or deleted since is listed, as the files' headers say, without decoding any on
        the message thread. What changed is decoded on a thread of its own, waited for only when
        small (presetDecodingWaitedFor); a preset changed and not decoded yet is listed under its
        new name meanwhile, one saved and not decoded yet once it is (the listeners are told).
        The presets folder is opened on a thread of its own,
        started by its first use; this and every operation below that needs the folder's
        contents waits for that opening to end. An opening that failed (a file in the folder's
        place, no permission, memory that ran out reading a preset) is said once, with what is
        wrong, by the notice or by the operation's own result, and started again only by this
        or by an operation, never by the editor's regular look at the list or the notice: a
        folder mended meanwhile is listed at that next use. */
    std::vector<RoutingPresetListEntry> getRoutingPresetEntries();
    /** The list as last read once the folder is open; nothing while its opening (started here
        when the folder has not been opened yet) is under way, or after it failed. Never waits:
        it starts reading the folder anew on a thread of its own, whose presets another call
        lists once it has ended (the listeners are told when that changed the list). */
    std::optional<std::vector<RoutingPresetListEntry>> getRoutingPresetEntriesIfOpen();
    /** `listener` is told, on the message thread, once the folder's opening has ended and its
        presets are listed, and whenever a reading of the folder anew changed the list. Message
        thread; remove it before it is destroyed. */
    void addRoutingPresetListListener (juce::ChangeListener* listener);
    void removeRoutingPresetListListener (juce::ChangeListener* listener);
    RoutingPresetOperationResult saveCurrentRoutingPreset (juce::String name, bool includeMidi);
    RoutingPresetOperationResult overwriteCurrentRoutingPreset (const juce::Uuid& uuid, bool includeMidi);
    RoutingPresetOperationResult renameRoutingPreset (const juce::Uuid& uuid, juce::String name);
    RoutingPresetOperationResult deleteRoutingPreset (const juce::Uuid& uuid);
    RoutingPresetOperationResult clearCurrentRoutingPresetAssociation();
    RoutingPresetOperationResult recallRoutingPreset (const juce::Uuid& uuid);
    std::optional<RoutingPresetOperationResult> takeRoutingPresetCompletion();
    std::optional<juce::Uuid> getCurrentRoutingPresetUuid() const;
    /** Once after the presets folder was opened with corrupt preset files or files it could not
        put in order, or once after each opening that failed and that no operation's result has
        said: the sentence that tells the user so; nothing afterwards. Starts opening the folder
        when it has not been opened yet, and says nothing while it opens. */
    std::optional<juce::String> takeRoutingPresetRepositoryNotice();
    /** Test seam: the presets folder's files are read through `files` (by default the process's
        shared cache). Before the folder's first use. */
    void setPresetFileCacheForTesting (ProfileFileCache& files);
    /** Test seam: `hook` runs in every write and delete of a preset after what it acts on was
        read and before the folder's lock is taken (ProfileRepository::setBeforeLockingForTesting).
        Opens the folder. */
    void setPresetFolderLockHookForTesting (std::function<void()> hook);

    /** Why a preset another instance changed was not acted on: its new content is still being
        read (a large preset, decoded on a thread of its own). */
    static constexpr const char* presetStillBeingReadMessage =
        "Another instance changed this preset, and its new version is still being read here, so nothing was "
        "changed. Try again in a moment.";
    /** How many bytes of presets another instance changed the message thread waits to see
        decoded before it lists them (about 20 ms of decoding); more are listed when decoded. */
    static constexpr std::uint64_t presetDecodingWaitedFor = 2u << 20;
    static constexpr const char* corruptPresetFilesNotice =
        "One or more routing-preset files are corrupt. Valid presets remain available; corrupt files were "
        "retained for recovery.";
    /** What the user is told of an opening that failed, `why` being its failure's sentences. */
    static juce::String presetFolderUnopenedNotice (const juce::String& why);
    /** What the user is told of an opening that served its presets but found corrupt files, or
        files it could not put in order (`untidied`, its failures' sentences). */
    static juce::String presetFolderOpenedNotice (bool corruptFilesFound, const juce::String& untidied);

private:
    /** Starts the service tick, or starts its period afresh when it runs. Message thread. */
    void startServiceTick() { startTimerHz (serviceTickHz); }
    /** Validates the candidate and stores it as the project intent; false when it is invalid. */
    bool setProjectStateIntent (PluginProjectState candidate);
    void publishSettledLatencyIfChanged();
    void serviceAutoAcquisition();
    bool ensureDefaultRoutingForFreshConfigurationIfPossible();
    bool ensureProcessorSlotForHostedIntent();
    RoutingStatus applyZykRoutingContract (RoutingStatus status) const;

    /** Applies an accepted candidate and tells the host, as `change`. */
    RoutingChangeNotification applyRoutingConfigurationCandidate (
        RoutingConfiguration candidate, RoutingChangeOrigin origin, RoutingEditImpact impact, ProjectChange change);
    void notifyHostProjectStateChangedOrMergeWithAcquisition (ProjectChange change);
    void completeHostedUserLoadIfPossible();
    void removeHostedRoutingForExplicitClear();

    /** Who asks for the presets folder. A look (the editor's list and notice, at every tick)
        starts its first opening; only a use (the Presets menu, an operation, a project restore)
        starts it again after an opening failed, so that a folder that cannot be opened is not
        read again and again, nor said again and again. */
    enum class PresetFolderAsk
    {
        look,
        use
    };

    /** The folder open, waiting for its opening (started here for a use when it is not under
        way yet), so that nothing acts on a folder half read; false when the opening failed
        (presetRepositoryNotice says so). Requires presetLock held by the caller (asserted);
        never takes it. */
    bool ensureRoutingPresetRepository();
    /** ensureRoutingPresetRepository for an operation: nothing when the folder is open, else
        the operation's refusal, which says what the notice would have said. */
    std::optional<RoutingPresetOperationResult> refuseWithoutPresetFolder (const juce::Uuid& uuid = juce::Uuid::null());
    /** Starts opening the folder when it is closed, no opening is under way, and `ask` may
        start one; its end is carried to the message thread (handleAsyncUpdate). Requires
        presetLock held. */
    void beginOpeningRoutingPresetFolder (PresetFolderAsk ask);
    /** Takes in the folder that was opened, or the folder's presets listed anew, and tells the
        preset list's listeners when the list changed. */
    void handleAsyncUpdate() override;
    /** Starts listing the open folder anew on a thread of its own, unless a listing is under
        way. Requires presetLock held. */
    void beginRelistingRoutingPresets();
    /** Takes in the listing anew once it has ended; whether it changed the list. Requires
        presetLock held. */
    bool takeRelistedRoutingPresets();
    /** The cached presets become the repository's entries, as its last listing or change left
        them. Requires presetLock held. */
    void followRepositoryListing();
    /** The presets of entries the repository has not decoded yet (another instance's changes,
        found by their headers) decoded on a thread of its own: waited for when they are small
        (presetDecodingWaitedFor bytes in all), so that the list shows at once what the folder
        holds; otherwise the list is told when they are decoded, and the message thread goes
        on. Requires presetLock held. */
    void catchUpWithTheFolder();
    /** Whether another preset in the folder, as its headers say now, has the name; the list
        follows the folder. Requires presetLock held. */
    bool nameIsTakenInTheFolder (const juce::String& name, const juce::Uuid& except);
    /** The stored preset, as an overwrite, rename or delete acts on it: as the folder holds it
        now, decoded off the message thread (the list follows the folder). Nothing, with the
        sentence, when it is no longer in the folder or its new version is still being read.
        Requires presetLock held. */
    std::optional<ProfileAsRead> readStoredRoutingPreset (const juce::Uuid& uuid, juce::String& error);
    /** The presets folder's presets as listed, sorted by name. Requires presetLock held. */
    std::vector<RoutingPresetListEntry> listRoutingPresets() const;
    /** Takes in the folder and its presets once the opening under way has ended, or, with
        `waitForIt`, after waiting for it to end; whether the folder is open. Requires presetLock
        held. */
    bool takeOpenedRoutingPresetFolder (bool waitForIt);
    /** Writes the preset (made from the stored one that held `replacing`, when given), and the
        cached presets become the folder as the write left or found it; false with the
        repository's sentence when the write was not committed (or the name one when `names`
        finds the name taken in the folder). Requires presetLock held. */
    bool storeRoutingPreset (const RoutingPreset& preset, ProfileNameRule names, std::optional<ContentDigest> replacing,
        juce::String& error);
    std::optional<RoutingPreset> captureCurrentRoutingPreset (juce::String name, bool includeMidi, juce::String& error);
    RoutingPreset makeRoutingPresetFromSnapshot (
        const PluginProjectState& state, juce::String name, bool includeMidi) const;
    RoutingPresetListEntry describeRoutingPreset (const RoutingPreset& preset) const;
    /** The row of a preset whose file this version cannot read, and why (its detail). */
    static RoutingPresetListEntry describeUnreadableRoutingPreset (const ProfileUnreadableEntry& unreadable);
    /** Why an operation on the preset of `uuid` is refused when its file cannot be read here:
        nothing for any other preset. Requires presetLock held and the folder open. */
    std::optional<juce::String> refusalForAnUnreadablePreset (const juce::Uuid& uuid) const;
    void setCurrentRoutingPreset (std::optional<juce::Uuid> uuid);
    bool presetLockIsHeldByThisThread() const;

    bool applyRoutingPresetCandidate (const RoutingPreset& preset, const PluginProjectState& prior,
        PluginProjectState candidate, juce::String& error) override;
    void rollBackAppliedPresetSteps (const PluginProjectState& prior);
    RoutingPresetOperationResult finishRoutingPresetRecall (
        RoutingPresetOperationResult outcome, bool audioInputWasActive, bool restartAudioInput) override;
    /** Why the preset cannot be opened now (it is gone, an operation or a transition is
        under way, or it is not ready), if it cannot. */
    std::optional<RoutingPresetOperationResult> refuseRecallNow (
        const RoutingPreset& preset, FeasibilityAcquisitionPhase phase) const;
    /** Captures the loaded hosted plug-in's state into `prior`, and where it can be found
        again, so that a failed recall can restore it exactly; a refusal if it cannot. */
    std::optional<RoutingPresetOperationResult> captureHostedForRecall (const RoutingPreset& preset,
        bool audioInputWasActive, PluginProjectState& prior,
        std::optional<juce::PluginDescription>& rollbackDescription);
    RoutingPresetOperationResult restoreExactHostedPluginForRecall (const RoutingPreset& preset,
        const PluginProjectState& prior, const PluginProjectState& candidate,
        std::optional<juce::PluginDescription> rollbackDescription, bool hostedWasLoaded, bool audioInputWasActive);

    mutable std::mutex presetLock; // taken before stateLock, never after it
    std::atomic<std::thread::id> presetLockOwner {};
    std::unique_ptr<ProfileRepository> presetRepository;
    std::unique_ptr<PresetFolderOpening> presetFolderOpening; // under way until its repository is taken in
    std::unique_ptr<PresetFolderRelisting> presetFolderRelisting; // under way or ended, until taken in
    bool presetFolderOpeningFailed = false; // the last opening failed: only a use starts another
    ProfileFileCache* presetFileCache = &ProfileFileCache::shared();
    /** The repository's entries' presets, held as the repository holds them (a list of
        thousands of presets is followed without copying one). */
    std::vector<std::shared_ptr<const RoutingPreset>> presetCache;
    std::optional<juce::Uuid> currentPresetUuid;
    bool hostedUserLoadPending = false; // guarded by stateLock, like the two below
    bool hostedUserLoadRoutingWasGenerated = false;
    std::optional<RoutingConfiguration> hostedUserLoadRouting;
    std::optional<juce::String> presetRepositoryNotice; // not yet shown
    juce::ChangeBroadcaster presetListChanged; // message thread

    void prepareOnMessageThread (double sampleRate, int maximumBlockSize);
    void releaseOnMessageThread();
    void saveOnMessageThread (juce::MemoryBlock& destination);
    /** Hands a kept refused project state back as the saved state; false when there is none. */
    bool saveRefusedProjectStateBack (juce::MemoryBlock& destination);
    void restoreOnMessageThread (const void* data, int sizeInBytes);
    /** Stores a state that has passed validation as the project intent. */
    void adoptProjectStateIntent (PluginProjectState validated);
    /** What became of a restored project's saved hosted plug-in. */
    enum class RestoredHostedPlugin
    {
        inert, // none saved, nothing to open it with, or its load was refused
        opened, // its load started
        unavailable // not published: it is reopened after a later scan
    };
    RestoredHostedPlugin reopenRestoredHostedPlugin (const PluginProjectState& restored);
    /** Has the saved plug-in `identity`, which no scan has listed, opened once a later scan does. */
    void reopenHostedPluginAfterNextScan (const HostedPluginIdentity& identity);
    void outputSilence (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    /** A bypass, on any thread (the host's audio thread too): realtime-safe. The controller's
        next poll stops input if it holds its device, and the service tick notes it. */
    void requestBypassStop() noexcept;
    /** The host's stamp of the current block (nanoseconds, monotonic clock), 0 when none. */
    std::uint64_t hostTimeOfBlock() const noexcept;
    /** Records a refused restore and keeps the refused bytes (Failure handling of restores). */
    void rejectRestore (const juce::String& message, const void* data, std::size_t size);
    void reopenRestoredHostedPluginAfterScan();
    void runHostStallWatchdog (const FeasibilityAcquisitionSnapshot& acquisition);
    void resumeAutomaticStartIfHostReturned();
    /** The saved project intent changed: applies the rule for a refused state kept for saving,
        then tells the host. */
    void notifyHost (ProjectChange change);
    void noteProjectChange (ProjectChange change);
    /** Changes the hosted plug-in reported by itself since the last call are a change of the
        setup by the user (ProjectChange::userSetup). Message thread. */
    void noteHostedPluginChanges();
    bool setSelectedDeviceUidIntent (const juce::String& uid, const juce::String& displayName);
    void setAcquisitionIntentEnabled (bool enabled);
    void completeAcquisitionIntentNotificationIfSettled (const FeasibilityAcquisitionSnapshot& acquisition);
    FeasibilityPhysicalChannelSelection acquisitionSelectionFor (const PluginProjectState& state) const;
    bool isEligibleForMode (const juce::String& uid, InputSourceMode mode) const;
    void storeHostedConfiguration (const HostedPluginConfiguration& configuration);
    static juce::Uuid processorSlotFor (const PluginProjectState& state);

    std::shared_ptr<FeasibilityAcquisitionController> acquisitionController;
    std::shared_ptr<FeasibilityAudioBridge> audioBridge;
    std::unique_ptr<FeasibilityHostedAudioPipeline> hostedPipeline;
    std::unique_ptr<RoutingPresetRecall> presetRecall; // the open in progress; guarded by presetLock
    std::shared_ptr<PluginScanner> pluginScanner;
    std::shared_ptr<FeasibilityLifecycleMonitor> lifecycleMonitor;
    juce::AudioParameterBool* bypassParameter = nullptr;

    mutable std::mutex stateLock;
    PluginProjectState projectState;
    AutomaticAcquisition autoAcquisition; // guarded by stateLock
    bool acquisitionIntentNotificationPending = false;
    bool noAcquisitionDeviceSelectedByUser = false;
    std::optional<HostedPluginIdentity> pendingHostedReopenIdentity;
    std::uint64_t lastSeenScanGeneration = 0;
    bool scanWasRunning = false;
    bool legacyRoutingMigrationPending = false;
    juce::String legacyRoutingMigrationMessage = "No legacy routing migration is pending.";

    std::atomic<std::int32_t> hostProcessCount { 0 };
    std::atomic<std::int32_t> hostPrepareCount { 0 };
    std::atomic<std::int32_t> hostReleaseCount { 0 };
    std::atomic<std::int32_t> hostBypassedProcessCount { 0 };
    // Set by a bypass (a bypassed block, the parameter turned on) on any thread, taken by the
    // service tick: a bypass during a stalled host's pause is a stop of its own, even when the
    // input held no device for it to stop.
    std::atomic<bool> bypassedSinceServiceTick { false };
    std::atomic<bool> hostPrepared { false };
    std::atomic<bool> hostProcessedSincePrepare { false };
    double hostSampleRate = 0.0;
    std::int32_t hostBlockSize = 0;
    std::int32_t watchdogLastProcessCount = 0;
    std::int32_t watchdogStalledTicks = 0;
    bool lastHostSuspended = false;
    std::int32_t publishedLatencySamples = 0;

    std::int64_t projectRestoresAccepted = 0;
    std::int64_t projectRestoresRejected = 0;
    bool lastProjectRestoreRejected = false;
    juce::String projectRestoreMessage = "No project-state restore has been attempted.";
    /** The last refused project state, handed back by project saves until the user changes the
        setup. Its bytes are shared and immutable; never copied by the tick or the snapshot. */
    RefusedProjectState refusedProjectState;
    /** The hosted plug-in's change count when its changes were last noted; message thread. */
    std::uint64_t hostedPluginChangesNoted = 0;
    bool lastProjectSaveDegraded = false;
    juce::String projectSaveMessage;

    juce::File presetsFolder;
    BridgeHealthPresentationPolicy bridgeHealthPolicy;
    std::function<void (ServiceTickStep)> serviceTickObserver; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeasibilityPluginProcessor)
};

} // namespace audio_quorvelin
