#include "FeasibilityAudioBridgeTestSupport.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace audio_quorvelin::test
{
namespace
{
constexpr std::uint64_t token = 7;

/** 48 kHz device with 128-frame buffers, 48 kHz host with 512-frame blocks, two channels. */
class BridgeAt48k : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bridge->prepareHost (48000.0, 512, 2));
        ASSERT_EQ (
            bridge->prepareForStream (makeBridgeFacts (48000.0, 128, 2, token)), AudioInputStreamAcceptance::accepted);
    }

    void hostBlock (bool offline = false) { bridge->processHostBlock (output, offline); }

    void writeFrames (int frames)
    {
        while (frames > 0)
        {
            const auto n = std::min (frames, 128);
            device.write (*bridge, n, token, 48000.0);
            frames -= n;
        }
    }

    /** Resyncs the reader, then primes it with exactly the required fill and renders. */
    void primeAndRender()
    {
        hostBlock(); // first block after a new stream resyncs and drops what was there
        writeFrames (723);
        hostBlock();
        ASSERT_TRUE (bridge->lastHostBlockContainedInput());
    }

    bool outputIsSilent() const
    {
        for (int c = 0; c < output.getNumChannels(); ++c)
            if (output.getMagnitude (c, 0, output.getNumSamples()) != 0.0f)
                return false;
        return true;
    }

    // These tests drive the bridge call by call and count what each call did: on the machine's
    // clock a loaded machine (a sanitizer build on two busy cores) put milliseconds between two
    // calls and changed what the bridge read of the device's course. Their host time moves on a
    // microsecond at each reading, as calls made back to back on an idle machine do.
    static std::uint64_t backToBack (void* context) noexcept { return *static_cast<std::uint64_t*> (context) += 1000; }
    std::unique_ptr<FeasibilityAudioBridge> makeBridge()
    {
        return std::make_unique<FeasibilityAudioBridge> (
            FeasibilityAudioBridge::HostTimeSource { &backToBack, &hostNanoseconds });
    }
    std::uint64_t hostNanoseconds = 1'000'000'000;
    std::unique_ptr<FeasibilityAudioBridge> bridge = makeBridge();
    ConstantDevice device { 2, 128, 0.25f };
    juce::AudioBuffer<float> output { 2, 512 };
};

//==============================================================================
TEST_F (BridgeAt48k, WorkedNumbersForEqualRates)
{
    const auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.kernelTaps, 20);
    EXPECT_EQ (d.kernelLookahead, 5);
    EXPECT_EQ (d.kernelKind, 0);
    EXPECT_EQ (d.marginFrames, 96);
    EXPECT_EQ (d.backlogCap, 16528);
    // margin 96 + lookahead 5 + 0.75 x 128 buffered + half a device block, 64
    EXPECT_EQ (d.reportedLatencySamples, 261);
    EXPECT_EQ (bridge->getReportedLatencySamples(), 261);
    EXPECT_EQ (bridge->getRealtimeInputConsumer(), bridge.get());
}

TEST_F (BridgeAt48k, PrimesAtExactly723FramesAndRendersUnityGain)
{
    hostBlock();
    writeFrames (722);
    hostBlock();
    EXPECT_FALSE (bridge->lastHostBlockContainedInput());
    EXPECT_EQ (bridge->getDiagnostics().primingBlocks, 2u); // the resync block primes too
    EXPECT_TRUE (outputIsSilent());

    writeFrames (1);
    hostBlock();
    ASSERT_TRUE (bridge->lastHostBlockContainedInput());
    EXPECT_TRUE (bridge->getDiagnostics().primed);

    // Rows sum to one, so a constant input comes out unchanged on its own channel, once it has
    // faded in from silence over the first 32 samples (sample n at n / 32).
    for (int n = 0; n < 512; ++n)
    {
        const auto gain = static_cast<float> (std::min (n, 32)) / 32.0f;
        EXPECT_NEAR (output.getSample (0, n), 0.25f * gain, 1.0e-6f) << n;
        EXPECT_NEAR (output.getSample (1, n), 1.25f * gain, 1.0e-6f) << n;
    }
    EXPECT_GT (bridge->getDiagnostics().framesConsumed, 500u);
}

