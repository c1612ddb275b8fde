#include "FeasibilityAudioBridgeTestSupport.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace audio_quorvelin::test
{
namespace
{
constexpr int channels = 4;
constexpr double rate = 48000.0;

std::uint64_t tokenOf (int stream) { return 1000u + static_cast<std::uint64_t> (stream); }

/** Each stream writes one constant per channel, so a rendered block that mixes two
    streams, or a stream with stale ring contents, shows up as a torn block. */
float baseOf (int stream) { return 0.0625f * static_cast<float> (1 + stream % 8); }
constexpr float channelStep = 1.0f;
constexpr int fade = FeasibilityAudioBridge::concealmentFadeSamples;
constexpr float tolerance = 1.0e-5f;

/** Whether the first `fade` samples of a block that played one stream's constants (`base` on
    channel 0, a step more on each next) are them fading in from silence (after a silent block)
    or at full level (after a block that played): sample n at min(1, (d + n) / fade) of the
    constant, with d = 0 or fade. */
bool startsFadedIn (const juce::AudioBuffer<float>& output, float base, bool afterSilence)
{
    const int d = afterSilence ? 0 : fade;
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < fade; ++n)
        {
            const auto gain = std::min (1.0f, static_cast<float> (d + n) / fade);
            if (std::abs (output.getSample (c, n) - gain * (base + channelStep * c)) > tolerance)
                return false;
        }
    return true;
}

/** Whether the first `fade` samples of a silent block are silence, or the end of a fade-out
    of one stream's constants (the last samples played backwards, each a fade's step lower, a
    constant's `fade`th, down to silence). */
bool startsWithFadeOutOrSilence (const juce::AudioBuffer<float>& output)
{
    const auto first = output.getSample (0, 0), second = output.getSample (0, 1);
    // Channel 0's constant, from the fade's step or, where the fade ends after one sample,
    // from that sample; then how many samples of the fade are left.
    const auto base = fade * (second != 0.0f ? first - second : first);
    const auto left = base > 0.0f ? static_cast<int> (std::lround (fade * first / base)) : 0;
    bool aStreamsConstant = left == 0;
    for (int stream = 0; stream < 8; ++stream)
        aStreamsConstant = aStreamsConstant || std::abs (base - baseOf (stream)) < 1.0e-4f;
    if (! aStreamsConstant || left >= fade)
        return false;
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < fade; ++n)
        {
            const auto expected = n < left ? (base + channelStep * c) * (left - n) / fade : 0.0f;
            if (std::abs (output.getSample (c, n) - expected) > tolerance)
                return false;
        }
    return true;
}

