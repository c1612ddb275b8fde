#pragma once

#include "routing/AudioInputStream.h"

#include <optional>

namespace audio_quorvelin
{

/** What preparing the hosted plug-in for a routed stream came to. */
enum class HostedStreamPreparation
{
    nothingToPrepare = 0, // shut down, or no processor yet (the request is kept for it)
    prepared = 1, // prepared and published
    failed = 2 // the endpoint's status says why
};

/** Why the routed stream or hosted processing is released. The caller chooses it;
    the engine forwards it unchanged and the endpoint treats every value alike. */
enum class HostedStreamReleaseReason
{
    hostResources = 0, // the host prepares again or releases its resources
    userStop = 1, // the user stops audio input or changes the input mode
    presetRecall = 2, // a routing preset is recalled
    processorChange = 3, // the hosted plug-in is loaded, cleared or marked unavailable
    projectRestore = 4, // a saved project configuration is restored
    streamReprepare = 5, // the stream is prepared again, the pipeline activated, the routing replaced
    hostedFailure = 6, // hosted processing, bus read-back or output mapping failed
    destruction = 7 // the pipeline is destroyed
};

struct HostedAudioInputBusDescription
{
    int busIndex = 0;
    int channelCount = 0;
    int preparedChannelCount = 0;

    bool operator== (const HostedAudioInputBusDescription&) const = default;
};

/** What the prepared hosted plug-in offers, read back after preparation. */
struct HostedAudioEndpointDescription
{
    std::vector<HostedAudioInputBusDescription> inputBuses; // bus index = position
    std::vector<int> outputBusChannelCounts;
    int maximumBlockSize = 0;
    std::uint64_t streamToken = 0; // the stream it was prepared for
    std::uint64_t hostedGeneration = 0; // generation of the hosted realtime state; never 0 when valid

    bool operator== (const HostedAudioEndpointDescription&) const = default;
};

/** The per-block hand-off between the routing engine and the hosted endpoint.
    Zeroed by the engine, filled by beginBlock. */
struct HostedAudioEndpointBlock
{
    void* endpointHandle = nullptr; // the endpoint's realtime state for this block
    float* const* inputChannels = nullptr; // all hosted input channels, bus after bus
    const int* inputBusChannelCounts = nullptr;
    int inputBusCount = 0;
    int inputChannelCount = 0;
    const float* const* outputChannels = nullptr;
    int outputChannelCount = 0;
    bool outputsReady = false; // set by processBlock when the outputs hold this block
};

/** The routing engine's view of the hosted plug-in. beginBlock, processBlock and
    endBlock run on the host's audio thread; the rest on the message thread. */
class HostedAudioEndpoint
{
public:
    virtual ~HostedAudioEndpoint() = default;

    virtual HostedStreamPreparation prepareForRoutedStream (
        const AudioInputStreamFacts& facts, const std::vector<int>& requiredInputChannelCountPerBus) = 0;

    virtual void releaseFromRoutedStream (HostedStreamReleaseReason reason) = 0;

    /** Empty when nothing is prepared. */
    virtual std::optional<HostedAudioEndpointDescription> getPreparedHostedAudioDescription() const = 0;

    /** True when the prepared state has this generation and is ready for the block. */
    virtual bool beginBlock (std::uint64_t hostedGeneration, int frameCount, HostedAudioEndpointBlock& block) = 0;

    virtual void processBlock (
        HostedAudioEndpointBlock& block, int frameCount, const AudioInputBlockContext& context) = 0;

    virtual void endBlock (HostedAudioEndpointBlock& block) = 0;
};

} // namespace audio_quorvelin