TEST (FeasibilityAudioBridgeRates, WorkedNumbersForConversions)
{
    struct Case
    {
        double device, host;
        int hostBlock, taps, lookahead, margin, cap;
        double cutoff;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 512, 96, 48, 89, 32 * 471 + 89 + 48, 0.9 },
        { 96000.0, 48000.0, 512, 96, 48, 192, 32768, 0.45 }, // 32 x 1024 + 240 is clamped
        { 48000.0, 48000.0, 512, 20, 5, 96, 16528, 0.995 },
    };

    for (const auto& c : cases)
    {
        FeasibilityAudioBridge bridge;
        ASSERT_TRUE (bridge.prepareHost (c.host, c.hostBlock, 2));
        ASSERT_EQ (
            bridge.prepareForStream (makeBridgeFacts (c.device, 128, 2, token)), AudioInputStreamAcceptance::accepted);
        const auto d = bridge.getDiagnostics();
        EXPECT_EQ (d.kernelTaps, c.taps) << c.device;
        EXPECT_EQ (d.kernelLookahead, c.lookahead) << c.device;
        EXPECT_EQ (d.marginFrames, c.margin) << c.device;
        EXPECT_EQ (d.backlogCap, c.cap) << c.device;
        EXPECT_DOUBLE_EQ (FeasibilityBandlimitedKernel::cutoffForRatio (c.device / c.host), c.cutoff);
        const auto latency = std::ceil ((c.margin + c.lookahead + 96.0 + 64.0) * c.host / c.device);
        EXPECT_EQ (d.reportedLatencySamples, static_cast<int> (latency)) << c.device;
    }
}

TEST (FeasibilityAudioBridgeRates, PrimesAtExactlyTheFillItWasAcceptedFor)
{
    // The host block in device frames, the taps, the margin and 0.75 of a 128-frame
    // device block: the fill stream acceptance checked against the backlog cap.
    struct Case
    {
        double device, host;
        int required;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 470 + 96 + 89 + 96 },
        { 96000.0, 48000.0, 1022 + 96 + 192 + 96 },
        { 48000.0, 48000.0, 511 + 20 + 96 + 96 },
    };

    for (const auto& c : cases)
    {
        FeasibilityAudioBridge bridge;
        ASSERT_TRUE (bridge.prepareHost (c.host, 512, 2));
        ASSERT_EQ (
            bridge.prepareForStream (makeBridgeFacts (c.device, 128, 2, token)), AudioInputStreamAcceptance::accepted);
        ConstantDevice device (2, 128, 0.25f);
        juce::AudioBuffer<float> output (2, 512);
        bridge.processHostBlock (output, false); // resyncs to the new stream

        for (int left = c.required - 1; left > 0; left -= 128)
            ASSERT_EQ (device.write (bridge, std::min (left, 128), token, c.device), 1);
        bridge.processHostBlock (output, false);
        EXPECT_FALSE (bridge.lastHostBlockContainedInput()) << c.device << " Hz, one frame short";

        ASSERT_EQ (device.write (bridge, 1, token, c.device), 1);
        bridge.processHostBlock (output, false);
        EXPECT_TRUE (bridge.lastHostBlockContainedInput()) << c.device << " Hz, primed";
    }
}

TEST_F (BridgeAt48k, DeviceInputLatencyIsAddedToTheReportedLatency)
{
    bridge->setDeviceInputLatencySamples (40);
    EXPECT_EQ (bridge->getReportedLatencySamples(), 301);
    bridge->setDeviceInputLatencySamples (-5);
    EXPECT_EQ (bridge->getReportedLatencySamples(), 261);
    bridge->releaseFromStream();
    EXPECT_EQ (bridge->getReportedLatencySamples(), 0);
    EXPECT_EQ (bridge->getRealtimeInputConsumer(), nullptr);
}

//==============================================================================
TEST (FeasibilityAudioBridgeFacts, ChannelIndicesMustBeExactlyTheMaskInOrder)
{
    struct Case
    {
        std::vector<int> indices;
        std::vector<int> maskBits;
        AudioInputStreamAcceptance result;
    };
    using enum AudioInputStreamAcceptance;
    const Case cases[] = {
        { { 0, 2 }, { 0, 2 }, accepted },
        { { 2, 0 }, { 0, 2 }, rejected },
        { { 0, 2 }, { 0, 1 }, rejected },
        { { 0, 4 }, { 0, 4 }, rejected }, // index equal to the device's channel count
        { { 0, 1, 2 }, { 0, 1 }, rejected },
        { {}, {}, rejected },
    };

    for (const auto& c : cases)
    {
        FeasibilityAudioBridge bridge;
        ASSERT_TRUE (bridge.prepareHost (48000.0, 512, 2));
        auto facts = makeBridgeFacts (48000.0, 128, 0, token, 4);
        facts.activeChannelIndices = c.indices;
        for (auto bit : c.maskBits)
            facts.activeChannelMask.setBit (bit);
        EXPECT_EQ (bridge.prepareForStream (facts), c.result) << ::testing::PrintToString (c.indices);
    }
}

