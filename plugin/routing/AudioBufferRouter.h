#pragma once

#include "routing/RoutedActivityMeterState.h"
#include "routing/RoutingSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace audio_quorvelin
{

/** One audio block handed to AudioBufferRouter::execute. */
struct AudioBufferRouterBlock
{
    const float* const* inputChannels = nullptr; // device callback channels, by callback slot
    int inputChannelCount = 0;
    int numSamples = 0;
    std::uint64_t graphGeneration = 0; // the generations the caller expects
    std::uint64_t streamGeneration = 0;
    std::uint64_t hostedGeneration = 0;
};

/** The hosted plug-in's input buffers for one block. */
struct AudioBufferRouterHostedDestination
{
    float* const* channels = nullptr; // every channel of every bus, bus after bus
    const int* busChannelCounts = nullptr;
    int busCount = 0;
    int channelCount = 0; // entries in channels
};

enum class AudioBufferRouterResult
{
    success = 0,
    zeroSamples = 1,
    notPrepared = 2,
    snapshotMismatch = 3,
    generationMismatch = 4,
    invalidSampleCount = 5,
    inputChannelShapeMismatch = 6,
    missingInputChannel = 7,
    hostedDestinationMismatch = 8
};

/** Executes one RoutingSnapshot per audio block: device channels into one scratch
    channel per Audio Link, Audio Links into the hosted inputs, clearing whatever has
    no source, then the routed meters.

    prepare and release run on the message thread while no audio thread can reach
    the router; execute runs on the audio thread and neither allocates nor locks.
    The owner keeps the prepared snapshot and the meter state alive.
*/
class AudioBufferRouter
{
public:
    AudioBufferRouter() = default;
    AudioBufferRouter (const AudioBufferRouter&) = delete;
    AudioBufferRouter& operator= (const AudioBufferRouter&) = delete;

    /** Message thread. Sizes every buffer; a failure leaves the router as it was.
        An allocation failure throws. */
    juce::Result prepare (const RoutingSnapshot& snapshot, RoutedActivityMeterState* meters);

    juce::Result validateSnapshot (const RoutingSnapshot& snapshot) const;

    void release();

    /** Routes into the router's own hosted scratch buffer. */
    AudioBufferRouterResult execute (const RoutingSnapshot& snapshot, const AudioBufferRouterBlock& block) noexcept;

    /** Routes into the hosted plug-in's buffers. */
    AudioBufferRouterResult execute (const RoutingSnapshot& snapshot, const AudioBufferRouterBlock& block,
        const AudioBufferRouterHostedDestination& destination) noexcept;

    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }
    int getLogicalChannelCount() const noexcept { return logicalScratch.getNumChannels(); }
    const float* getLogicalChannelData (int index) const noexcept;
    int getHostedScratchChannelCount() const noexcept { return hostedScratch.getNumChannels(); }
    const float* getHostedScratchChannelData (int index) const noexcept;
    int getLastValidSampleCount() const noexcept { return lastValidSampleCount; }
    AudioBufferRouterResult getLastResult() const noexcept { return lastResult; }

private:
    AudioBufferRouterResult run (
        const RoutingSnapshot&, const AudioBufferRouterBlock&, const AudioBufferRouterHostedDestination*) noexcept;
    AudioBufferRouterResult fail (AudioBufferRouterResult) noexcept;
    bool destinationMatches (const AudioBufferRouterHostedDestination&) const noexcept;

    const RoutingSnapshot* preparedSnapshot = nullptr;
    RoutedActivityMeterState* meterState = nullptr;
    std::uint64_t graphGeneration = 0;
    std::uint64_t streamGeneration = 0;
    std::uint64_t hostedGeneration = 0;
    int maximumBlockSize = 0;
    int callbackSlotCount = 0;
    int lastValidSampleCount = 0;
    AudioBufferRouterResult lastResult = AudioBufferRouterResult::notPrepared;
    std::vector<int> hostedInputBusChannelCounts;
    std::vector<int> hostedInputBusOffsets;
    int hostedInputChannelTotal = 0;
    juce::AudioBuffer<float> logicalScratch;
    juce::AudioBuffer<float> hostedScratch;
};

} // namespace audio_quorvelin
