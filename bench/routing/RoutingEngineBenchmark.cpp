// One routed block through RoutingEngine (8 Audio Links into 8 hosted inputs,
// meters attached) beside (a) a plain copy of the same channel data, the physical
// floor, and (b) the work routing has to do written as plain loops: two copies and
// two peak/RMS passes per channel.

#include "routing/RoutingEngine.h"
#include "tests/support/StreamFactsTestValues.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace audio_quorvelin;

// Eight Links feeding eight hosted inputs; the Signals arrays, the endpoint's storage and the bus
// count are all sized by this.
constexpr int channels = 8;
// Buffers are allocated for this many frames and the stream is prepared with it, so every
// benchmark Arg must stay at or below 512.
constexpr int maximumFrames = 512;

// Writes n in hex, zero-padded to 32 digits, so distinct n give distinct Uuids: 500 becomes 29
// zeros followed by "1f4".
juce::Uuid uuidOf (int n) { return juce::Uuid (juce::String::toHexString (n).paddedLeft ('0', 32)); }

/** The hosted side reduced to its buffers: begin hands out eight input channels,
    processing does nothing, so only routing is measured. */
class BufferOnlyEndpoint final : public HostedAudioEndpoint
{
public:
    HostedStreamPreparation prepareForRoutedStream (
        const AudioInputStreamFacts& facts, const std::vector<int>&) override
    {
        // Storage is assigned before the pointers are rebuilt, because assign replaces the inner
        // vectors and any pointers taken earlier would dangle.
        storage.assign ((size_t) channels, std::vector<float> ((size_t) facts.bufferSize, 0.0f));
        pointers.clear();
        for (auto& channel : storage)
            pointers.push_back (channel.data());
        description = HostedAudioEndpointDescription { { { 0, channels, channels } }, { 2 }, facts.bufferSize,
            facts.streamToken, 1 };
        return HostedStreamPreparation::prepared;
    }

    // Clearing the description makes beginBlock refuse every block until the endpoint is prepared
    // again.
    void releaseFromRoutedStream (HostedStreamReleaseReason) override { description.reset(); }
    std::optional<HostedAudioEndpointDescription> getPreparedHostedAudioDescription() const override
    {
        return description;
    }

    // Refuses when the endpoint is unprepared or the generation is stale; otherwise it hands out
    // the eight prepared channel pointers and ignores the frame count.
    bool beginBlock (std::uint64_t generation, int, HostedAudioEndpointBlock& block) override
    {
        if (! description.has_value() || generation != description->hostedGeneration)
            return false;
        block.endpointHandle = this;
        block.inputChannels = pointers.data();
        block.inputBusChannelCounts = busCounts;
        block.inputBusCount = 1;
        block.inputChannelCount = channels;
        return true;
    }

    void processBlock (HostedAudioEndpointBlock&, int, const AudioInputBlockContext&) override {}
    void endBlock (HostedAudioEndpointBlock&) override {}

private:
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    // Kept as a member, not a local, because the block holds a pointer to it after beginBlock
    // returns.
    int busCounts[1] = { channels };
    std::optional<HostedAudioEndpointDescription> description;
};

// For each i: Link 1+i, a connection from physical input i into that Link, and one from the Link
// to slot 500, bus 0, channel i. The Uuid ranges 1–8, 100–107, 200–207 and 500 never collide, and
// the orders run 0–7 for inputs, then 8–15 for outputs.
RoutingConfiguration eightLinks()
{
    RoutingConfiguration configuration;
    configuration.processorSlots = { uuidOf (500) };
    for (int i = 0; i < channels; ++i)
    {
        LogicalChannel link;
        link.uuid = uuidOf (1 + i);
        link.name = "Link " + juce::String (i + 1);
        link.order = i;
        configuration.logicalChannels.push_back (link);

        ChannelConnection in;
        in.uuid = uuidOf (100 + i);
        in.source = PhysicalInputEndpoint { "device-uid", i };
        in.destination = LogicalChannelInputEndpoint { link.uuid };
        in.order = i;
        configuration.connections.push_back (in);

        ChannelConnection out;
        out.uuid = uuidOf (200 + i);
        out.source = LogicalChannelOutputEndpoint { link.uuid };
        HostedProcessorInputEndpoint hosted;
        hosted.processorSlotUuid = uuidOf (500);
        hosted.busIndex = 0;
        hosted.channelIndex = i;
        out.destination = hosted;
        out.order = channels + i;
        configuration.connections.push_back (out);
    }
    return configuration;
}

