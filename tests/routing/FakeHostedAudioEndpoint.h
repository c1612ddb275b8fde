#pragma once

#include "routing/HostedAudioEndpoint.h"

#include <atomic>
#include <memory>
#include <vector>

namespace audio_quorvelin::test
{

/** A hosted plug-in stand-in that keeps the endpoint contract: it prepares buses of
    a fixed capacity (growing a bus up to its capacity when asked for more channels),
    reports the prepared shape with a fresh generation per preparation, and publishes
    its own realtime state the same way the real controller does, so a block that
    began on one preparation keeps its buffers while the message thread prepares the
    next. processBlock copies input channel i to output channel i (silence beyond the
    inputs) and adds `outputOffset`.
*/
class FakeHostedAudioEndpoint final : public HostedAudioEndpoint
{
public:
    /** defaultChannelCounts: the channels each input bus gets when nothing more is
        required; capacities: the most each bus can be given. */
    FakeHostedAudioEndpoint (
        std::vector<int> defaultChannelCounts, std::vector<int> capacities, int outputChannelCount);
    ~FakeHostedAudioEndpoint() override;

    HostedStreamPreparation prepareForRoutedStream (
        const AudioInputStreamFacts& facts, const std::vector<int>& required) override;
    void releaseFromRoutedStream (HostedStreamReleaseReason reason) override;
    std::optional<HostedAudioEndpointDescription> getPreparedHostedAudioDescription() const override;
    bool beginBlock (std::uint64_t hostedGeneration, int frameCount, HostedAudioEndpointBlock& block) override;
    void processBlock (HostedAudioEndpointBlock& block, int frameCount, const AudioInputBlockContext& context) override;
    void endBlock (HostedAudioEndpointBlock& block) override;

    // Test controls and observations.
    bool failPreparation = false; // message thread: prepare nothing
    bool misnumberBuses = false; // report bus i as bus i + 1
    std::atomic<bool> refuseBlocks { false };
    std::atomic<int> processSpinMicroseconds { 0 }; // keeps a block in flight longer
    float outputOffset = 0.0f;
    bool recordInputs = true; // set false before blocks run on another thread

    std::vector<int> lastRequiredCounts;
    std::vector<HostedStreamReleaseReason> releaseReasons;
    int prepareCount = 0;
    std::atomic<std::uint64_t> beganBlocks { 0 };
    std::atomic<std::uint64_t> processedBlocks { 0 };
    std::atomic<std::uint64_t> endedBlocks { 0 };
    std::atomic<int> openBlocks { 0 };

    /** The input channels the last processed block received (copied at process time). */
    std::vector<std::vector<float>> lastInputs;

private:
    struct Prepared;
    void publish (std::unique_ptr<Prepared> next);
    void freeRetiredIfIdle();

    std::vector<int> defaults;
    std::vector<int> capacities;
    int outputs = 0;
    std::uint64_t generationCounter = 0;

    std::unique_ptr<Prepared> current;
    std::vector<std::unique_ptr<Prepared>> retired;
    std::atomic<Prepared*> published { nullptr };
    std::atomic<int> inFlight { 0 };
};

} // namespace audio_quorvelin::test
