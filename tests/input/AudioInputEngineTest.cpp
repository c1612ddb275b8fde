/*
 * Drives AudioInputEngine through its device callbacks and checks what reaches a recording double,
 * the level meters and the events read back with readAndConsumeEvents. The fixture's prepare sets
 * up a new meter state and a preparation in which one double serves as both consumer and
 * lifecycle. Its block feeds the shared left and right arrays under an optional host time. Every
 * test calls prepare before its first block and may call it again to start over. The tests cover
 * metering and stamping, empty and misshaped blocks, the host-time tolerance, stop, error and
 * unavailable notifications, and a device restarted at another format.
 */
#include "input/AudioInputEngine.h"
#include "InputTestDoubles.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>

namespace audio_quorvelin
{
namespace
{
struct AudioInputEngineTest : ::testing::Test
{
    // The mask is built from the same indices as activeChannelIndices, so the meters and the
    // engine agree on which channels are live. With the default { 0, 2 } on four channels, channel
    // 1's meter is expected never to update. Token 9 and buffer size 64 are the values later tests
    // compare against.
    void prepare (double rate, std::vector<std::int32_t> indices = { 0, 2 }, int deviceChannels = 4)
    {
        juce::BigInteger mask;
        for (auto i : indices)
            mask.setBit (i);
        // A new meter state on each call keeps update counts from an earlier case from carrying
        // over into the next.
        meters = std::make_shared<LevelMeterState> (deviceChannels, mask);
        AudioInputStreamPreparation p;
        p.deviceInputChannelCount = deviceChannels;
        p.activeChannelIndices = indices;
        p.sampleRate = rate;
        p.bufferSize = 64;
        p.ticksPerSecond = juce::Time::getHighResolutionTicksPerSecond();
        p.streamToken = 9;
        p.meters = meters;
        // Because one double is both consumer and lifecycle, its block counters and its event list
        // both record this engine's calls.
        p.consumer = &lifecycle;
        p.lifecycle = &lifecycle;
        engine.prepare (p);
    }

    // A null hostTime stands for a block with no timing. A third input pointer repeats left, so a
    // call with channels = 3 has a pointer for every channel. frames must not exceed the 64
    // samples of left and right.
    void block (int frames, const std::uint64_t* hostTime, int channels = 2)
    {
        juce::AudioIODeviceCallbackContext context;
        context.hostTimeNs = hostTime;
        const float* inputs[] = { left.data(), right.data(), left.data() };
        engine.audioDeviceIOCallbackWithContext (inputs, channels, nullptr, 0, frames, context);
    }

