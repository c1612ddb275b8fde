#pragma once

#include "routing/AudioBufferRouter.h"
#include "routing/AudioInputStream.h"
#include "routing/HostedAudioEndpoint.h"
#include "routing/RoutedActivityMeterState.h"
#include "routing/RoutingGraph.h"
#include "routing/RoutingStatus.h"

#include <atomic>
#include <memory>
#include <optional>

namespace audio_quorvelin
{

/** What one configuration update did. */
struct RoutingEngineUpdateResult
{
    RoutingEngineUpdateStatus status = RoutingEngineUpdateStatus::invalid;
    RoutingCompileOutcome compileOutcome = RoutingCompileOutcome::invalid;
    RoutingCompileErrorCode compileError = RoutingCompileErrorCode::none;
    juce::String message; // the compile's sentence
    std::vector<juce::Uuid> unresolvedConnections;
    std::uint64_t graphGeneration = 0; // after the update
    std::uint64_t publishedRuntimeGeneration = 0; // at the end of the update
};

/** The routing subsystem's face to the plug-in.

    On the message thread it keeps the routing intent, compiles it against the
    running stream and the prepared hosted plug-in, and wraps each compiled snapshot
    with its meters and buffer router into an immutable realtime state, handed to the
    audio thread by an atomic pointer exchange. On the audio thread it pins the
    published state with an in-flight count for the length of a block, routes, runs
    the hosted plug-in and copies its outputs. Replaced states are freed on the
    message thread only while no block is in flight; at most eight wait for that,
    after which a publication is refused rather than the list grown.

    The message-thread operations are never called concurrently with each other,
    and the destructor runs after the audio thread has stopped calling.
*/
class RoutingEngine final : public AudioInputStreamLifecycle, public AudioInputBlockConsumer
{
public:
    /** The endpoint is not owned and may be null. */
    explicit RoutingEngine (HostedAudioEndpoint* hostedEndpoint);
    ~RoutingEngine() override;

    RoutingEngine (const RoutingEngine&) = delete;
    RoutingEngine& operator= (const RoutingEngine&) = delete;

    // Message thread -------------------------------------------------------------

    /** accepted: the realtime state is published. */
    AudioInputStreamAcceptance prepareForStream (const AudioInputStreamFacts& facts) override;
    void beginStreamTransition() override {}
    void releaseFromStream() override;
    void releaseFromStreamForReason (HostedStreamReleaseReason reason);
    AudioInputBlockConsumer* getRealtimeInputConsumer() override;

    RoutingEngineUpdateResult replaceConfiguration (RoutingConfiguration candidate);

    std::shared_ptr<const RoutingConfiguration> getConfiguration() const { return graph.getConfiguration(); }
    std::shared_ptr<const RoutedActivityMeterState> getRoutedActivityMeters() const;
    RoutingStatus getStatus() const;

    /** Per hosted input bus, the channels the configuration's enabled Audio Link ->
        hosted routes of `slot` need. Connections naming a bus at or beyond
        kMaximumHostedInputBusCount or a channel at or beyond
        kMaximumHostedInputBusChannelCount are left out (they stay unresolved), so a
        saved index never sizes this vector. Empty without a slot. */
    static std::vector<int> getRequiredHostedInputBusChannelCounts (
        const RoutingConfiguration& configuration, const std::optional<juce::Uuid>& slot);

    // Audio thread: results are RoutingEngineRealtimeResult values ---------------

    int processInputBlock (const float* const* inputs, int inputChannelCount, int frameCount,
        const AudioInputBlockContext& context) noexcept override;

    int processInputOutputBlock (const float* const* inputs, int inputChannelCount, float* const* outputs,
        int outputChannelCount, const int* outputSourceIndices, int frameCount,
        const AudioInputBlockContext& context) noexcept override;