TEST (FeasibilityAudioBridgeFacts, RejectsOutOfRangeFacts)
{
    FeasibilityAudioBridge unprepared;
    EXPECT_EQ (
        unprepared.prepareForStream (makeBridgeFacts (48000.0, 128, 2, token)), AudioInputStreamAcceptance::rejected);

    auto withRate = [] (double r) { return makeBridgeFacts (r, 128, 2, token); };
    const AudioInputStreamFacts rejected[] = { withRate (7999.0), withRate (384001.0),
        withRate (std::numeric_limits<double>::quiet_NaN()), makeBridgeFacts (48000.0, 0, 2, token),
        makeBridgeFacts (48000.0, 16385, 2, token), makeBridgeFacts (48000.0, 128, 2, 0),
        makeBridgeFacts (48000.0, 128, 2, token, 0) };

    for (const auto& facts : rejected)
    {
        FeasibilityAudioBridge bridge;
        ASSERT_TRUE (bridge.prepareHost (48000.0, 512, 2));
        EXPECT_EQ (bridge.prepareForStream (facts), AudioInputStreamAcceptance::rejected)
            << facts.sampleRate << " " << facts.bufferSize;
        EXPECT_EQ (bridge.getRealtimeInputConsumer(), nullptr);
        EXPECT_EQ (bridge.getReportedLatencySamples(), 0);
    }

    FeasibilityAudioBridge bridge;
    EXPECT_FALSE (bridge.prepareHost (7999.0, 512, 2));
    EXPECT_FALSE (bridge.prepareHost (48000.0, 8193, 2));
    EXPECT_FALSE (bridge.prepareHost (48000.0, 512, 33));
    EXPECT_TRUE (bridge.prepareHost (384000.0, 8192, 32));
}

//==============================================================================
TEST_F (BridgeAt48k, NinthConsecutiveUnderrunReprimesEighthDoesNot)
{
    primeAndRender();
    hostBlock(); // plays what is left of the priming fill, then falls short
    const auto before = bridge->getDiagnostics();

    for (int i = 0; i < 8; ++i)
        hostBlock();

    auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.underrunBlocks - before.underrunBlocks, 8u);
    EXPECT_EQ (d.steadyUnderruns - before.steadyUnderruns, 8u);
    EXPECT_EQ (d.reprimes, before.reprimes);
    EXPECT_TRUE (d.primed);

    hostBlock();
    d = bridge->getDiagnostics();
    EXPECT_EQ (d.reprimes, before.reprimes + 1);
    EXPECT_FALSE (d.primed);
    EXPECT_TRUE (outputIsSilent());
}

TEST_F (BridgeAt48k, OneRenderedBlockAfterUnderrunsCountsOneRecovery)
{
    primeAndRender();
    for (int i = 0; i < 3; ++i)
        hostBlock(); // the first plays what is left and falls short; two are silent
    writeFrames (2048);
    hostBlock();
    hostBlock();
    const auto d = bridge->getDiagnostics();
    EXPECT_TRUE (bridge->lastHostBlockContainedInput());
    EXPECT_EQ (d.underrunRecoveries, 1u);
    EXPECT_EQ (d.underrunBlocks, 2u);
    EXPECT_EQ (d.concealedBlocks, 3u);
}

/** Writes frames whose value is their position x 1e-5 on both channels: a ramp, so a
    skipped or repeated frame shows as a step in the output. */
void writeRamp (FeasibilityAudioBridge& bridge, std::int64_t& written, int frames)
{
    float samples[128];
    const float* channels[] = { samples, samples };
    while (frames > 0)
    {
        const auto n = std::min (frames, 128);
        for (int k = 0; k < n; ++k)
            samples[k] = static_cast<float> (static_cast<double> (written + k) * 1.0e-5);
        AudioInputBlockContext context;
        context.streamToken = token;
        context.firstSamplePosition = written;
        context.sampleRate = 48000.0;
        bridge.processInputBlock (channels, 2, n, context);
        written += n;
        frames -= n;
    }
}

