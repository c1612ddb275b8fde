#include "FakeHostedAudioEndpoint.h"
#include "RoutingEngineTestAccess.h"
#include "RoutingModelTestValues.h"
#include "routing/RoutingEngine.h"
#include "support/RealtimeGuard.h"
#include "support/StreamFactsTestValues.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using R = RoutingEngineRealtimeResult;

constexpr int channels = 8;
constexpr int frames = 128;

/** Eight Audio Links; link i is fed by device channel (i + rotation) % 8 and feeds
    hosted input i. The hosted stand-in passes input i to output i, so with device
    channel c carrying c + 1, host output j of a block that ran configuration
    `rotation` carries ((j + rotation) % 8) + 1 on every sample. */
RoutingConfiguration rotated (int rotation)
{
    RoutingConfiguration configuration;
    configuration.processorSlots = { uuidOf (500) };
    for (int i = 0; i < channels; ++i)
    {
        configuration.logicalChannels.push_back (makeLink (1 + i, i));
        configuration.connections.push_back (
            makeConnection (100 + i, physicalIn ((i + rotation) % channels), linkIn (1 + i), i));
        configuration.connections.push_back (
            makeConnection (200 + i, linkOut (1 + i), hostedIn (500, 0, i), channels + i));
    }
    return configuration;
}

AudioInputStreamFacts facts (std::uint64_t token) { return test::makeStreamFacts (channels, 48000.0, frames, token); }

/** -1 when the block's outputs are silent, the rotation they show when whole and
    consistent, -2 when torn. */
int rotationShown (const std::array<std::array<float, frames>, channels>& outputs)
{
    if (outputs[0][0] == 0.0f)
    {
        for (const auto& channel : outputs)
            for (auto v : channel)
                if (v != 0.0f)
                    return -2;
        return -1;
    }

    const auto rotation = (int) outputs[0][0] - 1;
    if (rotation < 0 || rotation >= channels)
        return -2;
    for (int j = 0; j < channels; ++j)
        for (auto v : outputs[(size_t) j])
            if (v != (float) (((j + rotation) % channels) + 1))
                return -2;
    return rotation;
}
} // namespace

TEST (RoutingEngineConcurrency, ReplacementsAndPreparationsRaceBlocksWithoutTornOrFreedState)
{
    FakeHostedAudioEndpoint endpoint ({ channels }, { channels }, channels);
    endpoint.recordInputs = false;
    RoutingEngine engine (&endpoint);
    engine.replaceConfiguration (rotated (0));
    ASSERT_EQ (engine.prepareForStream (facts (1)), AudioInputStreamAcceptance::accepted);
    const auto reserved = RoutingEngineTestAccess::retiredCapacity (engine);

    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> torn { 0 }, whole { 0 }, silent { 0 }, blocks { 0 };
    std::array<std::atomic<std::uint64_t>, 9> results {};

    std::thread audio ([&] {
        std::array<std::array<float, frames>, channels> input {}, output {};
        std::array<const float*, channels> inputs {};
        std::array<float*, channels> outputs {};
        for (int c = 0; c < channels; ++c)
        {
            input[(size_t) c].fill ((float) (c + 1));
            inputs[(size_t) c] = input[(size_t) c].data();
            outputs[(size_t) c] = output[(size_t) c].data();
        }

        // Any allocation, free or lock on this thread fails the test: in particular
        // a retired state freed here instead of on the message thread.
        RealtimeGuard::Scope scope ("audio thread running routed blocks");
        std::uint64_t n = 0;
        while (! stop.load (std::memory_order_relaxed))
        {
            // Now and then hold a block in flight long enough for publications to pile up.
            endpoint.processSpinMicroseconds.store (++n % 32 == 0 ? 400 : 0, std::memory_order_relaxed);
            const auto result = engine.processInputBlockToOutput (
                inputs.data(), channels, outputs.data(), channels, nullptr, frames, {});
            results[(size_t) result].fetch_add (1, std::memory_order_relaxed);

            const auto shown = rotationShown (output);
            if (shown == -2)
                torn.fetch_add (1, std::memory_order_relaxed);
            else if (shown == -1)
                silent.fetch_add (1, std::memory_order_relaxed);
            else
                whole.fetch_add (1, std::memory_order_relaxed);
            if (result == (int) R::success && shown < 0)
                torn.fetch_add (1, std::memory_order_relaxed); // success must carry a whole routing
            blocks.fetch_add (1, std::memory_order_relaxed);

            // A host's audio thread idles between callbacks; without these gaps no
            // block boundary would ever let the message thread free what it retired.
            const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::microseconds (20);
            while (std::chrono::steady_clock::now() < idleUntil) {}
        }
    });

    std::uint64_t iteration = 0, token = 1, maxRetired = 0, published = 0, refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (4);
    while (std::chrono::steady_clock::now() < until)
    {
        ++iteration;
        if (iteration % 16 == 0)
        {
            engine.prepareForStream (facts (++token));
        }
        else
        {
            const auto update = engine.replaceConfiguration (rotated ((int) (iteration % channels)));
            if (update.status == RoutingEngineUpdateStatus::published)
                ++published;
            else if (update.status == RoutingEngineUpdateStatus::retirementBackpressure)
                ++refused;
            else
                ADD_FAILURE() << "unexpected update status " << (int) update.status;
        }

        maxRetired = std::max<std::uint64_t> (maxRetired, RoutingEngineTestAccess::retiredCount (engine));
        ASSERT_LE (RoutingEngineTestAccess::retiredCount (engine), 9u);
        ASSERT_EQ (RoutingEngineTestAccess::retiredCapacity (engine), reserved);
    }

    stop = true;
    audio.join();

    // With no block in flight the next publication frees everything retired.
    ASSERT_EQ (engine.replaceConfiguration (rotated (3)).status, RoutingEngineUpdateStatus::published);
    EXPECT_EQ (RoutingEngineTestAccess::retiredCount (engine), 0u);

    const auto status = engine.getStatus();
    EXPECT_EQ (torn.load(), 0u);
    EXPECT_GT (whole.load(), 0u);
    EXPECT_GT (published, 0u);
    EXPECT_EQ (endpoint.beganBlocks.load(), endpoint.endedBlocks.load());
    EXPECT_EQ (results[(size_t) R::invalidSampleCount].load() + results[(size_t) R::inputChannelShapeMismatch].load() +
            results[(size_t) R::missingInputChannel].load() + results[(size_t) R::internalStateMismatch].load(),
        0u);

    std::cout << "blocks " << blocks.load() << ", whole " << whole.load() << ", silent " << silent.load() << ", stale "
              << results[(size_t) R::stalePublishedState].load() << ", hosted unavailable "
              << results[(size_t) R::hostedOutputUnavailable].load() << ", no state "
              << results[(size_t) R::noPublishedState].load() << "; message thread: " << iteration << " operations, "
              << published << " published, " << refused << " refused, at most " << maxRetired << " retired\n";
}
} // namespace audio_quorvelin
