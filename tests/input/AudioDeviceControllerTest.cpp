#include "input/AudioDeviceController.h"
#include "InputTestDoubles.h"
#include "coreaudio_hardware/CoreAudioDeviceType.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace audio_quorvelin
{
using namespace coreaudio;

namespace
{
/** The real provider with a hook that edits its records, for metadata the stand-in's
    hardware cannot produce. */
class EditingProvider final : public CoreAudioDeviceIdentityProvider
{
public:
    std::vector<CoreAudioInputDeviceRecord> scanInputDevices() override
    {
        auto records = inner->scanInputDevices();
        if (editInputs)
            editInputs (records);
        return records;
    }
    std::vector<CoreAudioOutputDeviceRecord> scanOutputDevices() override
    {
        auto records = inner->scanOutputDevices();
        if (editOutputs)
            editOutputs (records);
        return records;
    }
    juce::Result configureBufferFrameSize (const juce::String& uid, int frames) override
    {
        return inner->configureBufferFrameSize (uid, frames);
    }
    CoreAudioDeviceLivenessMonitorResult monitorDeviceLiveness (const juce::String& uid, std::uint64_t generation,
        CoreAudioDeviceLivenessRole role, CoreAudioDeviceLivenessListener& listener) override
    {
        return inner->monitorDeviceLiveness (uid, generation, role, listener);
    }

    std::unique_ptr<CoreAudioDeviceIdentityProvider> inner = makeCoreAudioDeviceIdentityProvider ([] (int) {});
    std::function<void (std::vector<CoreAudioInputDeviceRecord>&)> editInputs;
    std::function<void (std::vector<CoreAudioOutputDeviceRecord>&)> editOutputs;
};

struct AudioDeviceControllerTest : ::testing::Test
{
    AudioDeviceControllerTest()
    {
        scripted::reset();
        auto p = std::make_unique<EditingProvider>();
        provider = p.get();
        controller =
            std::make_unique<AudioDeviceController> (createCoreAudioDeviceType(), std::move (p), engine, &lifecycle);
    }
    ~AudioDeviceControllerTest() override
    {
        controller.reset();
        scripted::reset();
    }

    static juce::BigInteger channels (std::initializer_list<int> bits)
    {
        juce::BigInteger mask;
        for (auto b : bits)
            mask.setBit (b);
        return mask;
    }

    AudioDeviceOpenResult open (const juce::String& uid, juce::BigInteger mask, double rate = 48000.0, int buffer = 128)
    {
        return controller->open ({ uid, mask, rate, buffer });
    }

    static bool waitFor (const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    AudioInputEngine engine;
    test::RecordingStreamLifecycle lifecycle;
    EditingProvider* provider = nullptr;
    std::unique_ptr<AudioDeviceController> controller;
};

TEST_F (AudioDeviceControllerTest, RefreshListsInputsMatchedToJuceNamesByPosition)
{
    auto a = test::scriptedInterface ("uid-a", "Interface", 8);
    a.inputChannelNames = { "Low E" };
    scripted::addDevice (a);
    scripted::addDevice (test::scriptedInterface ("uid-b", "Interface", 6));
    scripted::addDevice (test::scriptedInterface ("uid-c", "_JucePrivateAggregateDevice_3", 8));

    ASSERT_TRUE (controller->refreshDeviceList().wasOk());
    const auto& list = controller->getDeviceList();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].uid, "uid-a");
    EXPECT_EQ (list[0].juceDeviceName, "Interface (1)");
    EXPECT_EQ (list[1].juceDeviceName, "Interface (2)");
    ASSERT_EQ (list[0].channels.size(), 8u);
    EXPECT_EQ (list[0].channels[0].channelName, "Low E");
    EXPECT_EQ (list[0].channels[7], (InputChannelDescriptor { "uid-a", "Interface", 7, "Input 8", 48000.0, 8 }));
    EXPECT_EQ (list[1].sampleRates, (std::vector<double> { 44100.0, 48000.0 }));
    EXPECT_EQ (list[1].bufferSizes, (std::vector<std::int32_t> { 16, 32, 64, 128, 256, 512 }));
    EXPECT_EQ (list[1].currentBufferSize, 128);
}

TEST_F (AudioDeviceControllerTest, RefreshFailuresEmptyTheListTheyConcern)
{
    struct Case
    {
        const char* what;
        std::function<void()> script;
        juce::String expected;
        bool inputListKept;
    };
    const Case cases[] = {
        { "input count",
            [] {
                auto hidden = test::scriptedInterface ("uid-h", "Hidden");
                hidden.hiddenFromJuce = true;
                scripted::addDevice (hidden);
            },
            "JUCE and Core Audio reported different input-device counts.", false },
        { "output count",
            [] {
                auto hidden = test::scriptedInterface ("uid-h", "Hidden", 0);
                hidden.outputChannels = 2;
                hidden.hiddenFromJuce = true;
                scripted::addDevice (hidden);
            },
            "JUCE and Core Audio reported different output-device counts.", true },
        { "output identity",
            [this] {
                auto out = test::scriptedInterface ("uid-o", "Out", 0);
                out.outputChannels = 2;
                scripted::addDevice (out);
                provider->editOutputs = [] (auto& records) { records[0].outputChannelCount = 0; };
            },
            "Core Audio reported an output device without valid identity.", true },
        { "input identity", [] { scripted::addDevice (test::scriptedInterface (" ", "Blank")); },
            "Core Audio reported an input device without valid identity.", false },
        { "channel metadata",
            [this] { provider->editInputs = [] (auto& records) { records[0].channelNames.pop_back(); }; },
            "Core Audio reported inconsistent input-channel metadata.", false },
        { "duplicate uid", [] { scripted::addDevice (test::scriptedInterface ("uid-a", "Twin")); },
            "Core Audio reported a duplicate persistent device UID.", false },
    };

    for (const auto& c : cases)
    {
        scripted::reset();
        provider->editInputs = nullptr;
        provider->editOutputs = nullptr;
        scripted::addDevice (test::scriptedInterface ("uid-a", "Interface"));
        ASSERT_TRUE (controller->refreshDeviceList().wasOk()) << c.what;
        c.script();
        EXPECT_EQ (controller->refreshDeviceList().getErrorMessage(), c.expected) << c.what;
        EXPECT_EQ (controller->getDeviceList().size(), c.inputListKept ? 1u : 0u) << c.what;
    }
}

TEST_F (AudioDeviceControllerTest, RefreshWithoutItsCollaboratorsSaysSo)
{
    const juce::String expected ("No Core Audio device type and device identity provider are available to list "
                                 "devices with.");
    AudioDeviceController noType (nullptr, std::make_unique<EditingProvider>(), engine, &lifecycle);
    EXPECT_EQ (noType.refreshDeviceList().getErrorMessage(), expected);
    AudioDeviceController noProvider (createCoreAudioDeviceType(), nullptr, engine, &lifecycle);
    EXPECT_EQ (noProvider.refreshDeviceList().getErrorMessage(), expected);
}

TEST_F (AudioDeviceControllerTest, OpenFailuresReportTheirTextAndLeaveNothingOpen)
{
    struct Case
    {
        const char* what;
        std::function<void (ScriptedDevice&)> script;
        AudioDeviceOpenRequest request;
        juce::String expected;
        std::vector<std::string> lifecycleEvents;
    };
    const auto none = [] (ScriptedDevice&) {};
    const auto all8 = channels ({ 0, 1, 2, 3, 4, 5, 6, 7 });
    const std::vector<std::string> noEvents;
    const std::vector<std::string> preparedThenReleased { "prepare 1", "begin", "release" };
    const Case cases[] = {
        { "unknown uid", none, { "uid-x", all8, 48000.0, 128 }, "The selected device is not currently available.",
            noEvents },
        { "no channels", none, { "uid-a", {}, 48000.0, 128 }, "No input channels are enabled.", noEvents },
        { "channel 8", none, { "uid-a", channels ({ 8 }), 48000.0, 128 }, "A requested input channel is not available.",
            noEvents },
        { "rate 44100.5", none, { "uid-a", all8, 44100.5, 128 }, "The requested sample rate is not available.",
            noEvents },
        { "buffer 100", none, { "uid-a", all8, 48000.0, 100 }, "The requested buffer size is not available.",
            noEvents },
        { "buffer 0", none, { "uid-a", all8, 48000.0, 0 }, "The requested buffer size is not available.", noEvents },
        { "no default rate", [] (ScriptedDevice& d) { d.nominalSampleRate = 0.0; }, { "uid-a", all8, 0.0, 128 },
            "The device did not report a usable default format.", noEvents },
        { "buffer never applies", [] (ScriptedDevice& d) { d.bufferFrameSizeApplyDelayReads = -1; },
            { "uid-a", all8, 48000.0, 256 },
            "The input device's native buffer could not be configured. The selected Core Audio device did not apply the "
            "requested native buffer size.",
            noEvents },
        { "juce channel count", [] (ScriptedDevice& d) { d.juceInputChannelCount = 4; },
            { "uid-a", all8, 48000.0, 128 },
            "JUCE and Core Audio reported different channel counts for the selected input device.", noEvents },
        { "refused open", [] (ScriptedDevice& d) { d.openError = "Device is busy."; }, { "uid-a", all8, 48000.0, 128 },
            "The input device could not be opened. Device is busy.", noEvents },
        { "other rate", [] (ScriptedDevice& d) { d.openedSampleRate = 48000.0; }, { "uid-a", all8, 44100.0, 128 },
            "Core Audio opened the device at 48000.0 Hz instead of the explicit Zyk Quorvelin request of 44100.0 Hz.",
            noEvents },
        { "mask", [] (ScriptedDevice& d) { d.activatedInputMask = juce::BigInteger (3); },
            { "uid-a", all8, 48000.0, 128 }, "The device activated a different input-channel mask.", noEvents },
        { "no liveness", [] (ScriptedDevice& d) { d.hasAliveProperty = false; }, { "uid-a", all8, 48000.0, 128 },
            "The selected input device's Core Audio liveness could not be monitored. The selected Core Audio device "
            "does not expose its device-alive property.",
            preparedThenReleased },
        { "not started",
            [] (ScriptedDevice& d) {
                d.refuseToStart = true;
                d.startError = "Start refused.";
            },
            { "uid-a", all8, 48000.0, 128 }, "The input stream could not be started. Start refused.",
            preparedThenReleased },
    };

    for (const auto& c : cases)
    {
        scripted::reset();
        auto d = test::scriptedInterface ("uid-a", "Interface");
        c.script (d);
        const auto id = scripted::addDevice (d);
        ASSERT_TRUE (controller->refreshDeviceList().wasOk()) << c.what;
        lifecycle.clearEvents();

        const auto outcome = controller->open (c.request);
        EXPECT_EQ (outcome.result.getErrorMessage(), c.expected) << c.what;
        EXPECT_FALSE (outcome.format.has_value()) << c.what;
        EXPECT_EQ (outcome.meters, nullptr) << c.what;
        EXPECT_EQ (scripted::runningIoDevices (id), 0) << c.what;
        EXPECT_EQ (scripted::listenerCount (id, kAudioDevicePropertyDeviceIsAlive), 0) << c.what;
        if (! c.lifecycleEvents.empty())
        {
            // Token numbering continues per controller; compare the shape.
            const auto events = lifecycle.events();
            ASSERT_EQ (events.size(), 3u) << c.what;
            EXPECT_EQ (events[0].rfind ("prepare ", 0), 0u) << c.what;
            EXPECT_EQ (std::vector<std::string> (events.begin() + 1, events.end()),
                (std::vector<std::string> { "begin", "release" }))
                << c.what;
        }
        else
        {
            EXPECT_TRUE (lifecycle.events().empty()) << c.what;
        }
        EXPECT_FALSE (controller->pollRuntimeMetrics().deviceOpen) << c.what;
    }
}

TEST_F (AudioDeviceControllerTest, OpenRunsTheStreamAndReopenMovesToTheNextToken)
{
    auto d = test::scriptedInterface ("uid-a", "Interface");
    d.latencyFrames = 20;
    d.safetyOffsetFrames = 4;
    d.inputSignals = { ScriptedChannelSignal::constant (0.5f) };
    const auto id = scripted::addDevice (d);
    ASSERT_TRUE (controller->refreshDeviceList().wasOk());

    auto outcome = open ("uid-a", channels ({ 0, 2 }), 44100.4, 64);
    ASSERT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
    ASSERT_TRUE (outcome.format.has_value());
    EXPECT_EQ (*outcome.format, (ActiveInputFormat { 44100.4, 64, 24, 8, channels ({ 0, 2 }) }));
    ASSERT_NE (outcome.meters, nullptr);
    EXPECT_EQ (
        lifecycle.lastFacts, (AudioInputStreamFacts { "uid-a", 8, { 0, 2 }, channels ({ 0, 2 }), 44100.4, 64, 1 }));
    EXPECT_EQ (scripted::device (id)->bufferFrameSize, 64u);

    ASSERT_TRUE (waitFor ([&] { return lifecycle.blocks.load() > 3; }));
    EXPECT_EQ (lifecycle.lastToken.load(), 1u);
    EXPECT_EQ (lifecycle.lastChannels.load(), 2);
    EXPECT_EQ (lifecycle.lastFirstValue.load(), 0.5f);
    EXPECT_TRUE (waitFor ([&] { return outcome.meters->read (0).peak == 0.5f; }));

    auto metrics = controller->pollRuntimeMetrics();
    EXPECT_TRUE (metrics.deviceOpen);
    EXPECT_TRUE (metrics.devicePlaying);
    EXPECT_TRUE (metrics.xrunCountAvailable);
    EXPECT_GT (metrics.realtime.callbackCount, 3u);
    EXPECT_TRUE (metrics.realtime.hostTimeSeen);

    lifecycle.clearEvents();
    outcome = open ("uid-a", channels ({ 1 }), 0.0, 128);
    ASSERT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
    // The device's own stop notification may begin a second transition; what counts is
    // that the old stream ends before the new one, one token higher, is announced.
    auto events = lifecycle.events();
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events.front(), "begin");
    EXPECT_EQ (std::vector<std::string> (events.end() - 2, events.end()),
        (std::vector<std::string> { "release", "prepare 2" }));
    EXPECT_EQ (outcome.format->sampleRate, 48000.0) << "rate 0 opens at the rate listed when the device was listed";
    ASSERT_TRUE (waitFor ([&] { return lifecycle.lastToken.load() == 2u; }));

    lifecycle.clearEvents();
    controller->close();
    events = lifecycle.events();
    EXPECT_EQ (events.front(), "begin");
    EXPECT_EQ (events.back(), "release");
    EXPECT_EQ (scripted::runningIoDevices (id), 0);
    EXPECT_FALSE (controller->pollRuntimeMetrics().deviceOpen);
}