// A block the ring cannot fill plays what is there and leaves only the rest silent; the
// frames that arrive late are played next, from where the block stopped: nothing skipped.
TEST_F (BridgeAt48k, ShortfallPlaysWhatIsThereAndFramesThatArriveLateAreNotSkipped)
{
    std::int64_t written = 0;
    hostBlock();
    writeRamp (*bridge, written, 723);
    hostBlock();
    ASSERT_TRUE (bridge->lastHostBlockContainedInput());

    hostBlock(); // about 190 frames are left for 512 samples
    auto d = bridge->getDiagnostics();
    ASSERT_TRUE (bridge->lastHostBlockContainedInput());
    ASSERT_EQ (d.concealedBlocks, 1u);
    const auto rendered = 512 - static_cast<int> (d.concealedFrames);
    EXPECT_GT (rendered, 150);
    EXPECT_LT (rendered, 211);
    EXPECT_EQ (d.steadyUnderruns, 1u);
    EXPECT_EQ (d.underrunBlocks, 0u);
    EXPECT_GT (output.getSample (0, rendered - 40), 0.0f);
    // The last samples played backwards fade out over 31 samples, then the rest is silent.
    EXPECT_GT (std::abs (output.getSample (0, rendered + 30)), 0.0f);
    EXPECT_EQ (output.getMagnitude (0, rendered + 31, 512 - rendered - 31), 0.0f);
    const auto beforeGap = output.getSample (0, rendered - 40);

    writeRamp (*bridge, written, 2048);
    hostBlock();
    d = bridge->getDiagnostics();
    ASSERT_TRUE (bridge->lastHostBlockContainedInput());
    EXPECT_EQ (d.concealedBlocks, 1u);
    EXPECT_EQ (d.underrunRecoveries, 1u);
    // The ramp goes on one frame per sample across the gap: 40 samples before it and 40
    // after (past the fade-in) are 80 frames apart.
    EXPECT_NEAR (output.getSample (0, 40) - beforeGap, 80.0e-5f, 1.0e-6f);
    EXPECT_LT (std::abs (output.getSample (0, 0)), 1.0e-6f); // faded in from silence
}

TEST_F (BridgeAt48k, DeviceFillsTheRingExactlyThenDropsWholeBlocks)
{
    hostBlock();
    writeFrames (FeasibilityAudioBridge::ringFrames); // 512 blocks exactly fill the free space
    auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.fillFrames, 65536u);
    EXPECT_EQ (d.overflowDroppedFrames, 0u);

    device.write (*bridge, 100, token, 48000.0);
    d = bridge->getDiagnostics();
    EXPECT_EQ (d.overflowDroppedFrames, 100u);
    EXPECT_EQ (d.steadyOverruns, 1u);
    EXPECT_EQ (d.fillFrames, 65536u);

    // A fill of exactly 65536 is no host-side overrun (it is above the backlog cap).
    const auto generation = d.configurationGeneration;
    hostBlock(); // resync after the overflow
    d = bridge->getDiagnostics();
    EXPECT_GT (d.configurationGeneration, generation - 1);
    writeFrames (FeasibilityAudioBridge::ringFrames);
    hostBlock();
    d = bridge->getDiagnostics();
    EXPECT_EQ (d.transitionOverruns, 0u);
    EXPECT_EQ (d.backlogRecoveries, 1u);
    EXPECT_EQ (d.backlogDroppedFrames, 65536u);
    EXPECT_EQ (d.fillFrames, 0u);
}

TEST_F (BridgeAt48k, BypassedBlockIsSilentAndConsumesNothing)
{
    primeAndRender();
    writeFrames (512);
    const auto before = bridge->getDiagnostics();
    output.applyGain (2.0f);
    hostBlock (true);
    const auto after = bridge->getDiagnostics();
    EXPECT_TRUE (outputIsSilent());
    EXPECT_FALSE (bridge->lastHostBlockContainedInput());
    EXPECT_EQ (after.framesConsumed, before.framesConsumed);
    EXPECT_EQ (after.fillFrames, before.fillFrames);
}

