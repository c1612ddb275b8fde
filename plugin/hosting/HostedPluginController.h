#pragma once

#include "hosting/HostedMidiObservation.h"
#include "hosting/HostedMidiOutputSink.h"
#include "hosting/HostedPluginBusNegotiation.h"
#include "hosting/HostedPluginConfiguration.h"
#include "hosting/HostedPluginEditorHost.h"
#include "hosting/HostedPluginInstanceFactory.h"
#include "hosting/HostedPluginStatus.h"
#include "routing/HostedAudioEndpoint.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace audio_quorvelin
{

/** What happens to the outgoing processor's state when loadPlugin replaces it. Any value other
    than captureOutgoingState acts as discardOutgoingState. */
enum class HostedProcessorReplacementStatePolicy : std::int32_t
{
    captureOutgoingState = 0,
    discardOutgoingState = 1
};

/** Owns the one hosted Audio Unit or VST3 plug-in of a plug-in instance.

    Message thread: it creates the plug-in asynchronously, replaces, unloads and restores it,
    keeps the saved configuration in step, captures and restores the plug-in's state, opens its
    editor window, negotiates its buses for the routing and prepares it for the routed stream.
    Everything it has to say is in getStatus() and getConfiguration(); it pushes nothing.

    Audio thread (through HostedAudioEndpoint): beginBlock pins the published realtime state
    with an in-flight count, processBlock runs the plug-in in place with the host's MIDI and
    hands its MIDI output to the sink, endBlock unpins. These take no lock, allocate nothing
    and never wait; a failure is flagged once by compare-and-swap and turned into status by
    serviceRealtimeFailure on the message thread.

    Every step that releases, restores or deletes the processor first unpublishes the realtime
    state and waits until no block holds it, so the audio thread never runs inside an instance
    that is being released or destroyed. A message-thread operation called from another thread
    (a host saving its project on a worker thread, say) holds the message manager's lock while
    it runs, so it never races the message thread or the plug-in's own message-thread work.

    Changes the plug-in makes by itself. The plug-in reports a change of a parameter, of its
    program or of its state through juce::AudioProcessorListener, on whatever thread it
    changed on: the message thread for its editor and its own presets (JUCE's VST3 host turns
    IComponentHandler::performEdit, setDirty and restartComponent into these), the audio thread
    for a plug-in that moves a parameter while it processes. Every such report counts in
    getPluginChangeCount(), except one made on the thread that is at that moment inside one of
    the controller's own operations (a state restore or capture, bus negotiation, preparation or
    release, creation, the editor's opening or closing): JUCE's VST3 host, for one, reports
    every parameter again while it restores a state. A report that JUCE defers to a later turn
    of the message loop (a restartComponent made off the message thread) arrives outside the
    operation and counts. A change of latency or of the parameters' names alone is not
    counted: neither is saved, and preparation changes the latency. */
class HostedPluginController final : public HostedAudioEndpoint, public juce::AudioProcessorListener
{
public:
    using NegotiationResult = HostedPluginNegotiationResult;
    struct RealtimeState;
    struct RealtimeCounters;

    HostedPluginController (std::shared_ptr<HostedPluginInstanceFactory> instanceFactory,
        std::shared_ptr<HostedPluginEditorFactory> editorFactory);
    ~HostedPluginController() override;

    HostedPluginController (const HostedPluginController&) = delete;
    HostedPluginController& operator= (const HostedPluginController&) = delete;

    // Lifecycle (message thread) ---------------------------------------------------------

    void loadPlugin (const juce::PluginDescription& description, double sampleRate, int blockSize,
        std::optional<HostedPluginConfiguration> configuration, HostedProcessorReplacementStatePolicy policy);
    void markSavedPluginUnavailable (const HostedPluginIdentity& identity);
    void unloadPlugin();
    void restoreConfiguration (
        HostedPluginConfiguration configuration, bool forceFailure, const juce::String& failureMessage);
    /** Final release; idempotent. Every later operation does nothing. */
    void shutdown();

    void openEditor (juce::Component& owner);
    void closeEditor();

    // State (message thread, or under the message manager's lock) --------------------------

    bool captureProcessorStateForPreset();
    bool captureProcessorStateForReplacement();
    /** Also while audio runs: holds the audio thread off the processor during the capture. */
    bool captureProcessorStateForProjectSave();
    bool captureProcessorStateForActivePresetRecall();
    bool restoreProcessorStateForStoppedRecall();

    bool setOutputMappings (std::vector<HostedPluginOutputMapping> mappings);
    const HostedPluginConfiguration& getConfiguration() const { return configuration; }
    HostedPluginStatus getStatus() const;
    bool hasLoadedProcessor() const { return processor != nullptr; }
    /** How many changes the plug-ins this controller hosted have reported by themselves (see
        above); it only grows. Any thread. */
    std::uint64_t getPluginChangeCount() const noexcept { return pluginChanges.load(); }

    // Buses and servicing (message thread) ---------------------------------------------

    bool configureTopologyForRoutingIntent (int requestedInputChannels);
    void setMidiOutputSink (HostedMidiOutputSink* sink);
    bool serviceRealtimeFailure();
    bool serviceMidiObservations();
    std::shared_ptr<HostedPluginBusModel> getBusModel() const { return busModel; }
    std::shared_ptr<HostedPluginRuntimeDescription> getRuntimeDescription() const { return runtimeDescription; }
    std::shared_ptr<HostedPluginBusNegotiation> getBusNegotiation() const { return busNegotiation; }

    // HostedAudioEndpoint ---------------------------------------------------------------

    HostedStreamPreparation prepareForRoutedStream (
        const AudioInputStreamFacts& facts, const std::vector<int>& busChannels) override;
    void releaseFromRoutedStream (HostedStreamReleaseReason reason) override;
    std::optional<HostedAudioEndpointDescription> getPreparedHostedAudioDescription() const override;

    bool beginBlock (std::uint64_t generation, int numSamples, HostedAudioEndpointBlock& block) noexcept override;
    void processBlock (
        HostedAudioEndpointBlock& block, int numSamples, const AudioInputBlockContext& context) noexcept override;
    void endBlock (HostedAudioEndpointBlock& block) noexcept override;

    // juce::AudioProcessorListener: any thread; they only set atomics (no lock, no allocation).
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;

    /** Host MIDI delivery, MIDI forwarding and observation limits per block. */
    static constexpr int midiEventLimit = 1024;
    static constexpr int midiByteLimit = 65536;
    static constexpr std::uint32_t observationRingSize = 2048;

private:
    enum class PendingFailure : std::uint8_t
    {
        none = 0,
        mappingInvalid = 1,
        oversizeBlock = 2,
        processingException = 3
    };

    class MessageThreadAccess;

    // Lifecycle steps.
    void handleCreation (std::uint64_t creationGeneration, const HostedPluginIdentity& identity,
        std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error);
    bool adoptLoadedProcessorForConfiguration (
        const HostedPluginIdentity& identity, const std::optional<HostedPluginConfiguration>& candidate);
    void updateConfigurationForSelection (const HostedPluginIdentity& identity);
    bool releaseProcessorResources();
    void destroyProcessor();
    void resetPublishedRuntime();
    void invalidateCurrentProcessor();
    void closeEditorWindow();
    void handleEditorClose (std::uint64_t processorGeneration, std::uint64_t editorInstanceId);
    void setInstanceStatus (HostedPluginInstanceStatus instanceStatus);
    void setError (HostedPluginErrorCode code, const juce::String& message);
    void clearError();

    /** Counts a change the plug-in reported, unless this thread is inside one of our own
        operations on it. */
    void countPluginChange() noexcept;

    // State steps.
    bool captureProcessorState (bool onlyIfEstablished);
    bool captureUnderPause();
    bool restoreProcessorStateIfPending();

    // Realtime hand-off steps.
    std::unique_ptr<RealtimeState> buildRealtimeState (const HostedPluginRuntimeDescription& description);
    void publishRealtimeState (std::unique_ptr<RealtimeState> state);
    void detachRealtimeState (bool clearFailure);
    void waitForBlocksToLeave() const;
    void resetRealtimeCountersForStream (std::uint64_t streamToken);
    HostedStreamPreparation failPreparation (bool wasPrepared);
    void flagFailure (RealtimeState& state, PendingFailure failure) noexcept;
    void deliverHostMidi (RealtimeState& state, const juce::MidiBuffer& hostMidi, int numSamples) noexcept;
    void forwardProcessorMidi (RealtimeState& state, int numSamples, const AudioInputBlockContext& context) noexcept;
    void observeMidiBuffer (const juce::MidiBuffer& buffer, HostedMidiObservationStage stage, int numSamples) noexcept;
    bool isRealtimeStatePublished() const noexcept { return publishedState.load() != nullptr; }

    std::shared_ptr<HostedPluginInstanceFactory> instanceFactory;
    std::shared_ptr<HostedPluginEditorFactory> editorFactory;
    std::unique_ptr<juce::AudioPluginInstance> processor;
    HostedPluginConfiguration configuration;
    std::unique_ptr<HostedPluginEditorHost> editorWindow;
    HostedPluginStatus status;
    std::uint64_t loadGeneration = 0;
    std::uint64_t editorInstanceCounter = 0;
    std::shared_ptr<std::atomic<bool>> liveness;
    bool creationInFlight = false;
    bool restorePending = false;
    bool stateEstablished = false;
    bool stateOperationBusy = false;
    bool capturedDuringShutdown = false;
    bool shuttingDown = false;
    bool shutDown = false;
    bool captureOnRelease = false;
    bool processorPrepared = false;
    bool processorPreparing = false;
    std::atomic<bool> processorChanged { false };
    std::atomic<std::uint64_t> pluginChanges { 0 };
    /** The thread inside one of the controller's operations, if any (MessageThreadAccess);
        read by the listener on any thread, the audio thread included. */
    mutable std::atomic<std::thread::id> operationThread {};
    static_assert (std::atomic<std::thread::id>::is_always_lock_free);

    HostedMidiOutputSink* midiOutputSink = nullptr;
    std::uint64_t midiOutputKey = 0;
    std::shared_ptr<HostedPluginBusModel> busModel;
    std::shared_ptr<HostedPluginBusNegotiation> busNegotiation;
    std::shared_ptr<HostedPluginRuntimeDescription> runtimeDescription;
    std::optional<AudioInputStreamFacts> streamFacts;
    std::vector<int> requestedBusChannels;
    std::unique_ptr<RealtimeState> ownedState;
    std::uint64_t realtimeGenerationCounter = 0;
    std::uint64_t counterStreamToken = 0;
    std::unique_ptr<RealtimeCounters> counters;
    std::vector<HostedMidiObservation> drainedObservations;

    // Shared with the audio thread.
    std::atomic<RealtimeState*> publishedState { nullptr };
    std::atomic<std::int32_t> blocksInFlight { 0 };
    std::atomic<bool> pauseRealtime { false };
    std::atomic<std::uint64_t> publishedGeneration { 0 };
    std::atomic<std::uint8_t> pendingRealtimeFailure { 0 };

    friend struct HostedPluginControllerTestAccess;
};

} // namespace audio_quorvelin