    AudioInputEngine engine;
    test::RecordingStreamLifecycle lifecycle;
    std::shared_ptr<LevelMeterState> meters;
    // Zero-initialised, so a test that fills neither array feeds silence.
    std::array<float, 64> left {}, right {};
};

/** A device as the engine sees it when it starts: its current rate and buffer size. */
struct RunningDevice final : juce::AudioIODevice
{
    // Reports its one rate and buffer size both as current and as the only available values.
    // Opening and starting succeed without doing anything.
    RunningDevice (double r, int frames)
        : juce::AudioIODevice ("Running", "CoreAudio")
        , rate (r)
        , bufferSize (frames)
    {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { bufferSize }; }
    int getDefaultBufferSize() override { return bufferSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    double rate;
    int bufferSize;
};

// Two identical 64-frame blocks. lastFirstSample 64 shows that the second block starts where the
// first ended. The output array is prefilled with 1.0 so the test can see it cleared to 0. Channel
// 2's meter reads the second input, right, because active indices map to the inputs in order; a
// constant -0.25 has an RMS of 0.25.
TEST_F (AudioInputEngineTest, CallbackMetersStampsAndDeliversWithoutLockingOrAllocating)
{
    prepare (48000.0);
    left.fill (0.5f);
    right.fill (-0.25f);
    float outputData[64];
    std::fill (std::begin (outputData), std::end (outputData), 1.0f);
    float* outputs[] = { outputData };
    const float* inputs[] = { left.data(), right.data() };
    const std::uint64_t hostTime = 123456789; // already nanoseconds: used exactly as given
    juce::AudioIODeviceCallbackContext context;
    context.hostTimeNs = &hostTime;

    // Each call runs under the realtime guard from RealtimeGuard.h, which the test's name says
    // checks for locking and allocating.
    ZQ_EXPECT_REALTIME_SAFE (engine.audioDeviceIOCallbackWithContext (inputs, 2, outputs, 1, 64, context));
    ZQ_EXPECT_REALTIME_SAFE (engine.audioDeviceIOCallbackWithContext (inputs, 2, outputs, 1, 64, context));

    EXPECT_EQ (lifecycle.blocks.load(), 2u);
    EXPECT_EQ (lifecycle.lastToken.load(), 9u);
    EXPECT_EQ (lifecycle.lastFirstSample.load(), 64);
    EXPECT_EQ (lifecycle.lastHostTime.load(), 123456789u);
    EXPECT_TRUE (lifecycle.lastHostTimeValid.load());
    EXPECT_EQ (outputData[10], 0.0f);

    EXPECT_FLOAT_EQ (meters->read (0).peak, 0.5f);
    EXPECT_FLOAT_EQ (meters->read (2).rms, 0.25f);
    EXPECT_EQ (meters->read (2).updateCount, 2u);
    EXPECT_EQ (meters->read (1).updateCount, 0u);

    const auto events = engine.readAndConsumeEvents();
    EXPECT_TRUE (events.realtime.timingChecksActive);
    EXPECT_TRUE (events.realtime.hostTimeSeen);
    EXPECT_EQ (events.realtime.callbackCount, 2u);
    // Two blocks of 64 frames: 2 x 64 = 128.
    EXPECT_EQ (events.realtime.framesDelivered, 128u);
    EXPECT_EQ (events.realtime.timestampDiscontinuityCount, 1u) << "the same host time twice is a jump of 64 frames";
    EXPECT_EQ (events.realtime.bufferSize, 64);
}

// The zero-frame block still counts as a meter update (count 2) and publishes peak and RMS 0
// although left holds 1.0. The 16-frame block after it starts at sample 64, so the empty block did
// not move the position.
TEST_F (AudioInputEngineTest, EmptyBlockPublishesZeroAndKeepsThePosition)
{
    prepare (48000.0);
    left.fill (1.0f);
    block (64, nullptr);
    block (0, nullptr);
    EXPECT_EQ (meters->read (0).peak, 0.0f);
    EXPECT_EQ (meters->read (0).rms, 0.0f);
    EXPECT_EQ (meters->read (0).updateCount, 2u);
    block (16, nullptr);
    EXPECT_EQ (lifecycle.lastFirstSample.load(), 64);
    // Without a host time the block is stamped invalid, with time 0.
    EXPECT_FALSE (lifecycle.lastHostTimeValid.load());
    EXPECT_EQ (lifecycle.lastHostTime.load(), 0u);
}

// A block whose shape does not match the preparation is neither metered nor withheld. Mismatches
// are counted, and reading the events consumes that count.
TEST_F (AudioInputEngineTest, WrongShapeIsCountedUnmeteredAndStillDelivered)
{
    prepare (48000.0);
    left.fill (1.0f);
    block (64, nullptr, 3);
    EXPECT_EQ (meters->read (0).updateCount, 0u);
    EXPECT_EQ (lifecycle.blocks.load(), 1u);
    EXPECT_EQ (lifecycle.lastChannels.load(), 3);

    const float* withNull[] = { left.data(), nullptr };
    juce::AudioIODeviceCallbackContext context;
    engine.audioDeviceIOCallbackWithContext (withNull, 2, nullptr, 0, 64, context);
    // Both earlier blocks mismatched: the three-channel one and the one with a null channel
    // pointer.
    EXPECT_EQ (engine.readAndConsumeEvents().realtime.shapeMismatchCount, 2u);

    // An index beyond the device's channels is a shape mismatch too.
    prepare (48000.0, { 0, 5 }, 4);
    block (64, nullptr);
    EXPECT_EQ (engine.readAndConsumeEvents().realtime.shapeMismatchCount, 1u);
}

// The cases pin the tolerance at 100000 ns either way at 48 kHz, and at 250000 ns (two samples) at
// 8 kHz. One nanosecond more counts as a discontinuity.
TEST_F (AudioInputEngineTest, HostTimeJumpsBeyondTheToleranceAreDiscontinuities)
{
    struct Case
    {
        double rate;
        std::int64_t jitterNs;
        bool secondBlockHasTime;
        std::uint64_t expected;
    };
    const Case cases[] = {
        { 48000.0, 100000, true, 0 },
        { 48000.0, 100001, true, 1 },
        { 48000.0, -100001, true, 1 },
        { 8000.0, 250000, true, 0 },
        { 8000.0, 250001, true, 1 },
        { 48000.0, 0, false, 0 },
    };
    for (const auto& c : cases)
    {
        prepare (c.rate);
        const std::uint64_t t0 = 1'000'000'000;
        block (64, &t0);
        // 64 frames last 1333333 ns at 48 kHz, rounded from 1333333.3, and 8000000 ns at 8 kHz.
        const auto blockNs = std::uint64_t (std::llround (64.0 * 1.0e9 / c.rate));
        if (c.secondBlockHasTime)
        {
            // The jitter is added in signed arithmetic so that a negative jitter moves the time
            // earlier.
            const std::uint64_t t1 = std::uint64_t (std::int64_t (t0 + blockNs) + c.jitterNs);
            block (64, &t1);
        }
        else
        {
            // An expected count of 0 means the untimed block's frames still advance the time the
            // engine expects next.
            block (64, nullptr);
            const std::uint64_t t2 = t0 + 2 * blockNs; // the untimed block's frames count towards this one
            block (64, &t2);
        }
        EXPECT_EQ (engine.readAndConsumeEvents().realtime.timestampDiscontinuityCount, c.expected)
            << c.rate << " Hz, " << c.jitterNs << " ns";
    }
}

// Stop and error each begin a transition. Unavailable (true) reports a loss carrying token 9, and
// available (false) begins again. The flags are cleared by the read that returns them.
TEST_F (AudioInputEngineTest, NotificationsSetFlagsAndTellTheLifecycle)
{
    prepare (48000.0);
    engine.audioDeviceStopped();
    engine.audioDeviceError ("Overload");
    engine.publishDeviceUnavailableFromBackend (true);
    engine.publishDeviceUnavailableFromBackend (false);
    EXPECT_EQ (lifecycle.events(), (std::vector<std::string> { "begin", "begin", "loss 9", "begin" }));

    auto events = engine.readAndConsumeEvents();
    EXPECT_TRUE (events.streamStopped);
    EXPECT_TRUE (events.deviceError);
    events = engine.readAndConsumeEvents();
    EXPECT_FALSE (events.streamStopped);
    EXPECT_FALSE (events.deviceError);

    engine.release();
    lifecycle.clearEvents();
    engine.publishDeviceUnavailableFromBackend (true);
    EXPECT_TRUE (lifecycle.events().empty()) << "a released engine has no stream to report";
    // After release, unavailability still sets the error flag but tells the lifecycle nothing.
    EXPECT_TRUE (engine.readAndConsumeEvents().deviceError);

    // Starting with a null device is counted as a shape mismatch.
    engine.audioDeviceAboutToStart (nullptr);
    EXPECT_EQ (engine.readAndConsumeEvents().realtime.shapeMismatchCount, 1u);
}
// A device that comes back at another rate or buffer size (moved under the running stream)
// must not feed the consumer that was prepared for the old one: its blocks would be
// resampled at the wrong rate or refused for their size. The change is reported until the
// stream is prepared again.
TEST_F (AudioInputEngineTest, ADeviceRestartedAtAnotherFormatNoLongerFeedsTheConsumer)
{
    struct Case
    {
        const char* name;
        double rate;
        int frames;
        bool changed;
    };
    // A rate within half a hertz of 48000 counts as unchanged; a new rate or a new buffer size
    // counts as changed.
    const Case cases[] = {
        { "same format", 48000.0, 64, false },
        { "within half a hertz", 48000.4, 64, false },
        { "another rate", 96000.0, 64, true },
        { "another buffer size", 48000.0, 32, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case prepares at 48 kHz with 64 frames, the format the restarted device is
        // compared against.
        prepare (48000.0);
        lifecycle.clearEvents();
        const auto blocksBefore = lifecycle.blocks.load();
        RunningDevice device (c.rate, c.frames);
        engine.audioDeviceStopped();
        engine.audioDeviceAboutToStart (&device);
        block (32, nullptr);

        const auto events = engine.readAndConsumeEvents();
        EXPECT_EQ (events.formatChanged, c.changed);
        // A changed format withholds the 32-frame block from the consumer; an unchanged one
        // delivers it.
        EXPECT_EQ (lifecycle.blocks.load() - blocksBefore, c.changed ? 0u : 1u);
        EXPECT_EQ (lifecycle.events().size(), c.changed ? 2u : 1u) << "the stop and the change each begin a transition";
        // Unlike the stop and error flags, formatChanged survives being read.
        EXPECT_EQ (engine.readAndConsumeEvents().formatChanged, c.changed) << "until the stream is prepared again";

        // The buffer size is prepared at 64 even in the 32-frame case and the flag still clears.
        // Preparing again clears it whether or not the buffer size matches.
        prepare (c.rate);
        EXPECT_FALSE (engine.readAndConsumeEvents().formatChanged);
        // Releasing here means the next case starts from a released engine.
        engine.release();
    }
}
} // namespace

} // namespace audio_quorvelin