struct Signals
{
    Signals()
    {
        // A fixed seed gives every run the same samples, each in [-1, 1).
        juce::Random random (1234);
        for (int c = 0; c < channels; ++c)
        {
            input[(size_t) c].resize (maximumFrames);
            for (auto& v : input[(size_t) c])
                v = random.nextFloat() * 2.0f - 1.0f;
            middle[(size_t) c].assign (maximumFrames, 0.0f);
            output[(size_t) c].assign (maximumFrames, 0.0f);
            // These pointers stay valid because the input vectors are never resized after this.
            inputPointers[(size_t) c] = input[(size_t) c].data();
        }
    }

    std::array<std::vector<float>, channels> input, middle, output;
    std::array<const float*, channels> inputPointers {};
};

void routedBlockThroughEngine (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    Signals signals;
    BufferOnlyEndpoint endpoint;
    RoutingEngine engine (&endpoint);
    // The configuration must be in place before prepareForStream. The stream facts use
    // maximumFrames, so every timed frame count fits.
    engine.replaceConfiguration (eightLinks());

    if (engine.prepareForStream (test::makeStreamFacts (channels, 48000.0, maximumFrames, 1)) !=
        AudioInputStreamAcceptance::accepted)
    {
        // A refused stream is skipped rather than timed, since its blocks would do no routing.
        state.SkipWithError ("the routing did not publish");
        return;
    }

    const AudioInputBlockContext context;
    for (auto _ : state)
    {
        const auto result = engine.processInputBlock (signals.inputPointers.data(), channels, frames, context);
        benchmark::DoNotOptimize (result);
        // Keeps the routed writes from being dropped or moved out of the loop.
        benchmark::ClobberMemory();
    }

    // Checked after timing: if no block was counted as processed, the figures would measure
    // refusals, not routing.
    if (engine.getStatus().processedBlockCount == 0)
        state.SkipWithError ("no block was routed");
}

void plainCopyFloor (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    Signals signals;
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            std::memcpy (
                signals.output[(size_t) c].data(), signals.input[(size_t) c].data(), sizeof (float) * (size_t) frames);
        benchmark::ClobberMemory();
    }
}

/** Peak and RMS the obvious way. */
inline void meterPass (const float* samples, int frames, float& peak, float& rms)
{
    float p = 0.0f;
    // The sum of squares is kept in double. For samples 0.5 and -1: peak 1, RMS sqrt(1.25 / 2) ≈
    // 0.79.
    double sum = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        p = std::max (p, std::abs (samples[i]));
        sum += (double) samples[i] * (double) samples[i];
    }
    peak = p;
    rms = (float) std::sqrt (sum / frames);
}

void plainLoopsRequiredWork (benchmark::State& state)
{
    const auto frames = (int) state.range (0);
    Signals signals;
    // Four levels per channel: Link peak, Link RMS, hosted peak, hosted RMS.
    std::array<float, channels * 4> levels {};
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* link = signals.middle[(size_t) c].data();
            auto* hosted = signals.output[(size_t) c].data();
            const auto* in = signals.input[(size_t) c].data();
            for (int i = 0; i < frames; ++i)
                link[i] = in[i];
            // Metering the Link copy before it is copied on mirrors the two copies and two meter
            // passes the engine does per channel.
            meterPass (link, frames, levels[(size_t) c * 4], levels[(size_t) c * 4 + 1]);
            for (int i = 0; i < frames; ++i)
                hosted[i] = link[i];
            meterPass (hosted, frames, levels[(size_t) c * 4 + 2], levels[(size_t) c * 4 + 3]);
        }
        // Without this, the unused levels would let the compiler drop the meter passes.
        benchmark::DoNotOptimize (levels.data());
        benchmark::ClobberMemory();
    }
}
} // namespace

// The frame counts 64, 128 and 512 all fit within maximumFrames, the size the stream and Signals
// buffers are prepared for.
BENCHMARK (routedBlockThroughEngine)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (plainCopyFloor)->Arg (64)->Arg (128)->Arg (512);
BENCHMARK (plainLoopsRequiredWork)->Arg (64)->Arg (128)->Arg (512);
