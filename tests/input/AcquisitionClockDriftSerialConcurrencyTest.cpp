// The device runs on its own clock, 44.1 kHz and 200 ppm fast against host time, while
// the host pulls 48 kHz blocks on its own thread. The signal must arrive without a gap
// and the bridge's drift estimate must find the offset.
//
// Both realtime threads run on a machine shared with other work, where even a
// fixed-priority thread is sometimes woken tens of milliseconds late, or held off the
// processor while it works (under a sanitizer a block's work takes far longer). The bridge
// cannot hide a stall longer than its headroom, so the test counts the blocks of both
// threads that woke or finished late and requires every steady underrun, and every gap, to be matched by one; on a
// machine that runs both threads on time that means none at all.
//
// Ten seconds rather than a longer soak: the drift estimate is refreshed every 2 s of
// host time and the adaptive clock settles within the first few seconds, so ten seconds
// cover several estimates on a settled clock while keeping the input suite quick; a
// steady underrun or overrun caused by an unsettled ratio would show within this span.

#include "HostPullThread.h"
#include "InputTestDoubles.h"
#include "avfoundation/AudioCaptureAuthorization.h"
#include "coreaudio_hardware/CoreAudioDeviceType.h"
#include "input/FeasibilityAcquisition.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace audio_quorvelin
{
using namespace coreaudio;

TEST (AcquisitionClockDrift, DeviceClock200PpmFastAt44100AgainstA48kHost)
{
    scripted::reset();
    avfoundation::scripted::reset();
    avfoundation::scripted::setAuthorizationStatus (avfoundation::AVAuthorizationStatusAuthorized);
    auto d = test::scriptedInterface ("uid-drift", "Drifting Interface", 8);
    d.nominalSampleRate = 44100.0;
    d.bufferFrameSize = 256;
    d.clockOffsetPpm = 200.0;
    d.jitterMicroseconds = 300.0;
    for (int c = 0; c < 8; ++c)
        d.inputSignals.push_back (ScriptedChannelSignal::sine (440.0, 0.5f));
    const auto device = scripted::addDevice (d);

    auto controller = FeasibilityAcquisitionController::createProduction();
    auto bridge = controller->getAudioBridge();
    ASSERT_TRUE (bridge->prepareHost (48000.0, 512, 8));
    auto host = std::make_unique<test::HostPullThread> (bridge, 48000.0, 512, 8);

    ASSERT_TRUE (controller->refreshDevices ("uid-drift"));
    ASSERT_TRUE (controller->setDevelopmentRequestedBufferSize (256));
    ASSERT_TRUE (controller->enable ("uid-drift", {}));

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < until)
    {
        test::pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (50));
        controller->poll();
    }
    const auto snapshot = controller->getSnapshot();
    host->stop();
    const auto diagnostics = bridge->getDiagnostics();

    const auto runtime = scripted::runtime (device);
    const auto stalls = runtime->lateWakeups.load() + host->lateWakeups.load();
    RecordProperty ("schedulingStalls", int (stalls));
    RecordProperty ("worstIoLatenessMicroseconds", int (runtime->maxWakeupLatenessMicroseconds.load()));
    RecordProperty ("worstHostLatenessMicroseconds", int (host->maxLatenessMicroseconds.load()));
    RecordProperty ("steadyUnderruns", int (diagnostics.steadyUnderruns));
    RecordProperty ("releasedBacklogs", int (diagnostics.releasedBacklogs));
    RecordProperty ("underrunBlocks", int (diagnostics.underrunBlocks));

    EXPECT_EQ (snapshot.phase, FeasibilityAcquisitionPhase::active) << snapshot.statusMessage;
    EXPECT_EQ (diagnostics.deviceSampleRate, 44100.0);
    EXPECT_LE (diagnostics.steadyUnderruns, stalls) << "a steady underrun without a scheduling stall";
    EXPECT_LE (host->silentBlocksAfterFirstInput.load(), stalls) << "a gap in the signal without a scheduling stall";
    EXPECT_EQ (diagnostics.steadyOverruns, 0u);
    EXPECT_EQ (diagnostics.overflowDroppedFrames, 0u);
    EXPECT_GT (host->blocksWithInput.load(), 800u);
    EXPECT_NEAR (diagnostics.driftPpm, 200.0, 25.0);
    EXPECT_GT (diagnostics.correctionPpm, 100.0) << "the clock leans the same way as the drift";
    EXPECT_EQ (snapshot.realtime.timestampDiscontinuityCount, 0u);

    controller.reset();
    EXPECT_EQ (scripted::runningIoDevices (device), 0);
    scripted::reset();
}

