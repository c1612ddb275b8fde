/*
 * Races a device unplug against stopMonitoring over 300 rounds. Each round adds a scripted device,
 * monitors it, flips it to not alive on a second thread while the main thread stops monitoring,
 * then drains notifications and removes the device. The listener must hear nothing after
 * stopMonitoring returns and at most one call per round.
 */
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "input/CoreAudioDeviceIdentity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace audio_quorvelin
{
using namespace coreaudio;

namespace
{
// Counts every unavailability call, and separately those that arrive once the test has set
// stopped.
struct StopWatchingListener final : CoreAudioDeviceLivenessListener
{
    void coreAudioDeviceBecameUnavailable (std::uint64_t, CoreAudioDeviceLivenessRole) override
    {
        // stopped is set only after stopMonitoring has returned, so any call counted here broke
        // the rule the test checks.
        if (stopped.load())
            ++callsAfterStop;
        ++calls;
    }
    std::atomic<bool> stopped { false };
    std::atomic<int> calls { 0 };
    std::atomic<int> callsAfterStop { 0 };
};
} // namespace

TEST (CoreAudioLivenessMonitorConcurrency, NoListenerCallOnceStopMonitoringHasReturned)
{
    scripted::reset();
    auto provider = makeCoreAudioDeviceIdentityProvider ([] (int) {});
    int fired = 0;
    for (int round = 0; round < 300; ++round)
    {
        ScriptedDevice d;
        d.uid = "dev";
        d.name = "Device";
        d.inputChannels = 2;
        const auto id = scripted::addDevice (d);

        StopWatchingListener listener;
        auto outcome = provider->monitorDeviceLiveness (
            "dev", std::uint64_t (round + 1), CoreAudioDeviceLivenessRole::input, listener);
        ASSERT_NE (outcome.monitor, nullptr);

        std::thread unplug ([id] { scripted::setDeviceAlive (id, false); });
        // Yielding on every third round shifts the interleaving, so the unplug sometimes lands
        // before the stop and sometimes after it.
        if (round % 3 == 0)
            std::this_thread::yield();
        outcome.monitor->stopMonitoring();
        listener.stopped.store (true);
        unplug.join();
        // Drains pending notifications first, so a late delivery is counted before the checks.
        scripted::waitForNotifications();

        EXPECT_EQ (listener.callsAfterStop.load(), 0);
        EXPECT_LE (listener.calls.load(), 1);
        fired += listener.calls.load();
        outcome.monitor.reset();
        scripted::removeDevice (id);
    }
    // Records how many rounds the unplug won, for information only; no value is required.
    RecordProperty ("roundsThatFired", fired);
    scripted::reset();
}
} // namespace audio_quorvelin
