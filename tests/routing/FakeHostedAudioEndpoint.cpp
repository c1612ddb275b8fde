/*
 * A test hosted endpoint that shares its prepared buffers between the message thread and an audio
 * thread. prepareForRoutedStream builds a Prepared bundle of per-bus input buffers and output
 * buffers and publishes it through an atomic pointer, replacing the previous bundle. A block must
 * call beginBlock, processBlock and endBlock in that order: beginBlock counts itself in flight and
 * stores the bundle it loaded in the block's endpointHandle, and endBlock drops both. A replaced
 * bundle moves to the retired list, which is cleared only during a later publish that finds no
 * block in flight.
 */
#include "FakeHostedAudioEndpoint.h"

#include <chrono>

namespace audio_quorvelin::test
{

// The pointer vectors are filled only after their storage vectors are complete, so they point at
// the final per-channel buffers.
struct FakeHostedAudioEndpoint::Prepared
{
    HostedAudioEndpointDescription description;
    std::vector<int> busCounts;
    std::vector<std::vector<float>> inputStorage;
    std::vector<float*> inputPointers;
    std::vector<std::vector<float>> outputStorage;
    std::vector<const float*> outputPointers;
};

FakeHostedAudioEndpoint::FakeHostedAudioEndpoint (
    std::vector<int> defaultChannelCounts, std::vector<int> busCapacities, int outputChannelCount)
    : defaults (std::move (defaultChannelCounts))
    , capacities (std::move (busCapacities))
    , outputs (outputChannelCount)
{}

// Clears the published pointer before the bundles it points to are destroyed.
FakeHostedAudioEndpoint::~FakeHostedAudioEndpoint() { published.store (nullptr); }

HostedStreamPreparation FakeHostedAudioEndpoint::prepareForRoutedStream (
    const AudioInputStreamFacts& facts, const std::vector<int>& required)
{
    // Both records are updated even when preparation fails.
    ++prepareCount;
    lastRequiredCounts = required;

    if (failPreparation || facts.bufferSize <= 0)
    {
        // Publishing null makes beginBlock refuse every block and empties the reported
        // description.
        publish (nullptr);
        return HostedStreamPreparation::failed;
    }

    auto next = std::make_unique<Prepared>();
    next->description.maximumBlockSize = facts.bufferSize;
    next->description.streamToken = facts.streamToken;
    // Each successful preparation gets the next generation: 1, then 2; a block still asking for 1
    // after the second preparation is refused.
    next->description.hostedGeneration = ++generationCounter;
    next->description.outputBusChannelCounts = { outputs };

    for (size_t bus = 0; bus < defaults.size(); ++bus)
    {
        // Count = min (max (default, required), capacity): default 2, required 4, capacity 3 gives
        // 3.
        auto count = defaults[bus];
        if (bus < required.size())
            count = std::max (count, required[bus]);
        count = std::min (count, capacities[bus]);
        next->busCounts.push_back (count);
        next->description.inputBuses.push_back ({ (int) bus + (misnumberBuses ? 1 : 0), count, count });
        // Input channels are stored flat across buses, so bus 0's channels come first.
        for (int c = 0; c < count; ++c)
            next->inputStorage.emplace_back ((size_t) facts.bufferSize, 0.0f);
    }

    for (auto& channel : next->inputStorage)
        next->inputPointers.push_back (channel.data());
    for (int c = 0; c < outputs; ++c)
        next->outputStorage.emplace_back ((size_t) facts.bufferSize, 0.0f);
    for (auto& channel : next->outputStorage)
        next->outputPointers.push_back (channel.data());

    // Sized to match the input storage, which processBlock checks before it records.
    if (recordInputs)
        lastInputs.assign (next->inputStorage.size(), std::vector<float> ((size_t) facts.bufferSize, 0.0f));
    publish (std::move (next));
    return HostedStreamPreparation::prepared;
}

void FakeHostedAudioEndpoint::releaseFromRoutedStream (HostedStreamReleaseReason reason)
{
    releaseReasons.push_back (reason);
    publish (nullptr);
}

std::optional<HostedAudioEndpointDescription> FakeHostedAudioEndpoint::getPreparedHostedAudioDescription() const
{
    if (current == nullptr)
        return std::nullopt;
    return current->description;
}

void FakeHostedAudioEndpoint::publish (std::unique_ptr<Prepared> next)
{
    // Stores the new pointer before the in-flight check, so any block that begins after that check
    // loads the new bundle, not a retired one.
    published.store (next.get());
    if (current != nullptr)
        retired.push_back (std::move (current));
    current = std::move (next);
    freeRetiredIfIdle();
}

void FakeHostedAudioEndpoint::freeRetiredIfIdle()
{
    // With a block in flight, the retired bundles stay until some later publish finds none.
    if (inFlight.load() == 0)
        retired.clear();
}

bool FakeHostedAudioEndpoint::beginBlock (
    std::uint64_t hostedGeneration, int frameCount, HostedAudioEndpointBlock& block)
{
    // Counting in flight before loading means a publish either sees this block and keeps the
    // bundle, or ran its store first and this load gets the new bundle.
    inFlight.fetch_add (1);
    auto* state = published.load();

    if (state == nullptr || refuseBlocks.load() || state->description.hostedGeneration != hostedGeneration ||
        frameCount <= 0 || frameCount > state->description.maximumBlockSize)
    {
        // Undoes the in-flight count for a refused block; endBlock will not run for it.
        inFlight.fetch_sub (1);
        return false;
    }

    // The handle carries the loaded bundle to processBlock and endBlock, even if a newer bundle is
    // published meanwhile.
    block.endpointHandle = state;
    block.inputChannels = state->inputPointers.data();
    block.inputBusChannelCounts = state->busCounts.data();
    block.inputBusCount = (int) state->busCounts.size();
    block.inputChannelCount = (int) state->inputPointers.size();
    block.outputChannels = state->outputPointers.data();
    block.outputChannelCount = (int) state->outputPointers.size();
    block.outputsReady = false;
    beganBlocks.fetch_add (1);
    openBlocks.fetch_add (1);
    return true;
}

void FakeHostedAudioEndpoint::processBlock (
    HostedAudioEndpointBlock& block, int frameCount, const AudioInputBlockContext&)
{
    // A null handle means no block began, so nothing is written.
    auto* state = static_cast<Prepared*> (block.endpointHandle);
    if (state == nullptr)
        return;

    // Busy-waits rather than sleeping to hold the block in flight for the requested time.
    if (const auto spin = processSpinMicroseconds.load(); spin > 0)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (spin);
        while (std::chrono::steady_clock::now() < until) {}
    }