// The same run for a full 30 s of host time on the stand-in's virtual clock: both threads
// still run and hand blocks across the bridge concurrently, but every device block is
// delivered once host time has passed its end, whatever the machine's scheduling. The bridge
// reads that clock too, as it reads the one clock the device and the host share on a machine:
// on the wall clock, a machine that ran the two threads in bursts would look to it like a late
// device and a bursty host. Here no steady underrun, no overrun and no gap is tolerated at all.
TEST (AcquisitionClockDrift, ThirtySecondsOfHostTimeOnTheVirtualClock)
{
    scripted::reset();
    avfoundation::scripted::reset();
    avfoundation::scripted::setAuthorizationStatus (avfoundation::AVAuthorizationStatusAuthorized);
    auto clock = std::make_shared<ScriptedVirtualClock>();
    auto d = test::scriptedInterface ("uid-drift", "Drifting Interface", 8);
    d.nominalSampleRate = 44100.0;
    d.bufferFrameSize = 256;
    d.clockOffsetPpm = 200.0;
    d.virtualClock = clock;
    for (int c = 0; c < 8; ++c)
        d.inputSignals.push_back (ScriptedChannelSignal::sine (440.0, 0.5f));
    scripted::addDevice (d);

    FeasibilityAudioBridge::HostTimeSource hostTime;
    hostTime.context = clock.get();
    hostTime.now = [] (void* context) noexcept {
        return static_cast<const ScriptedVirtualClock*> (context)->hostTimeNanoseconds();
    };
    auto controller = FeasibilityAcquisitionController::createProduction (hostTime);
    auto bridge = controller->getAudioBridge();
    ASSERT_TRUE (bridge->prepareHost (48000.0, 512, 8));
    ASSERT_TRUE (controller->refreshDevices ("uid-drift"));
    ASSERT_TRUE (controller->setDevelopmentRequestedBufferSize (256));
    ASSERT_TRUE (controller->enable ("uid-drift", {}));

    const std::uint64_t hostBlocks = 30 * 48000 / 512;
    auto host = std::make_unique<test::HostPullThread> (bridge, 48000.0, 512, 8, clock, hostBlocks);
    bool becameActive = false;
    const auto timeout = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (! host->finished.load() && std::chrono::steady_clock::now() < timeout)
    {
        test::pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (20));
        controller->poll();
        becameActive = becameActive || controller->isActive();
    }
    host->stop();
    const auto snapshot = controller->getSnapshot();
    const auto diagnostics = bridge->getDiagnostics();

    ASSERT_EQ (host->blocks.load(), hostBlocks);
    EXPECT_TRUE (becameActive);
    EXPECT_EQ (snapshot.phase, FeasibilityAcquisitionPhase::active) << snapshot.statusMessage;
    EXPECT_EQ (diagnostics.steadyUnderruns, 0u);
    EXPECT_EQ (diagnostics.steadyOverruns, 0u);
    EXPECT_EQ (diagnostics.overflowDroppedFrames, 0u);
    EXPECT_EQ (diagnostics.backlogRecoveries, 0u);
    EXPECT_EQ (host->silentBlocksAfterFirstInput.load(), 0u) << "the signal arrives without a gap";
    // Priming takes a few blocks, and the read of the device's lateness a quarter second.
    const auto observationBlocks =
        static_cast<std::uint64_t> (std::ceil (FeasibilityAudioBridge::latenessObservationSeconds * 48000 / 512));
    EXPECT_GT (host->blocksWithInput.load(), hostBlocks - 20 - observationBlocks);
    EXPECT_NEAR (diagnostics.driftPpm, 200.0, 2.0);
    EXPECT_GT (diagnostics.correctionPpm, 100.0) << "the clock leans the same way as the drift";
    EXPECT_EQ (snapshot.realtime.timestampDiscontinuityCount, 0u);

    controller.reset();
    scripted::reset();
}
} // namespace audio_quorvelin