TEST_F (BridgeAt48k, DeviceBlocksOfTheWrongShapeAreRejected)
{
    std::array<const float*, 2> withNull { device.channels()[0], nullptr };
    AudioInputBlockContext context;
    context.streamToken = token;
    context.sampleRate = 48000.0;

    EXPECT_EQ (bridge->processInputBlock (device.channels(), 1, 64, context), 0); // channel count
    EXPECT_EQ (bridge->processInputBlock (device.channels(), 2, 129, context), 0); // above the buffer size
    EXPECT_EQ (bridge->processInputBlock (withNull.data(), 2, 64, context), 0); // null channel
    EXPECT_EQ (bridge->processInputBlock (nullptr, 2, 64, context), 0);

    const auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.rejectedBlocks, 4u);
    EXPECT_EQ (d.framesWritten, 0u);
}

//==============================================================================
TEST_F (BridgeAt48k, ForeignTokenChangesNoPerStreamCountAndCompletesNoCallback)
{
    primeAndRender();
    hostBlock(); // one steady underrun, pending its provenance
    const auto before = bridge->getDiagnostics();
    ASSERT_EQ (before.steadyUnderruns, 1u);

    device.write (*bridge, 128, token + 1, 48000.0);
    auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.foreignTokenBlocks, 1u);
    EXPECT_EQ (d.framesWritten, before.framesWritten);
    EXPECT_EQ (d.rejectedBlocks, before.rejectedBlocks);
    EXPECT_EQ (d.steadyOverruns, before.steadyOverruns);

    // Had the foreign block completed a producer callback, the pending underrun would
    // no longer move to the transition count on a confirmed loss.
    bridge->confirmProducerDeviceLoss (token);
    d = bridge->getDiagnostics();
    EXPECT_EQ (d.steadyUnderruns, 0u);
    EXPECT_EQ (d.transitionUnderruns, before.transitionUnderruns + 1);
}

TEST_F (BridgeAt48k, ConfirmedDeviceLossMovesUnderrunsSinceTheLastCallback)
{
    primeAndRender();
    hostBlock();
    writeFrames (128); // the producer completed a callback: that underrun stays steady
    hostBlock();
    hostBlock();
    hostBlock();
    const auto before = bridge->getDiagnostics();
    ASSERT_EQ (before.steadyUnderruns, 4u);

    bridge->confirmProducerDeviceLoss (0);
    bridge->confirmProducerDeviceLoss (token + 1);
    EXPECT_EQ (bridge->getDiagnostics().steadyUnderruns, 4u);

    bridge->confirmProducerDeviceLoss (token);
    auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.steadyUnderruns, 1u);
    EXPECT_EQ (d.transitionUnderruns, before.transitionUnderruns + 3);

    // Once the loss is known, later underruns are transition ones.
    hostBlock();
    d = bridge->getDiagnostics();
    EXPECT_EQ (d.steadyUnderruns, 1u);
    EXPECT_EQ (d.transitionUnderruns, before.transitionUnderruns + 4);
}

TEST (FeasibilityAudioBridgePerStream, CountsSaturateAndBelongToOneSerial)
{
    using bridge_detail::PerStreamCount;
    std::atomic<std::uint64_t> word { PerStreamCount::start (5) + 0xFFFFFFFEull };

    EXPECT_TRUE (PerStreamCount::increment (word, 5));
    EXPECT_EQ (PerStreamCount::read (word, 5), 4294967295u);
    EXPECT_FALSE (PerStreamCount::increment (word, 5));
    EXPECT_EQ (PerStreamCount::read (word, 5), 4294967295u);

    std::atomic<std::uint64_t> fresh { PerStreamCount::start (7) };
    EXPECT_FALSE (PerStreamCount::increment (fresh, 5)); // another stream's serial
    EXPECT_FALSE (PerStreamCount::increment (fresh, 8)); // a stream being configured
    EXPECT_TRUE (PerStreamCount::increment (fresh, 7));
    EXPECT_EQ (PerStreamCount::read (fresh, 7), 1u);
    EXPECT_EQ (PerStreamCount::read (fresh, 9), 0u);
}