// A real device thread and a real host thread run against stream re-preparations,
// transitions and device losses from a third thread.
TEST (FeasibilityAudioBridgeConcurrency, DeviceAndHostThreadsSurviveStreamChurn)
{
    FeasibilityAudioBridge bridge;
    ASSERT_TRUE (bridge.prepareHost (rate, 256, channels));
    ASSERT_EQ (bridge.prepareForStream (makeBridgeFacts (rate, 128, channels, tokenOf (0))),
        AudioInputStreamAcceptance::accepted);

    std::atomic<int> currentStream { 0 };
    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> deviceCalls { 0 }, hostCalls { 0 }, renderedBlocks { 0 }, tornBlocks { 0 },
        noisySilentBlocks { 0 }, unfadedStarts { 0 }, fadedOutBlocks { 0 };
    std::atomic<bool> deviceClean { true }, hostClean { true };

    std::thread device ([&] {
        ConstantDevice source (channels, 128, baseOf (0));
        int writing = 0;
        RealtimeGuard::Scope scope ("device thread");

        while (running.load())
        {
            const auto stream = currentStream.load();
            if (stream != writing)
            {
                writing = stream;
                source.setValue (baseOf (stream)); // a plain fill of preallocated storage
            }
            source.write (bridge, 128, tokenOf (writing), rate);
            deviceCalls.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (1300));
        }
        deviceClean = scope.finish().clean();
    });

    std::thread host ([&] {
        juce::AudioBuffer<float> output (channels, 256);
        RealtimeGuard::Scope scope ("host thread");

        std::uint64_t concealed = 0;
        bool afterGap = false, afterSilence = true;
        while (running.load())
        {
            bridge.processHostBlock (output, false);
            hostCalls.fetch_add (1);
            // A block that fell short ends in a fade and silence, and the one after it starts
            // with a fade: neither is one stream's constant throughout. Any other block plays
            // one stream's constant, fading in over its first `fade` samples where the stream
            // starts, or is silent after a fade-out of what played before it.
            const auto concealedNow = bridge.getDiagnostics().concealedBlocks;
            const bool gap = concealedNow != concealed || afterGap;
            afterGap = concealedNow != concealed;
            concealed = concealedNow;

            if (bridge.lastHostBlockContainedInput() && ! gap)
            {
                renderedBlocks.fetch_add (1);
                const auto base = output.getSample (0, 255);
                bool torn = false;
                for (int c = 0; c < channels; ++c)
                    for (int n = fade; n < 256; ++n)
                        torn = torn || std::abs (output.getSample (c, n) - (base + channelStep * c)) > 1.0e-5f;
                if (torn)
                    tornBlocks.fetch_add (1);
                if (! startsFadedIn (output, base, afterSilence))
                    unfadedStarts.fetch_add (1);
            }
            else if (! bridge.lastHostBlockContainedInput())
            {
                for (int c = 0; c < channels; ++c)
                    if (output.getMagnitude (c, fade, 256 - fade) != 0.0f)
                        noisySilentBlocks.fetch_add (1);
                if (! startsWithFadeOutOrSilence (output))
                    noisySilentBlocks.fetch_add (1);
                else if (output.getSample (0, 0) != 0.0f)
                    fadedOutBlocks.fetch_add (1);
            }
            afterSilence = ! bridge.lastHostBlockContainedInput();
            std::this_thread::sleep_for (std::chrono::microseconds (2600));
        }
        hostClean = scope.finish().clean();
    });

    std::mt19937 random (3);
    int stream = 0, accepted = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (4);

    while (std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (40 + random() % 40));

        switch (random() % 5)
        {
            case 0:
            case 1:
                ++stream;
                accepted += bridge.prepareForStream (makeBridgeFacts (rate, 128, channels, tokenOf (stream))) ==
                    AudioInputStreamAcceptance::accepted;
                std::this_thread::sleep_for (std::chrono::milliseconds (4)); // the device lags: foreign tokens
                currentStream = stream;
                break;
            case 2: bridge.beginStreamTransition(); break;
            case 3: bridge.confirmProducerDeviceLoss (tokenOf (stream)); break;
            default:
                bridge.releaseFromStream();
                ++stream;
                accepted += bridge.prepareForStream (makeBridgeFacts (rate, 128, channels, tokenOf (stream))) ==
                    AudioInputStreamAcceptance::accepted;
                currentStream = stream;
                break;
        }
        (void) bridge.getDiagnostics();
    }

    running = false;
    device.join();
    host.join();

    const auto d = bridge.getDiagnostics();
    std::cout << "device blocks " << deviceCalls.load() << ", host blocks " << hostCalls.load() << ", rendered "
              << renderedBlocks.load() << ", stream prepares " << d.streamPrepares << ", foreign-token blocks "
              << d.foreignTokenBlocks << ", underrun blocks " << d.underrunBlocks << ", reprimes " << d.reprimes
              << ", silent blocks fading out " << fadedOutBlocks.load() << std::endl;
    EXPECT_TRUE (deviceClean.load());
    EXPECT_TRUE (hostClean.load());
    EXPECT_EQ (tornBlocks.load(), 0u);
    EXPECT_EQ (unfadedStarts.load(), 0u);
    EXPECT_EQ (noisySilentBlocks.load(), 0u);
    EXPECT_GT (fadedOutBlocks.load(), 0u) << "some stream stopped while it was heard";
    EXPECT_GT (renderedBlocks.load(), 100u);
    EXPECT_GT (d.foreignTokenBlocks, 0u);
    EXPECT_EQ (d.producerCallbacks, deviceCalls.load());
    EXPECT_EQ (d.hostBlocks, hostCalls.load());
    EXPECT_EQ (d.streamPrepares, static_cast<std::uint64_t> (accepted));
    EXPECT_LE (d.framesConsumed, d.framesWritten);
    EXPECT_LE (d.underrunRecoveries, d.concealedBlocks); // every recovery ends a run of shortfalls
    EXPECT_LE (d.underrunBlocks, d.concealedBlocks);
    EXPECT_GE (d.reprimes, d.backlogRecoveries);
    EXPECT_EQ (d.streamToken, tokenOf (stream));
    EXPECT_TRUE (d.streamPrepared);
}

} // namespace
} // namespace audio_quorvelin::test
