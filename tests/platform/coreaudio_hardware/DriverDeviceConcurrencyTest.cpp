#include "DriverFolderTestSupport.h"

#include "coreaudio_hardware/CoreAudioDeviceType.h"
#include "support/RealtimeGuard.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace audio_quorvelin::coreaudio
{
namespace
{
using test::RealtimeGuard;

/** A distinct, exactly representable value per sample time and channel. */
float rampSample (std::int64_t sampleTime, int channel)
{
    const auto step = std::uint32_t ((std::uint64_t (sampleTime) * 3 + std::uint64_t (channel) * 1021u) % 8191u);
    return float (step) / 8192.0f - 0.5f + float (channel) * 0.0625f;
}

/** One client of the loopback device. Its IO thread is guarded for realtime safety from its
    second to its 34th cycle, which covers the stand-in's driver IO between the callbacks. */
struct Client : juce::AudioIODeviceCallback
{
    explicit Client (std::shared_ptr<DeviceBackend> deviceBackend)
        : backend (std::move (deviceBackend))
    {}

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        rate.store (device->getCurrentSampleRate());
        ++starts;
    }
    void audioDeviceStopped() override { ++stops; }

    /** The sample time of the block's first frame, from the host time the device hands over. */
    std::optional<std::int64_t> sampleTime (const juce::AudioIODeviceCallbackContext& context) const
    {
        return context.hostTimeNs != nullptr ? backend->sampleTimeAt (*context.hostTimeNs) : std::nullopt;
    }

    void guardCycle()
    {
        const auto cycle = ++cycles;
        if (cycle == 2)
            guard.emplace ("loopback client IO thread");
        if (cycle == 34 && guard.has_value())
        {
            const auto counts = guard->finish();
            realtimeViolations.store (counts.allocations + counts.frees + counts.locks);
            guard.reset();
            guardDone.store (true);
        }
    }

    std::shared_ptr<DeviceBackend> backend;
    std::atomic<double> rate { 0.0 };
    std::atomic<int> starts { 0 }, stops { 0 };
    std::atomic<std::uint64_t> cycles { 0 };
    std::optional<RealtimeGuard::Scope> guard;
    std::atomic<bool> guardDone { false };
    std::atomic<std::uint64_t> realtimeViolations { 0 };
};

/** Plays the ramp of each frame's sample time on every output channel. */
struct Player final : Client
{
    using Client::Client;

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
        int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        guardCycle();
        const auto t = sampleTime (context);
        for (int c = 0; c < numOutputs; ++c)
            for (int n = 0; n < numSamples; ++n)
                outputs[c][n] = t.has_value() ? rampSample (*t + n, c) : 0.0f;
    }
};

/** Checks that every frame it reads is either missing (all channels 0: nothing was played
    there in time, which a loaded machine may cause) or, bit for bit, the ramp of its own sample
    time; counts the blocks that came back whole. */
struct Recorder final : Client
{
    using Client::Client;

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const*, int,
        int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        guardCycle();
        const auto t = sampleTime (context);
        if (! t.has_value())
            return;
        int missing = 0;
        for (int n = 0; n < numSamples; ++n)
        {
            bool silent = true;
            for (int c = 0; c < numInputs; ++c)
                silent = silent && inputs[c][n] == 0.0f;
            if (silent)
            {
                ++missing;
                continue;
            }
            for (int c = 0; c < numInputs; ++c)
            {
                const float expected = rampSample (*t + n, c);
                wrongSamples += std::memcmp (&expected, &inputs[c][n], sizeof (float)) != 0 ? 1 : 0;
            }
        }
        if (missing == 0)
            ++matchedBlocks;
    }

    std::atomic<std::uint64_t> matchedBlocks { 0 }, wrongSamples { 0 };
};

template <typename Condition>
bool waitFor (Condition condition, std::chrono::seconds timeout = std::chrono::seconds (20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

juce::BigInteger allChannels()
{
    juce::BigInteger mask;
    mask.setRange (0, 8, true);
    return mask;
}
} // namespace

TEST_F (DriverFolderTest, AnotherClientsOutputComesBackAtItsSampleTimesAndBothFollowARateChange)
{
    const auto loopback = loadLoopback();
    ASSERT_NE (loopback, kAudioObjectUnknown);
    const auto backend = scripted::device (loopback)->backend;
    ASSERT_NE (backend, nullptr);

    auto type = createCoreAudioDeviceType();
    type->scanForDevices();
    std::unique_ptr<juce::AudioIODevice> playing (type->createDevice ("Zyk Quorvelin 8ch", {}));
    std::unique_ptr<juce::AudioIODevice> recording (type->createDevice ({}, "Zyk Quorvelin 8ch"));
    ASSERT_EQ (playing->open ({}, allChannels(), 48000.0, 512), juce::String());
    ASSERT_EQ (recording->open (allChannels(), {}, 48000.0, 512), juce::String());
    EXPECT_EQ (recording->getActiveInputChannels(), allChannels());
    EXPECT_EQ (playing->getActiveOutputChannels(), allChannels());

    Player player (backend);
    Recorder recorder (backend);
    playing->start (&player);
    recording->start (&recorder);

    ASSERT_TRUE (waitFor ([&] {
        return recorder.matchedBlocks.load() >= 40 && player.guardDone && recorder.guardDone;
    })) << recorder.matchedBlocks.load()
        << " blocks came back";
    EXPECT_EQ (recorder.wrongSamples.load(), 0u);
    EXPECT_EQ (player.realtimeViolations.load(), 0u) << "allocations, frees or locks on the playing IO thread";
    EXPECT_EQ (recorder.realtimeViolations.load(), 0u) << "allocations, frees or locks on the recording IO thread";
    EXPECT_EQ (recorder.rate.load(), 48000.0);

    // A third party moves the device to 96 kHz: listeners hear of it, both clients restart at
    // the new rate, and the audio comes back again.
    std::atomic<int> heard { 0 };
    const AudioObjectPropertyAddress rateAddress { kAudioDevicePropertyNominalSampleRate };
    auto listener = std::make_shared<const AudioObjectPropertyListenerFunction> (
        [&] (std::uint32_t, const AudioObjectPropertyAddress*) { ++heard; });
    ASSERT_EQ (AudioObjectAddPropertyListenerBlock (loopback, &rateAddress, nullptr, listener), noErr);
    const double rate = 96000.0;
    ASSERT_EQ (AudioObjectSetPropertyData (loopback, &rateAddress, 0, nullptr, sizeof (rate), &rate), noErr);
    scripted::waitForNotifications();
    EXPECT_EQ (heard.load(), 1);
    EXPECT_EQ (player.rate.load(), 96000.0);
    EXPECT_EQ (recorder.rate.load(), 96000.0);
    EXPECT_EQ (recording->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (player.stops.load(), 1);
    EXPECT_EQ (recorder.stops.load(), 1);

    const auto matchedBefore = recorder.matchedBlocks.load();
    EXPECT_TRUE (waitFor ([&] { return recorder.matchedBlocks.load() >= matchedBefore + 40; }));
    EXPECT_EQ (recorder.wrongSamples.load(), 0u);

    recording->stop();
    playing->stop();
    EXPECT_EQ (recorder.stops.load(), 2);
}

} // namespace audio_quorvelin::coreaudio