TEST_F (BridgeAt48k, TransitionsClassifyUnderrunsAndPrepareHostClosesItsOwn)
{
    primeAndRender();
    bridge->beginStreamTransition();
    hostBlock(); // falls short during the transition
    auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.steadyUnderruns, 0u);
    EXPECT_EQ (d.concealedBlocks, 1u);

    // A host re-preparation opens a transition that the next resync closes.
    bridge->releaseHost();
    ASSERT_TRUE (bridge->prepareHost (48000.0, 512, 2));
    hostBlock(); // resync ends the host's transition
    writeFrames (723);
    hostBlock();
    d = bridge->getDiagnostics();
    ASSERT_TRUE (bridge->lastHostBlockContainedInput());
    hostBlock();
    d = bridge->getDiagnostics();
    // The host's transition superseded the stream one; its resync made the bridge steady.
    EXPECT_EQ (d.steadyUnderruns, 1u);

    ASSERT_EQ (
        bridge->prepareForStream (makeBridgeFacts (48000.0, 128, 2, token + 2)), AudioInputStreamAcceptance::accepted);
    ConstantDevice next { 2, 128, 0.5f };
    hostBlock();
    for (int i = 0; i < 6; ++i)
        next.write (*bridge, 128, token + 2, 48000.0);
    hostBlock();
    ASSERT_TRUE (bridge->lastHostBlockContainedInput());
    EXPECT_NEAR (output.getSample (0, 100), 0.5f, 1.0e-6f);
    hostBlock();
    EXPECT_EQ (bridge->getDiagnostics().steadyUnderruns, 1u); // counts of the old stream are gone
}

//==============================================================================
TEST_F (BridgeAt48k, RealtimePathsNeitherAllocateNorLock)
{
    hostBlock();
    ZQ_EXPECT_REALTIME_SAFE (for (int block = 0; block < 200; ++block) {
        device.write (*bridge, 128, token, 48000.0);
        if (block % 4 == 3)
            bridge->processHostBlock (output, false);
    } bridge->processHostBlock (output, true);
                             (void) bridge->getDiagnostics());
    EXPECT_GT (bridge->getDiagnostics().framesConsumed, 0u);
}

TEST_F (BridgeAt48k, ConcealingShortfallsNeitherAllocatesNorLocks)
{
    hostBlock();
    writeFrames (723);
    // Half a host block's frames per host block: every block falls short, partly or wholly;
    // and now and then the host puts out silence in the bridge's place (bypass).
    ZQ_EXPECT_REALTIME_SAFE (for (int block = 0; block < 40; ++block) {
        hostBlock();
        device.write (*bridge, 128, token, 48000.0);
        device.write (*bridge, 128, token, 48000.0);
        if (block % 8 == 7)
            bridge->restartOutputFromSilence();
    });
    const auto d = bridge->getDiagnostics();
    EXPECT_GT (d.concealedBlocks, 10u);
    EXPECT_GT (d.concealedFrames, 0u);
}

TEST_F (BridgeAt48k, DriftIsMeasuredOnlyOverAtLeastTwoSecondsOfHostTime)
{
    // The device's clock runs 250 ppm fast: 48012 frames per host second.
    const auto devicePeriodNs = 128.0 / (48000.0 * 1.00025) * 1.0e9;
    AudioInputBlockContext context;
    context.streamToken = token;
    context.sampleRate = 48000.0;
    context.hostTimeValid = true;
    double lastDriftAtOneNineNine = -1.0;

    for (std::int64_t block = 0; block < 1200; ++block) // 3.2 s
    {
        context.firstSamplePosition = block * 128;
        context.hostTimeNanoseconds = static_cast<std::uint64_t> (5.0e9 + block * devicePeriodNs);
        bridge->processInputBlock (device.channels(), 2, 128, context);
        if (block % 64 == 63)
            hostBlock(); // keep the ring from overflowing

        const auto elapsed = block * devicePeriodNs;
        if (elapsed < 1.99e9)
            lastDriftAtOneNineNine = bridge->getDiagnostics().driftPpm;
    }

    EXPECT_EQ (lastDriftAtOneNineNine, 0.0);
    const auto d = bridge->getDiagnostics();
    EXPECT_NEAR (d.driftPpm, 250.0, 0.5);
    EXPECT_TRUE (d.lastHostTimeValid);
    EXPECT_EQ (d.lastFirstSamplePosition, 1199 * 128);
}