    // Output c gets input c plus outputOffset; with 2 inputs, 3 outputs and offset 0.5, output 2
    // is 0.5.
    for (size_t c = 0; c < state->outputStorage.size(); ++c)
        for (int i = 0; i < frameCount; ++i)
            state->outputStorage[c][(size_t) i] =
                (c < state->inputStorage.size() ? state->inputStorage[c][(size_t) i] : 0.0f) + outputOffset;

    // Kept only for single-threaded tests, which read it after the block.
    if (recordInputs && lastInputs.size() == state->inputStorage.size())
        for (size_t c = 0; c < lastInputs.size(); ++c)
            for (int i = 0; i < frameCount && (size_t) i < lastInputs[c].size(); ++i)
                lastInputs[c][(size_t) i] = state->inputStorage[c][(size_t) i];

    block.outputsReady = true;
    processedBlocks.fetch_add (1);
}

void FakeHostedAudioEndpoint::endBlock (HostedAudioEndpointBlock& block)
{
    // A null handle makes a second endBlock do nothing, so the counters are decremented only once.
    if (block.endpointHandle == nullptr)
        return;
    block.endpointHandle = nullptr;
    endedBlocks.fetch_add (1);
    openBlocks.fetch_sub (1);
    inFlight.fetch_sub (1);
}

} // namespace audio_quorvelin::test
