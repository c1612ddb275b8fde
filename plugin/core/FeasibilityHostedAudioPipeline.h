#pragma once

#include "core/FeasibilityHostedSnapshot.h"
#include "core/HostedOutputMapping.h"
#include "core/OutputDropoutCounter.h"
#include "core/OutputStopFades.h"
#include "hosting/HostedPluginController.h"
#include "input/FeasibilityAcquisition.h"
#include "input/FeasibilityAudioBridge.h"
#include "midi/MidiOutputBackend.h"
#include "midi/MidiOutputRouter.h"
#include "routing/RoutingEngine.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The plug-in's audio path: the clock bridge, the routing engine, the hosted plug-in and the
    MIDI output router joined into one.

    Message thread: everything but processHostBlock, which runs on the host's audio thread and
    neither locks nor allocates: the 32-channel scratch buffer and one view per block length are
    made by prepareHost. The host never calls processHostBlock while prepareHost or releaseHost
    runs. The realtime fields are atomics changed one at a time; every combination a block can
    see is safe, because the routing engine refuses a block that does not match its published
    state and flow mode 0 silences the output.

    Audio reaches the host output only while the host has prepared, acquisition is active, the
    pipeline was activated, the open device's facts are known and the bridge's device stream is
    prepared (synchronizeAcquisition, every service tick). */
class FeasibilityHostedAudioPipeline
{
public:
    static constexpr int maximumInputChannels = 32;

    enum class RoutedStreamLatencyDisposition
    {
        clear = 0,
        keep = 1
    };

    /** Empty factory or backend: the production ones. Nothing starts here. */
    FeasibilityHostedAudioPipeline (std::shared_ptr<FeasibilityAudioBridge> bridge,
        std::shared_ptr<HostedPluginInstanceFactory> instanceFactory, std::unique_ptr<MidiOutputBackend> midiBackend);
    ~FeasibilityHostedAudioPipeline();

    FeasibilityHostedAudioPipeline (const FeasibilityHostedAudioPipeline&) = delete;
    FeasibilityHostedAudioPipeline& operator= (const FeasibilityHostedAudioPipeline&) = delete;

    // Host side and stream -----------------------------------------------------------------

    bool prepareHost (double sampleRate, int maximumBlockSize, int outputChannels, bool keepStreamPosition);
    void releaseHost (HostedStreamReleaseReason reason, bool keepStreamPosition);

    /** The plug-in's current output channel count (1 or 2), known before the host prepares;
        output mappings are generated for it. */
    void setWrapperOutputChannels (int outputChannels);

    void synchronizeAcquisition (const FeasibilityAcquisitionSnapshot& acquisition);

    /** Host audio thread. `hostTimeNanoseconds`: the host's stamp of the block's first
        sample on the monotonic clock, 0 when it gave none. A call of no samples (a VST3 host
        flushing parameters) changes nothing. */
    void processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool offline,
        std::uint64_t hostTimeNanoseconds = 0) noexcept;

    /** Host audio thread: the host bypassed this block. It is silent in place of the path's
        output, after a fade-out of what was heard where that stops (OutputStopFades), and the
        audio that plays next fades in. */
    void processBypassedBlock (juce::AudioBuffer<float>& buffer) noexcept;

    RoutingEngineUpdateResult replaceRoutingConfiguration (RoutingConfiguration routing);
    bool setHostedOutputMapping (int destinationChannel, HostedProcessorOutputEndpoint source);
    bool setHostedOutputMappings (std::vector<HostedPluginOutputMapping> mappings);

    // Hosted plug-in lifecycle ---------------------------------------------------------------

    bool activate (const HostedPluginConfiguration& hosted, const RoutingConfiguration& routing,
        const MidiOutputConfiguration& midi);
    HostedPluginConfiguration deactivate (HostedStreamReleaseReason reason);
    bool loadProcessor (const juce::PluginDescription& description, HostedPluginConfiguration configuration,
        bool replacing, int inputChannelDemand, juce::Uuid slot, bool restoreStateForStoppedRecall,
        HostedProcessorReplacementStatePolicy policy);
    void poll();

    bool captureHostedProcessorStateForPreset (HostedPluginConfiguration& configuration, juce::String& error);
    bool captureHostedProcessorStateForProjectSave (HostedPluginConfiguration& configuration, juce::String& error);
    bool captureHostedProcessorStateForActivePresetRecall (
        HostedPluginConfiguration& configuration, juce::String& error);

    void markProcessorUnavailable (HostedPluginConfiguration configuration);
    void reportUnavailableReplacement (const HostedPluginIdentity& identity);
    void restoreProjectConfigurationInertly (HostedPluginConfiguration configuration);
    HostedPluginConfiguration clearProcessor();

    void openEditor (juce::Component& owner) { hostedController.openEditor (owner); }
    void closeEditor() { hostedController.closeEditor(); }

    MidiOutputConfigurationResult replaceMidiOutputConfiguration (
        const MidiOutputConfiguration& configuration, bool applyNow);
    void restoreMidiOutputConfigurationInertly (const MidiOutputConfiguration& configuration);
    void refreshMidiOutputDevices();

    // Getters ----------------------------------------------------------------------------------

    FeasibilityHostedSnapshot getSnapshot() const;
    /** Host blocks left silent or partly silent after the output started, by cause. */
    OutputDropoutCounts getOutputDropouts() const;
    /** The configuration as the pipeline keeps it; valid until the pipeline next changes it. */
    const HostedPluginConfiguration& getHostedConfiguration() const { return hostedConfiguration; }
    int getTotalReportedLatencySamples() const { return totalReportedLatencySamples.load(); }
    float getMaximumRoutedInputPeak() const;
    bool isPrepared() const { return routedStreamPrepared.load(); }
    bool isActivated() const { return activated; }
    bool hasLoadedProcessor() const { return hostedController.hasLoadedProcessor(); }
    bool hasPendingProcessorLoad() const { return pendingLoad; }
    MidiOutputStatus getMidiOutputStatus() const { return midiRouter.getStatus(); }
    std::vector<MidiEndpointDescriptor> getMidiOutputInventory() const { return midiRouter.getInventory(); }
    HostedPluginStatus getHostedControllerStatus() const { return hostedController.getStatus(); }
    /** How many changes the hosted plug-ins reported by themselves; it only grows. Any thread. */
    std::uint64_t getHostedPluginChangeCount() const noexcept { return hostedController.getPluginChangeCount(); }
    std::shared_ptr<HostedPluginBusModel> getHostedBusModel() const { return hostedController.getBusModel(); }
    std::shared_ptr<const RoutedActivityMeterState> getRoutedActivityMeters() const
    {
        return routingEngine.getRoutedActivityMeters();
    }
    RoutingStatus getRoutingStatus() const { return routingEngine.getStatus(); }

