#include "coreaudio_hardware/CoreAudioDeviceType.h"
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace audio_quorvelin::coreaudio
{
namespace
{
struct CoreAudioDeviceTypeTest : ::testing::Test
{
    void SetUp() override { scripted::reset(); }
    void TearDown() override { scripted::reset(); }
};

ScriptedDevice device (const juce::String& uid, const juce::String& name, int inputs, int outputs = 0)
{
    ScriptedDevice d;
    d.uid = uid;
    d.name = name;
    d.inputChannels = inputs;
    d.outputChannels = outputs;
    return d;
}

/** Records what the device thread hands over. */
struct RecordingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const*, int,
        int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        const auto index = callbacks.load();
        if (index < hostTimes.size() && context.hostTimeNs != nullptr)
            hostTimes[index] = *context.hostTimeNs;
        if (numInputs > 1 && inputs[1] != nullptr)
            lastSecondChannelSample = inputs[1][0];
        channels = numInputs;
        frames += std::uint64_t (numSamples);
        callbacks.store (index + 1);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { ++aboutToStart; }
    void audioDeviceStopped() override { ++stopped; }
    void audioDeviceError (const juce::String& message) override
    {
        lastError = message;
        ++errors;
    }

    std::array<std::uint64_t, 4096> hostTimes {};
    std::atomic<size_t> callbacks { 0 };
    std::atomic<std::uint64_t> frames { 0 };
    std::atomic<int> channels { 0 }, aboutToStart { 0 }, stopped { 0 }, errors { 0 };
    std::atomic<float> lastSecondChannelSample { 0.0f };
    juce::String lastError;
};

TEST_F (CoreAudioDeviceTypeTest, ListsTheHardwareInOrderWithUniqueNamesAndWithoutPrivateAggregates)
{
    scripted::addDevice (device ("a", "Interface", 8));
    scripted::addDevice (device ("b", "_JucePrivateAggregateDevice_1", 8, 2));
    scripted::addDevice (device ("c", "Interface", 2, 2));
    auto hidden = device ("d", "Hidden", 2);
    hidden.hiddenFromJuce = true;
    scripted::addDevice (hidden);

    auto type = createCoreAudioDeviceType();
    type->scanForDevices();
    EXPECT_EQ (type->getDeviceNames (true), juce::StringArray ({ "Interface (1)", "Interface (2)" }));
    EXPECT_EQ (type->getDeviceNames (false), juce::StringArray ({ "Interface" }));
    std::unique_ptr<juce::AudioIODevice> created (type->createDevice ({}, "Interface (2)"));
    ASSERT_NE (created, nullptr);
    EXPECT_EQ (created->getInputChannelNames().size(), 2);
}

TEST_F (CoreAudioDeviceTypeTest, DeviceListChangesReachTheTypesListenersOnTheMessageThread)
{
    auto type = createCoreAudioDeviceType();
    struct Listener final : juce::AudioIODeviceType::Listener
    {
        void audioDeviceListChanged() override
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++calls;
        }
        int calls = 0;
        bool onMessageThread = false;
    } listener;
    type->addListener (&listener);
    scripted::addDevice (device ("a", "Interface", 8));
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return listener.calls > 0; }));
    EXPECT_TRUE (listener.onMessageThread);
    type->removeListener (&listener);
}

TEST_F (CoreAudioDeviceTypeTest, IoThreadRunsAtTheOffsetClockWithHostTimeInNanoseconds)
{
    auto d = device ("a", "Interface", 4);
    d.clockOffsetPpm = 2000.0;
    d.inputSignals = { {}, ScriptedChannelSignal::constant (0.25f) };
    const auto id = scripted::addDevice (d);
    auto type = createCoreAudioDeviceType();
    type->scanForDevices();
    std::unique_ptr<juce::AudioIODevice> io (type->createDevice ({}, "Interface"));
    juce::BigInteger mask;
    mask.setRange (0, 3, true);
    ASSERT_EQ (io->open (mask, {}, 48000.0, 256), juce::String());
    EXPECT_EQ (scripted::device (id)->bufferFrameSize, 256u);

    RecordingCallback callback;
    const auto started = std::chrono::steady_clock::now();
    io->start (&callback);
    std::this_thread::sleep_for (std::chrono::milliseconds (600));
    io->stop();
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ (callback.aboutToStart.load(), 1);
    EXPECT_EQ (callback.stopped.load(), 1);
    EXPECT_EQ (callback.channels.load(), 3);
    EXPECT_EQ (callback.lastSecondChannelSample.load(), 0.25f);
    const auto count = callback.callbacks.load();
    ASSERT_GT (count, 20u);
    EXPECT_NEAR (double (callback.frames.load()), elapsed * 48000.0, 48000.0 * 0.1);

    // Host times advance by exactly one block of the offset clock.
    const double expectedStepNs = 256.0 / (48000.0 * 1.002) * 1.0e9;
    const double measuredStepNs = double (callback.hostTimes[count - 1] - callback.hostTimes[0]) / double (count - 1);
    EXPECT_NEAR (measuredStepNs, expectedStepNs, 2.0);
}