    /** Clears the host outputs, routes, runs the hosted plug-in and copies hosted output
        outputSourceIndices[i] (or i without indices) into host output i. */
    int processInputBlockToOutput (const float* const* inputs, int inputChannelCount, float* const* outputs,
        int outputChannelCount, const int* outputSourceIndices, int frameCount,
        const AudioInputBlockContext& context) noexcept;

private:
    struct RoutingRealtimeState
    {
        std::shared_ptr<const RoutingSnapshot> snapshot;
        std::shared_ptr<RoutedActivityMeterState> meters;
        AudioBufferRouter router;
        HostedAudioEndpoint* hostedEndpoint = nullptr;
        std::uint64_t hostedGeneration = 0;
        std::uint64_t runtimeGeneration = 0;
    };

    struct BuiltState
    {
        std::unique_ptr<RoutingRealtimeState> state;
        juce::String message;
    };

    struct HostOutputs
    {
        float* const* channels = nullptr;
        int channelCount = 0;
        const int* sourceIndices = nullptr;
    };

    /** The facts have passed checkStreamFacts. */
    RoutingCompileEnvironment buildCompileEnvironment (const AudioInputStreamFacts& facts,
        const std::optional<HostedAudioEndpointDescription>& description, const std::vector<int>* requiredCounts) const;
    void applyCompileResult (const RoutingCompileResult& result);
    BuiltState buildRealtimeState (std::shared_ptr<const RoutingSnapshot> snapshot, std::uint64_t runtimeGeneration,
        const std::optional<HostedAudioEndpointDescription>& description) const;
    bool publishRealtimeState (std::unique_ptr<RoutingRealtimeState> state);
    void detach();
    void freeRetiredStatesIfIdle();
    void failPreparation (RoutingErrorCode error, const juce::String& message);

    RoutingEngineRealtimeResult processLoadedState (RoutingRealtimeState* loaded, const float* const* inputs,
        int inputChannelCount, const HostOutputs& outputs, int frameCount,
        const AudioInputBlockContext& context) noexcept;
    RoutingEngineRealtimeResult finishBlock (RoutingEngineRealtimeResult result) noexcept;

    HostedAudioEndpoint* const hostedEndpoint;
    RoutingGraph graph;
    std::optional<RoutingCompileEnvironment> streamEnvironment;
    std::optional<AudioInputStreamFacts> streamFacts;
    std::optional<HostedAudioEndpointDescription> hostedDescription;
    std::optional<juce::Uuid> hostedSlotUuid;
    std::unique_ptr<RoutingRealtimeState> currentState;
    std::vector<std::unique_ptr<RoutingRealtimeState>> retiredStates;
    RoutingStatus status;
    std::uint64_t lastRuntimeGeneration = 0;
    bool streamAttached = false;
    bool hostedPrepared = false;
    bool shutDown = false;

    // Shared with the audio thread.
    std::atomic<RoutingRealtimeState*> publishedState { nullptr };
    std::atomic<std::uint64_t> publishedRuntimeGeneration { 0 }; // written before publishedState; status only
    std::atomic<int> inFlightCallbackCount { 0 };
    std::atomic<std::uint64_t> processedBlockCount { 0 };
    std::atomic<std::uint64_t> failedBlockCount { 0 };
    std::atomic<std::uint64_t> zeroSampleBlockCount { 0 };
    std::atomic<std::uint64_t> inputShapeMismatchCount { 0 };
    std::atomic<std::uint64_t> oversizedBlockCount { 0 };
    std::atomic<std::uint64_t> missingInputChannelCount { 0 };
    std::atomic<std::uint64_t> staleStateCount { 0 };
    std::atomic<std::uint64_t> publicationBackpressureCount { 0 };
    std::atomic<std::uint64_t> lastProcessedRuntimeGeneration { 0 };
    std::atomic<RoutingEngineRealtimeResult> lastRealtimeResult { RoutingEngineRealtimeResult::noPublishedState };

    static constexpr size_t retiredStateLimit = 8;

    friend struct RoutingEngineTestAccess; // lets tests hold a block in flight deterministically
};

} // namespace audio_quorvelin