private:
    void releaseRoutedStream (
        RoutedStreamLatencyDisposition disposition, HostedStreamReleaseReason reason, bool keepStreamPosition);
    void clearRealtimeFacts();
    /** Every change of the published phase goes here: the failure is named in the failed phase
        only, and only there. */
    void setPhase (FeasibilityHostedPhase phase, FeasibilityHostedFailure failure = FeasibilityHostedFailure::none);
    void setFailure (FeasibilityHostedPhase phase, const juce::String& text,
        FeasibilityHostedFailure failure = FeasibilityHostedFailure::none);
    void setFailed (FeasibilityHostedFailure failure, const juce::String& text);
    void failPreparedStream (const juce::String& text, FeasibilityAudioRouteState routeState);
    AudioInputStreamFacts makeHostStreamFacts (const FeasibilityAcquisitionSnapshot& acquisition) const;
    bool routedStreamWanted (const FeasibilityAcquisitionSnapshot& acquisition, bool ignoreHostPrepared) const;
    void prepareRoutedStream (const AudioInputStreamFacts& facts);
    void primeHostedPath (std::uint64_t streamToken, int inputChannels, const HostedOutputIndices& indices);
    void clearPendingLoad();
    void fallBack();
    void completePendingLoad();
    /** What one host block put out, for the dropout count. */
    struct RenderedHostBlock
    {
        std::optional<OutputDropoutCause> silence; // why the block, or its end, is silent
        bool playedItsStart = false; // device audio from the block's start up to the silence
        float peak = 0.0f;
        bool startedInGap = false; // silent at its start (a gap ending), then device audio
    };
    /** The block's audio path. */
    RenderedHostBlock renderHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool offline,
        std::uint64_t hostTimeNanoseconds) noexcept;
    float publishOutputPeak (const juce::AudioBuffer<float>& buffer) noexcept;
    /** The block is silent in place of the path's output, after what was heard fades out. */
    void leaveOutputSilent (juce::AudioBuffer<float>& buffer) noexcept;
    int currentWrapperOutputs() const;
    std::vector<int> outputBusChannelCounts() const;
    std::optional<juce::Uuid> routingSlot() const;

    std::shared_ptr<FeasibilityAudioBridge> bridge;
    std::shared_ptr<HostedPluginInstanceFactory> instanceFactory;
    MidiOutputRouter midiRouter;
    HostedPluginController hostedController;
    RoutingEngine routingEngine;
    HostedPluginConfiguration hostedConfiguration;
    FeasibilityHostedSnapshot published;
    juce::AudioBuffer<float> scratch;
    std::vector<juce::AudioBuffer<float>> blockViews;
    double hostSampleRate = 0.0;
    int hostMaxBlockSize = 0;
    int hostOutputChannels = 0;
    int wrapperOutputChannels = 2;
    std::uint64_t preparedStreamToken = 0;
    std::uint64_t lastStreamToken = 0;
    std::atomic<std::uint64_t> samplePosition { 0 };
    std::atomic<bool> holdPositionUntilInput { false };
    std::atomic<std::uint64_t> hostedBlockCount { 0 };
    std::atomic<std::uint64_t> passthroughBlockCount { 0 };
    std::atomic<std::uint64_t> realtimeStreamToken { 0 };
    std::atomic<int> totalReportedLatencySamples { 0 };
    std::atomic<int> realtimeInputChannels { 0 };
    std::array<std::atomic<int>, 2> hostedOutputIndices { -1, -1 };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<FeasibilityAudioFlowMode> realtimeFlowMode { FeasibilityAudioFlowMode::inactive };
    std::atomic<bool> hostPrepared { false };
    std::atomic<bool> routedStreamPrepared { false };
    std::atomic<int> realtimeHostedLatencySamples { 0 }; // the prepared hosted plug-in's
    OutputDropoutCounter dropouts;
    OutputStopFades outputStops; // host audio thread

    HostedPluginConfiguration pendingConfiguration;
    int pendingInputChannelDemand = 0;
    juce::Uuid pendingSlotUuid = juce::Uuid::null();
    std::optional<HostedPluginConfiguration> pendingPreviousConfiguration;
    bool pendingLoad = false;
    bool restoreStateOnLoad = false;

    bool activated = false;
    double nextMidiDevicePollMs = 0.0;
};

} // namespace audio_quorvelin