TEST_F (AudioDeviceControllerTest, DeviceLossIsReportedOncePerStream)
{
    const auto id = scripted::addDevice (test::scriptedInterface ("uid-a", "Interface"));
    ASSERT_TRUE (controller->refreshDeviceList().wasOk());
    ASSERT_TRUE (open ("uid-a", channels ({ 0 })).result.wasOk());
    lifecycle.clearEvents();

    scripted::setDeviceAlive (id, false);
    scripted::waitForNotifications();
    scripted::notifyPropertyChanged (id, { kAudioDevicePropertyDeviceIsAlive, kAudioObjectPropertyScopeGlobal, 0 });
    scripted::waitForNotifications();
    controller->coreAudioDeviceBecameUnavailable (1, CoreAudioDeviceLivenessRole::input);
    EXPECT_EQ (lifecycle.events(), (std::vector<std::string> { "loss 1" }));

    const auto metrics = controller->pollRuntimeMetrics();
    EXPECT_TRUE (metrics.deviceError);
    EXPECT_FALSE (metrics.devicePlaying);

    controller->close();
    lifecycle.clearEvents();
    controller->coreAudioDeviceBecameUnavailable (1, CoreAudioDeviceLivenessRole::input);
    controller->coreAudioDeviceBecameUnavailable (0, CoreAudioDeviceLivenessRole::input);
    EXPECT_TRUE (lifecycle.events().empty());
    EXPECT_FALSE (controller->pollRuntimeMetrics().deviceError);
}