TEST_F (CoreAudioDeviceTypeTest, ScriptedRefusalsMasksStopsErrorsAndUnplugging)
{
    auto refusing = device ("r", "Refusing", 2);
    refusing.openError = "Device refused.";
    scripted::addDevice (refusing);
    auto masked = device ("m", "Masked", 4);
    masked.activatedInputMask = juce::BigInteger (1);
    scripted::addDevice (masked);
    const auto live = scripted::addDevice (device ("l", "Live", 2));

    auto type = createCoreAudioDeviceType();
    type->scanForDevices();
    juce::BigInteger two;
    two.setRange (0, 2, true);

    std::unique_ptr<juce::AudioIODevice> refused (type->createDevice ({}, "Refusing"));
    EXPECT_EQ (refused->open (two, {}, 48000.0, 128), "Device refused.");
    std::unique_ptr<juce::AudioIODevice> maskedDevice (type->createDevice ({}, "Masked"));
    EXPECT_EQ (maskedDevice->open (two, {}, 48000.0, 128), juce::String());
    EXPECT_EQ (maskedDevice->getActiveInputChannels(), juce::BigInteger (1));

    std::unique_ptr<juce::AudioIODevice> io (type->createDevice ({}, "Live"));
    ASSERT_EQ (io->open (two, {}, 48000.0, 64), juce::String());
    RecordingCallback callback;
    io->start (&callback);
    ASSERT_TRUE (io->isPlaying());
    scripted::injectIoError (live, "Overload.");
    scripted::injectIoStop (live);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (callback.stopped.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (callback.stopped.load(), 1);
    EXPECT_EQ (callback.errors.load(), 1);
    EXPECT_FALSE (io->isPlaying());
    io->stop();
    EXPECT_EQ (callback.stopped.load(), 1) << "a device that stopped by itself reports it once";

    RecordingCallback second;
    io->start (&second);
    EXPECT_TRUE (io->isPlaying());

    // A stalled driver: still playing, no callbacks.
    while (second.callbacks.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    scripted::suspendIoCallbacks (live, true);
    std::this_thread::sleep_for (std::chrono::milliseconds (50)); // a block already under way may still land
    const auto callbacksAtStall = second.callbacks.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (second.callbacks.load(), callbacksAtStall);
    EXPECT_TRUE (io->isPlaying());
    scripted::suspendIoCallbacks (live, false);

    scripted::setDeviceAlive (live, false);
    while (scripted::runningIoDevices (live) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const auto callbacksAtUnplug = second.callbacks.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (second.callbacks.load(), callbacksAtUnplug);
    EXPECT_FALSE (io->isPlaying());
    io->stop(); // before the callbacks it still names go out of scope
}

/** A two-channel device "Virtual" on its own virtual clock, open with 10 ms blocks at 48 kHz. */
struct VirtualDevice
{
    explicit VirtualDevice (ScriptedDevice d)
    {
        d.virtualClock = clock;
        scripted::addDevice (d);
        type->scanForDevices();
        io.reset (type->createDevice ({}, "Virtual"));
        opened = io->open (juce::BigInteger (3), {}, 48000.0, 480);
    }

    std::shared_ptr<ScriptedVirtualClock> clock = std::make_shared<ScriptedVirtualClock>();
    std::unique_ptr<juce::AudioIODeviceType> type = createCoreAudioDeviceType();
    std::unique_ptr<juce::AudioIODevice> io;
    juce::String opened; // the error open() returned
};

TEST_F (CoreAudioDeviceTypeTest, VirtualClockDeliversEachBlockOnceHostTimePassesItsEnd)
{
    VirtualDevice v (device ("v", "Virtual", 2));
    ASSERT_EQ (v.opened, juce::String());
    auto& clock = v.clock;
    auto& io = v.io;
    RecordingCallback callback;
    io->start (&callback);

    ASSERT_TRUE (clock->waitForDevice (0, std::chrono::seconds (5)));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (callback.callbacks.load(), 0u) << "host time has not moved";

    clock->advanceTo (35'000'000); // 35 ms: three whole blocks
    ASSERT_TRUE (clock->waitForDevice (35'000'000, std::chrono::seconds (5)));
    EXPECT_EQ (callback.callbacks.load(), 3u);
    EXPECT_EQ (callback.hostTimes[0], 1'000'000'000u);
    EXPECT_EQ (callback.hostTimes[2], 1'020'000'000u);
    io->stop();
}

// A scripted stall of the IO thread holds every block due within it, then delivers them back to
// back when it ends, each stamped with its own capture time: a real device's catch-up.
TEST_F (CoreAudioDeviceTypeTest, AScriptedStallHoldsTheBlocksDueWithinItAndThenDeliversThemWithTheirCaptureTimes)
{
    auto d = device ("v", "Virtual", 2);
    d.ioStallAtSeconds = 0.02; // blocks ending at 20, 30 and 40 ms wait until 50 ms
    d.ioStallSeconds = 0.03;
    VirtualDevice v (d);
    ASSERT_EQ (v.opened, juce::String());
    auto& clock = v.clock;
    auto& io = v.io;
    RecordingCallback callback;
    io->start (&callback);

    clock->advanceTo (15'000'000);
    ASSERT_TRUE (clock->waitForDevice (15'000'000, std::chrono::seconds (5)));
    EXPECT_EQ (callback.callbacks.load(), 1u);

    clock->advanceTo (45'000'000); // within the stall: the device says so, and delivers nothing
    ASSERT_TRUE (clock->waitForDevice (45'000'000, std::chrono::seconds (5)));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (callback.callbacks.load(), 1u);

    clock->advanceTo (55'000'000);
    ASSERT_TRUE (clock->waitForDevice (55'000'000, std::chrono::seconds (5)));
    ASSERT_EQ (callback.callbacks.load(), 5u);
    for (size_t block = 0; block < 5; ++block)
        EXPECT_EQ (callback.hostTimes[block], 1'000'000'000u + block * 10'000'000u) << "block " << block;
    io->stop();
}

/** How many blocks the device has delivered once the virtual clock stands at a time. */
struct Delivered
{
    std::uint64_t milliseconds;
    size_t callbacks;
};

/** Starts the device, moves its clock through `steps`, checking the blocks delivered by each,
    then checks that each block carried its own capture time (blocks of 10 ms from 1 s). */
void expectDeliveries (const ScriptedDevice& d, std::initializer_list<Delivered> steps)
{
    VirtualDevice v (d);
    ASSERT_EQ (v.opened, juce::String());
    RecordingCallback callback;
    v.io->start (&callback);
    for (const auto& step : steps)
    {
        v.clock->advanceTo (step.milliseconds * 1'000'000);
        ASSERT_TRUE (v.clock->waitForDevice (step.milliseconds * 1'000'000, std::chrono::seconds (5)));
        EXPECT_EQ (callback.callbacks.load(), step.callbacks) << "at " << step.milliseconds << " ms";
    }
    for (size_t block = 0; block < std::rbegin (steps)->callbacks; ++block)
        EXPECT_EQ (callback.hostTimes[block], 1'000'000'000u + block * 10'000'000u) << "block " << block;
    v.io->stop();
}

// A loaded IO thread takes a while over each block it catches up with: the held blocks, and
// those that fall due meanwhile, come that far apart until the device is back on time.
TEST_F (CoreAudioDeviceTypeTest, AScriptedCatchUpDeliversABlockAtATimeUntilTheDeviceIsBackOnTime)
{
    auto d = device ("v", "Virtual", 2);
    d.ioStallAtSeconds = 0.02;
    d.ioStallSeconds = 0.03;
    d.ioStallCatchUpSecondsPerBlock = 0.004;
    // The blocks ending at 20, 30 and 40 ms come at 50, 54 and 58 ms, those ending at 50 and
    // 60 ms at 62 and 66 ms, and the one ending at 70 ms on time.
    expectDeliveries (
        d, { { 15, 1 }, { 49, 1 }, { 50, 2 }, { 57, 3 }, { 58, 4 }, { 65, 5 }, { 66, 6 }, { 69, 6 }, { 70, 7 } });
}

// From a set time on the IO thread takes another while over each block it is behind with: a
// device slower than real time that recovers then.
TEST_F (CoreAudioDeviceTypeTest, AScriptedPaceChangeLetsADeviceSlowerThanRealTimeRecover)
{
    auto d = device ("v", "Virtual", 2);
    d.ioStallAtSeconds = 0.02;
    d.ioStallSeconds = 0.03;
    d.ioStallCatchUpSecondsPerBlock = 0.012;
    d.ioStallPaceFromSeconds = 0.08;
    d.ioStallPaceSecondsPerBlock = 0.004;
    // The blocks ending at 20, 30, 40 and 50 ms come at 50, 62, 74 and 86 ms, 12 ms apart and
    // falling further behind; from then on 4 ms apart (60 to 100 ms at 90 to 106 ms), and the
    // one ending at 110 ms on time.
    expectDeliveries (d,
        { { 49, 1 }, { 50, 2 }, { 61, 2 }, { 62, 3 }, { 74, 4 }, { 85, 4 }, { 86, 5 }, { 90, 6 }, { 94, 7 },
            { 106, 10 }, { 109, 10 }, { 110, 11 } });
}

// A second stall starts a set time after the device is back on time from the first: it holds
// the blocks due within it, and its catch-up goes as the first one's.
TEST_F (CoreAudioDeviceTypeTest, ASecondStallStartsASetTimeAfterTheFirstIsCaughtUpWith)
{
    auto d = device ("v", "Virtual", 2);
    d.ioStallAtSeconds = 0.02;
    d.ioStallSeconds = 0.03;
    d.ioStallCatchUpSecondsPerBlock = 0.003;
    d.ioStallAgainAfterSeconds = 0.01;
    d.ioStallAgainSeconds = 0.02;
    // The first stall's blocks come at 50, 53, 56, 59 and 62 ms, the one ending at 70 ms on
    // time; the second stall holds the blocks ending from 72 ms until 92 ms (those ending at 80
    // and 90 ms), which come at 92 and 95 ms, and the one ending at 100 ms on time.
    expectDeliveries (d,
        { { 61, 5 }, { 62, 6 }, { 69, 6 }, { 70, 7 }, { 91, 7 }, { 92, 8 }, { 94, 8 }, { 95, 9 }, { 99, 9 },
            { 100, 10 } });
}

// On a session's time line a scripted stall counts from the session's start, not from the start
// of the IO: none before the session begins, however long the IO has run, and the time line says
// when the stall took effect (its first held block's due time) and when the device was back on
// time (its last late block delivered).
TEST_F (CoreAudioDeviceTypeTest, OnASessionsTimeLineAStallCountsFromTheSessionsStartAndIsNotedThere)
{
    auto d = device ("v", "Virtual", 2);
    d.ioStallAtSeconds = 0.02;
    d.ioStallSeconds = 0.03;
    d.ioStallCatchUpSecondsPerBlock = 0.004;
    d.sessionTimeline = std::make_shared<SessionTimeline>();
    const auto& timeline = *d.sessionTimeline;
    VirtualDevice v (d);
    ASSERT_EQ (v.opened, juce::String());
    RecordingCallback callback;
    v.io->start (&callback);
    const auto deliveredBy = [&] (std::uint64_t milliseconds) {
        v.clock->advanceTo (milliseconds * 1'000'000);
        EXPECT_TRUE (v.clock->waitForDevice (milliseconds * 1'000'000, std::chrono::seconds (5)));
        return callback.callbacks.load();
    };
    EXPECT_EQ (deliveredBy (60), 6u) << "no stall 20 ms into the IO: the session has not begun";
    d.sessionTimeline->begin (std::int64_t (ScriptedVirtualClock::originNanoseconds) + 65'000'000);
    // The stall holds the blocks ending from 85 ms until 115 ms (those ending at 90, 100 and 110
    // ms), which come at 115, 119 and 123 ms, those ending at 120 and 130 ms at 127 and 131 ms,
    // and the one ending at 140 ms on time.
    for (const auto& [milliseconds, callbacks] : { std::pair { 89u, 8u }, { 114u, 8u }, { 115u, 9u }, { 119u, 10u },
             { 123u, 11u }, { 126u, 11u }, { 127u, 12u }, { 131u, 13u }, { 139u, 13u }, { 140u, 14u } })
        EXPECT_EQ (deliveredBy (milliseconds), callbacks) << "at " << milliseconds << " ms";
    for (size_t block = 0; block < 14; ++block)
        EXPECT_EQ (callback.hostTimes[block], 1'000'000'000u + block * 10'000'000u) << "block " << block;
    v.io->stop();
    const auto stall = timeline.span (SessionTimeline::DeviceEvent::stall);
    EXPECT_EQ (stall.fromNanoseconds, std::int64_t (ScriptedVirtualClock::originNanoseconds) + 90'000'000);
    EXPECT_EQ (stall.toNanoseconds, std::int64_t (ScriptedVirtualClock::originNanoseconds) + 131'000'000);
    EXPECT_EQ (timeline.span (SessionTimeline::DeviceEvent::stallAgain).fromNanoseconds, 0) << "none scripted";
    EXPECT_EQ (timeline.devicesStarted(), 1);
}
} // namespace

} // namespace audio_quorvelin::coreaudio
