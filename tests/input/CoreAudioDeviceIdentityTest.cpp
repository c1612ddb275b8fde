/*
 * Tests the Core Audio device identity provider and its free helpers against scripted hardware
 * that is reset before and after each test. Per case, the script sets device properties and
 * injects failures into property reads, writes, settable queries and listener adds and removes,
 * and it fires property notifications on its own thread. The provider is built with a sleep hook
 * that counts calls instead of waiting, so buffer-size polling can be counted. The tests cover the
 * rate and buffer-size lists derived from device ranges, the input and output scans and what they
 * leave out, lookup by UID, buffer-size configuration, and liveness monitoring with its listener
 * calls and stop paths.
 */
#include "input/CoreAudioDeviceIdentity.h"
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace audio_quorvelin
{
using namespace coreaudio;

namespace
{
struct CoreAudioDeviceIdentityTest : ::testing::Test
{
    void SetUp() override { scripted::reset(); }
    void TearDown() override { scripted::reset(); }

    // Every poll sleeps through this hook for 10 ms. The never-applies case expects 200 sleeps,
    // two seconds' worth.
    std::unique_ptr<CoreAudioDeviceIdentityProvider> provider = makeCoreAudioDeviceIdentityProvider ([this] (int ms) {
        ++sleeps;
        EXPECT_EQ (ms, 10);
    });
    int sleeps = 0;
};

// Fields not set here keep ScriptedDevice's defaults. The scan test's expected rates {44100,
// 48000} and sizes 16 to 512 come from them.
ScriptedDevice inputDevice (const juce::String& uid, const juce::String& name, int channels = 8)
{
    ScriptedDevice d;
    d.uid = uid;
    d.name = name;
    d.inputChannels = channels;
    return d;
}

// Records each liveness callback. The call count and the generation are atomic because callbacks
// may arrive on the notification thread. Role and thread are read only after waitForNotifications
// or a synchronous call.
struct RecordingListener final : CoreAudioDeviceLivenessListener
{
    void coreAudioDeviceBecameUnavailable (std::uint64_t generation, CoreAudioDeviceLivenessRole role) override
    {
        lastGeneration = generation;
        lastRole = role;
        lastThread = std::this_thread::get_id();
        ++calls;
    }
    std::atomic<int> calls { 0 };
    std::atomic<std::uint64_t> lastGeneration { 0 };
    CoreAudioDeviceLivenessRole lastRole = CoreAudioDeviceLivenessRole::output;
    std::thread::id lastThread;
};

// Each expected list holds the ladder rates that fall within a range. Overlapping ranges come out
// merged, sorted and without duplicates. A range starting at 0, or one whose minimum exceeds its
// maximum, yields nothing. A range just wider than 48000 yields only 48000.
TEST_F (CoreAudioDeviceIdentityTest, AvailableSampleRatesFollowTheLaddersWithinEachRange)
{
    struct Case
    {
        std::vector<AudioValueRange> ranges;
        std::vector<double> expected;
    };
    const Case cases[] = {
        { { { 44100.0, 96000.0 } }, { 44100.0, 48000.0, 64000.0, 88200.0, 96000.0 } },
        { { { 48000.0, 48000.2 } }, { 48000.0 } },
        { { { 44100.0, 48000.0 }, { 48000.0, 48000.0 }, { 32000.0, 44100.0 } }, { 32000.0, 44100.0, 48000.0 } },
        { { { 0.0, 48000.0 }, { 96000.0, 48000.0 } }, {} },
        { { { 700000.0, 900000.0 } }, { 705600.0, 768000.0 } },
    };
    for (const auto& c : cases)
    {
        auto d = inputDevice ("uid", "Device");
        d.sampleRateRanges = c.ranges;
        const auto id = scripted::addDevice (d);
        EXPECT_EQ (detail::readAvailableSampleRates (id), c.expected);
        scripted::removeDevice (id);
    }
}

// The lower bound rounds up to the next power of two (15.5 gives 16). A range fixed at exactly 100
// yields 100 although it is not a power of two. A zero minimum, an inverted range or no range
// yields nothing.
TEST_F (CoreAudioDeviceIdentityTest, AvailableBufferSizesArePowersOfTwoWithinTheRange)
{
    struct Case
    {
        std::optional<AudioValueRange> range;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { AudioValueRange { 15.5, 512.0 }, { 16, 32, 64, 128, 256, 512 } },
        { AudioValueRange { 100.0, 100.0 }, { 100 } },
        { AudioValueRange { 0.0, 512.0 }, {} },
        { AudioValueRange { 512.0, 64.0 }, {} },
        { std::nullopt, {} },
    };
    for (const auto& c : cases)
    {
        auto d = inputDevice ("uid", "Device");
        d.bufferFrameSizeRange = c.range;
        const auto id = scripted::addDevice (d);
        EXPECT_EQ (detail::readAvailableBufferSizes (id), c.expected);
        scripted::removeDevice (id);
    }
}

// The private aggregate and the output-only device are left out of the input scan. Channels past
// the named ones are called "Input 3" and "Input 4". streamLatencyFrames takes the first stream's
// 24. A device without a hog-mode owner reports -1.
TEST_F (CoreAudioDeviceIdentityTest, InputScanReadsEveryFactAndNamesUnnamedChannels)
{
    auto d = inputDevice ("uid-a", "Interface", 4);
    d.inputChannelNames = { "Low E", "A" };
    d.inputStreamChannels = { 2, 2 };
    d.inputStreamLatencies = { 24, 7 };
    d.latencyFrames = 11;
    d.safetyOffsetFrames = 5;
    d.hogModeOwnerPid = 4321;
    d.runningSomewhere = true;
    d.nominalSampleRate = 44100.0;
    d.bufferFrameSize = 64;
    scripted::addDevice (d);
    scripted::addDevice (inputDevice ("uid-agg", "_JucePrivateAggregateDevice_7"));
    scripted::addDevice (inputDevice ("  ", "Blank UID", 2));
    auto outputOnly = inputDevice ("uid-out", "Speakers", 0);
    outputOnly.outputChannels = 2;
    scripted::addDevice (outputOnly);

    const auto records = provider->scanInputDevices();
    ASSERT_EQ (records.size(), 2u);
    const auto& r = records[0];
    EXPECT_EQ (r.uid, "uid-a");
    EXPECT_EQ (r.name, "Interface");
    EXPECT_EQ (r.channelNames, (std::vector<juce::String> { "Low E", "A", "Input 3", "Input 4" }));
    EXPECT_EQ (r.inputChannelCount, 4);
    EXPECT_EQ (r.sampleRates, (std::vector<double> { 44100.0, 48000.0 }));
    EXPECT_EQ (r.bufferSizes, (std::vector<int> { 16, 32, 64, 128, 256, 512 }));
    EXPECT_EQ (r.nominalSampleRate, 44100.0);
    EXPECT_EQ (r.bufferFrameSize, 64);
    EXPECT_EQ (r.deviceLatencyFrames, 11);
    EXPECT_EQ (r.safetyOffsetFrames, 5);
    EXPECT_EQ (r.streamLatencyFrames, 24);
    EXPECT_EQ (r.hogModeOwnerPid, 4321);
    EXPECT_TRUE (r.runningSomewhere);
    EXPECT_EQ (records[1].name, "Blank UID") << "an input device with a blank UID is still listed";
    EXPECT_EQ (records[1].hogModeOwnerPid, -1);

    const auto outputs = provider->scanOutputDevices();
    ASSERT_EQ (outputs.size(), 1u);
    EXPECT_EQ (outputs[0].identity.uid, "uid-out");
    EXPECT_EQ (outputs[0].outputChannelCount, 2);
}

// Unlike the input scan, the output scan drops a blank UID. With no rate ranges and no buffer
// range, the bare device falls back to its nominal rate and current buffer size. The visibility
// checks reject the aggregate name even when a UID is set.
TEST_F (CoreAudioDeviceIdentityTest, OutputScanDropsInvisibleDevicesAndFallsBackToCurrentValues)
{
    auto blank = inputDevice ("   ", "Blank", 0);
    blank.outputChannels = 2;
    scripted::addDevice (blank);
    auto aggregate = inputDevice ("uid-agg", "_JucePrivateAggregateDevice_1", 0);
    aggregate.outputChannels = 2;
    scripted::addDevice (aggregate);
    auto bare = inputDevice ("uid-bare", "Bare", 0);
    bare.outputChannels = 2;
    bare.sampleRateRanges = {};
    bare.bufferFrameSizeRange = std::nullopt;
    bare.nominalSampleRate = 96000.0;
    bare.bufferFrameSize = 256;
    scripted::addDevice (bare);

    const auto outputs = provider->scanOutputDevices();
    ASSERT_EQ (outputs.size(), 1u);
    EXPECT_EQ (outputs[0].sampleRates, (std::vector<double> { 96000.0 }));
    EXPECT_EQ (outputs[0].bufferSizes, (std::vector<int> { 256 }));

    CoreAudioInputDeviceRecord aggregateInput;
    aggregateInput.name = "_JucePrivateAggregateDevice_1";
    EXPECT_FALSE (isJuceVisibleCoreAudioInputDevice (aggregateInput));
    CoreAudioOutputDeviceRecord aggregateOutput;
    aggregateOutput.identity.uid = "x";
    aggregateOutput.name = aggregateInput.name;
    EXPECT_FALSE (isJuceVisibleCoreAudioOutputDevice (aggregateOutput));
}

// The trailing space in "uid-a " prevents a match. A failing read of the device list yields
// kAudioObjectUnknown rather than an error.
TEST_F (CoreAudioDeviceIdentityTest, FindDeviceByUidIsExactAndCaseSensitive)
{
    scripted::addDevice (inputDevice ("uid-a", "A"));
    const auto second = scripted::addDevice (inputDevice ("UID-A", "B"));
    EXPECT_EQ (findDeviceByUid ("UID-A"), second);
    EXPECT_EQ (findDeviceByUid ("uid-a "), kAudioObjectUnknown);
    scripted::failPropertyRead (
        kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioHardwareUnspecifiedError);
    EXPECT_EQ (findDeviceByUid ("UID-A"), kAudioObjectUnknown);
}

// script changes the device before it is added; inject sets failures afterwards, since they need
// its id. 128 is the scripted device's current size, so that case writes nothing. A failed
// settable query is reported like a device that is not settable. Waiting cases write once and then
// poll.
TEST_F (CoreAudioDeviceIdentityTest, ConfigureBufferFrameSizeReportsEveryFailureAndPollsUntilApplied)
{
    struct Case
    {
        const char* what;
        std::function<void (ScriptedDevice&)> script;
        std::function<void (AudioObjectID)> inject;
        juce::String uid;
        int frames;
        juce::String expectedError;
        int expectedSleeps;
        int expectedWrites;
    };
    const auto none = [] (ScriptedDevice&) {};
    const auto noInjection = [] (AudioObjectID) {};
    const Case cases[] = {
        { "invalid size", none, noInjection, "dev", 0, "The native Core Audio buffer request was invalid.", 0, 0 },
        { "empty uid", none, noInjection, "", 64, "The native Core Audio buffer request was invalid.", 0, 0 },
        { "unknown uid", none, noInjection, "other", 64, "The selected Core Audio device was not found by UID.", 0, 0 },
        { "unreadable size", none,
            [] (AudioObjectID id) {
                scripted::failPropertyRead (id, kAudioDevicePropertyBufferFrameSize, kAudioHardwareUnspecifiedError);
            },
            "dev", 64, "The selected Core Audio device did not report its native buffer size.", 0, 0 },
        { "already current", none, noInjection, "dev", 128, "", 0, 0 },
        { "not settable", [] (ScriptedDevice& d) { d.bufferFrameSizeSettable = false; }, noInjection, "dev", 64,
            "The selected Core Audio device does not permit its native buffer size to be changed.", 0, 0 },
        { "settable query fails", none,
            [] (AudioObjectID id) {
                scripted::failSettableQuery (id, kAudioDevicePropertyBufferFrameSize, kAudioHardwareUnspecifiedError);
            },
            "dev", 64, "The selected Core Audio device does not permit its native buffer size to be changed.", 0, 0 },
        { "set rejected", none,
            [] (AudioObjectID id) {
                scripted::failPropertyWrite (
                    id, kAudioDevicePropertyBufferFrameSize, kAudioHardwareIllegalOperationError);
            },
            "dev", 64, "Core Audio rejected the requested native buffer size.", 0, 0 },
        { "never applies", [] (ScriptedDevice& d) { d.bufferFrameSizeApplyDelayReads = -1; }, noInjection, "dev", 64,
            "The selected Core Audio device did not apply the requested native buffer size.", 200, 1 },
        { "applies after three polls", [] (ScriptedDevice& d) { d.bufferFrameSizeApplyDelayReads = 3; }, noInjection,
            "dev", 64, "", 3, 1 },
        { "applies at once", none, noInjection, "dev", 256, "", 0, 1 },
    };

    for (const auto& c : cases)
    {
        // Resetting per case is needed because every case adds a device with the UID "dev".
        scripted::reset();
        sleeps = 0;
        auto d = inputDevice ("dev", "Device");
        c.script (d);
        const auto id = scripted::addDevice (d);
        c.inject (id);
        const auto result = provider->configureBufferFrameSize (c.uid, c.frames);
        EXPECT_EQ (result.getErrorMessage(), c.expectedError) << c.what;
        EXPECT_EQ (sleeps, c.expectedSleeps) << c.what;
        EXPECT_EQ (scripted::propertyWriteCount (id, kAudioDevicePropertyBufferFrameSize), c.expectedWrites) << c.what;
    }
}

// Generation 0 is refused like an empty UID. None of these refusals returns a monitor or calls the
// listener.
TEST_F (CoreAudioDeviceIdentityTest, MonitorRefusesWhatCannotBeWatched)
{
    auto noAlive = inputDevice ("no-alive", "No alive");
    noAlive.hasAliveProperty = false;
    scripted::addDevice (noAlive);
    scripted::addDevice (inputDevice ("dev", "Device"));
    RecordingListener listener;

    struct Case
    {
        juce::String uid;
        std::uint64_t generation;
        OSStatus addFailure;
        juce::String expected;
    };
    const Case cases[] = {
        { "dev", 0, noErr, "The Core Audio liveness monitor request was invalid." },
        { "", 1, noErr, "The Core Audio liveness monitor request was invalid." },
        { "gone", 1, noErr,
            "The selected Core Audio device was not found by UID while establishing its liveness monitor." },
        { "no-alive", 1, noErr, "The selected Core Audio device does not expose its device-alive property." },
        { "dev", 1, kAudioHardwareIllegalOperationError, "Core Audio rejected the device-alive property listener." },
    };
    for (const auto& c : cases)
    {
        // noErr lifts the injected add failure for every case but the last.
        scripted::failListenerAdd (c.addFailure);
        auto outcome =
            provider->monitorDeviceLiveness (c.uid, c.generation, CoreAudioDeviceLivenessRole::input, listener);
        EXPECT_EQ (outcome.result.getErrorMessage(), c.expected);
        EXPECT_EQ (outcome.monitor, nullptr);
    }
    EXPECT_EQ (listener.calls.load(), 0);
}

// A device already dead when monitoring is armed calls the listener once, with generation 7, on
// the calling thread. The error is returned without a monitor, and the listener is removed again.
TEST_F (CoreAudioDeviceIdentityTest, DeviceDeadAtArmingCallsTheListenerOnceOnTheCallersThread)
{
    auto dead = inputDevice ("dev", "Device");
    dead.alive = false;
    const auto id = scripted::addDevice (dead);
    RecordingListener listener;

    auto outcome = provider->monitorDeviceLiveness ("dev", 7, CoreAudioDeviceLivenessRole::input, listener);
    EXPECT_EQ (outcome.result.getErrorMessage(),
        "The selected Core Audio device became unavailable before its stream could start.");
    EXPECT_EQ (outcome.monitor, nullptr);
    EXPECT_EQ (listener.calls.load(), 1);
    EXPECT_EQ (listener.lastGeneration.load(), 7u);
    EXPECT_EQ (listener.lastThread, std::this_thread::get_id());
    EXPECT_EQ (scripted::listenerCount (id, kAudioDevicePropertyDeviceIsAlive), 0) << "the failed monitor was stopped";

    // Stopping that failed monitor fails too: both texts are reported.
    scripted::failListenerRemove (kAudioHardwareUnspecifiedError);
    // When that removal fails too, the removal text follows the first text after a space. The
    // listener is called a second time.
    outcome = provider->monitorDeviceLiveness ("dev", 8, CoreAudioDeviceLivenessRole::input, listener);
    EXPECT_EQ (outcome.result.getErrorMessage(),
        "The selected Core Audio device became unavailable before its stream could start. Core Audio could not "
        "remove the device-alive property listener (OSStatus " +
            juce::String (kAudioHardwareUnspecifiedError) + ").");
    EXPECT_EQ (listener.calls.load(), 2);
}

// A change notification while the device still reads alive calls nothing. After it dies, exactly
// one call arrives with generation 3 and role output, on the scripted notification thread.
TEST_F (CoreAudioDeviceIdentityTest, UnpluggingNotifiesOnceOnTheNotificationThreadAndNeverAfterStop)
{
    const auto id = scripted::addDevice (inputDevice ("dev", "Device"));
    RecordingListener listener;
    auto outcome = provider->monitorDeviceLiveness ("dev", 3, CoreAudioDeviceLivenessRole::output, listener);
    ASSERT_TRUE (outcome.result.wasOk());
    ASSERT_NE (outcome.monitor, nullptr);

    scripted::notifyPropertyChanged (id, { kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0 });
    scripted::waitForNotifications();
    EXPECT_EQ (listener.calls.load(), 0) << "a device that still reads alive is not reported";

    scripted::setDeviceAlive (id, false);
    scripted::waitForNotifications();
    scripted::notifyPropertyChanged (id, { kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0 });
    scripted::waitForNotifications();
    EXPECT_EQ (listener.calls.load(), 1);
    EXPECT_EQ (listener.lastGeneration.load(), 3u);
    EXPECT_EQ (listener.lastRole, CoreAudioDeviceLivenessRole::output);
    EXPECT_EQ (listener.lastThread, scripted::notificationThreadId());

    EXPECT_TRUE (outcome.monitor->stopMonitoring().wasOk());
    EXPECT_EQ (scripted::listenerCount (id, kAudioDevicePropertyDeviceIsAlive), 0);
}

// A stop whose removal fails reports the OSStatus, here -50. The listener stays registered (count
// 1) but is no longer called when the device dies.
TEST_F (CoreAudioDeviceIdentityTest, StopThatCannotRemoveTheListenerStillSilencesIt)
{
    const auto id = scripted::addDevice (inputDevice ("dev", "Device"));
    RecordingListener listener;
    auto outcome = provider->monitorDeviceLiveness ("dev", 3, CoreAudioDeviceLivenessRole::input, listener);
    ASSERT_NE (outcome.monitor, nullptr);

    scripted::failListenerRemove (-50);
    EXPECT_EQ (outcome.monitor->stopMonitoring().getErrorMessage(),
        "Core Audio could not remove the device-alive property listener (OSStatus -50).");
    scripted::setDeviceAlive (id, false);
    scripted::waitForNotifications();
    EXPECT_EQ (listener.calls.load(), 0);
    EXPECT_EQ (scripted::listenerCount (id, kAudioDevicePropertyDeviceIsAlive), 1);

    scripted::failListenerRemove (noErr);
    outcome.monitor.reset(); // destruction stops again and now removes the block
    EXPECT_EQ (scripted::listenerCount (id, kAudioDevicePropertyDeviceIsAlive), 0);
}
} // namespace

} // namespace audio_quorvelin