TEST_F (AudioDeviceControllerTest, MonitorThatCannotBeStoppedIsReportedByTheNextPoll)
{
    scripted::addDevice (test::scriptedInterface ("uid-a", "Interface"));
    ASSERT_TRUE (controller->refreshDeviceList().wasOk());
    ASSERT_TRUE (open ("uid-a", channels ({ 0 })).result.wasOk());
    scripted::failListenerRemove (-66);
    controller->close();
    scripted::failListenerRemove (noErr);

    const auto metrics = controller->pollRuntimeMetrics();
    EXPECT_EQ (metrics.message, "Core Audio could not remove the device-alive property listener (OSStatus -66).");
    EXPECT_TRUE (metrics.deviceError);

    ASSERT_TRUE (open ("uid-a", channels ({ 0 })).result.wasOk());
    EXPECT_EQ (controller->pollRuntimeMetrics().message, "") << "a successful open clears the last error";
}

TEST_F (AudioDeviceControllerTest, DeviceListChangesAreFlaggedOnce)
{
    EXPECT_FALSE (controller->consumeDeviceListChangeRequest());
    controller->audioDeviceListChanged();
    EXPECT_TRUE (controller->consumeDeviceListChangeRequest());
    EXPECT_FALSE (controller->consumeDeviceListChangeRequest());
}
} // namespace

} // namespace audio_quorvelin