TEST_F (BridgeAt48k, CorrectionStaysWithin400PpmWhateverTheDriftEstimate)
{
    // A device 2 % fast (an extra block for every 48 the host takes), and timestamps
    // saying so: the estimate is held at 5000 ppm and the applied correction at 400 ppm,
    // counted as correction-limit blocks.
    const auto claimedPeriodNs = 128.0 / (48000.0 * 1.02) * 1.0e9;
    AudioInputBlockContext context;
    context.streamToken = token;
    context.sampleRate = 48000.0;
    context.hostTimeValid = true;
    hostBlock();

    for (std::int64_t block = 0; block < 1500; ++block)
    {
        context.firstSamplePosition = block * 128;
        context.hostTimeNanoseconds = static_cast<std::uint64_t> (5.0e9 + block * claimedPeriodNs);
        bridge->processInputBlock (device.channels(), 2, 128, context);
        if (block % 49 != 48 && block % 49 % 4 == 3)
            hostBlock();
    }

    const auto d = bridge->getDiagnostics();
    EXPECT_EQ (d.driftPpm, 5000.0);
    EXPECT_GE (d.correctionPpm, 399.0);
    EXPECT_LE (d.correctionPpm, 400.0);
    EXPECT_LE (d.currentRatio, 1.0004 + 1.0e-12);
    EXPECT_GT (d.correctionLimitBlocks, 0u);
}

//==============================================================================
// A priming requirement the backlog cap cannot hold used to mean permanent silence.
TEST_F (BridgeAt48k, LargerHostBlockOnAPreparedStreamRendersAgain)
{
    struct Case
    {
        double hostRate;
        int hostBlock, latency, taps, cap;
    };
    const Case cases[] = {
        { 48000.0, 4096, 261, 20, 32768 },
        { 96000.0, 512, 608, 96, 32 * 256 + 96 + 48 },
    };

    for (const auto& c : cases)
    {
        bridge = makeBridge();
        ASSERT_TRUE (bridge->prepareHost (48000.0, 128, 2));
        ASSERT_EQ (
            bridge->prepareForStream (makeBridgeFacts (48000.0, 128, 2, token)), AudioInputStreamAcceptance::accepted);
        ASSERT_EQ (bridge->getDiagnostics().backlogCap, 32 * 128 + 96 + 48);

        bridge->releaseHost();
        ASSERT_TRUE (bridge->prepareHost (c.hostRate, c.hostBlock, 2));
        auto d = bridge->getDiagnostics();
        EXPECT_TRUE (d.streamPrepared);
        EXPECT_EQ (d.backlogCap, c.cap);
        EXPECT_EQ (d.kernelTaps, c.taps);
        EXPECT_EQ (bridge->getReportedLatencySamples(), c.latency);

        juce::AudioBuffer<float> big (2, c.hostBlock);
        bool rendered = false;
        for (int i = 0; i < 200 && ! rendered; ++i)
        {
            writeFrames (static_cast<int> (std::ceil (c.hostBlock * 48000.0 / c.hostRate)));
            bridge->processHostBlock (big, false);
            rendered = bridge->lastHostBlockContainedInput();
        }
        EXPECT_TRUE (rendered) << c.hostRate << " " << c.hostBlock;
        EXPECT_EQ (bridge->getDiagnostics().backlogRecoveries, 0u);
    }
}

TEST (FeasibilityAudioBridgeCap, StreamWhosePrimingCannotFitUnderTheCapIsRefused)
{
    FeasibilityAudioBridge bridge;
    ASSERT_TRUE (bridge.prepareHost (44100.0, 8192, 2));
    EXPECT_EQ (
        bridge.prepareForStream (makeBridgeFacts (192000.0, 128, 2, token)), AudioInputStreamAcceptance::rejected);
    EXPECT_EQ (bridge.getRealtimeInputConsumer(), nullptr);

    // The same stream under a small host block is fine; a later host block it cannot
    // prime leaves it unprepared instead of silently recovering for ever.
    ASSERT_TRUE (bridge.prepareHost (44100.0, 512, 2));
    ASSERT_EQ (
        bridge.prepareForStream (makeBridgeFacts (192000.0, 128, 2, token)), AudioInputStreamAcceptance::accepted);
    ASSERT_TRUE (bridge.prepareHost (44100.0, 8192, 2));
    const auto d = bridge.getDiagnostics();
    EXPECT_FALSE (d.streamPrepared);
    EXPECT_EQ (d.hostRefusedStreams, 1u);
    EXPECT_EQ (bridge.getReportedLatencySamples(), 0);
    EXPECT_EQ (bridge.getRealtimeInputConsumer(), nullptr);
}

} // namespace
} // namespace audio_quorvelin::test
