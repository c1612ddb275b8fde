// The acquisition controller over the production backend, on the stand-in Core Audio
// hardware: real device IO threads, the stand-in's notification thread, the permission
// answer from a system thread and a host thread pulling the bridge.

#include "HostPullThread.h"
#include "InputTestDoubles.h"
#include "avfoundation/AudioCaptureAuthorization.h"
#include "coreaudio_hardware/CoreAudioDeviceType.h"
#include "input/FeasibilityAcquisition.h"
#include "input/ProductionFeasibilityAcquisitionBackend.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace audio_quorvelin
{
using namespace coreaudio;
using Phase = FeasibilityAcquisitionPhase;

namespace
{
struct AcquisitionEndToEndTest : ::testing::Test
{
    void SetUp() override
    {
        scripted::reset();
        avfoundation::scripted::reset();
        avfoundation::scripted::setAuthorizationStatus (avfoundation::AVAuthorizationStatusAuthorized);
        auto d = test::scriptedInterface ("uid-live", "Live Interface", 8);
        d.latencyFrames = 32;
        d.jitterMicroseconds = 200.0;
        for (int c = 0; c < 8; ++c)
            d.inputSignals.push_back (ScriptedChannelSignal::sine (220.0 * (c + 1), 0.5f));
        device = scripted::addDevice (d);
    }

    void TearDown() override
    {
        host.reset();
        controller.reset();
        scripted::reset();
        avfoundation::scripted::reset();
    }

    std::shared_ptr<FeasibilityAcquisitionController> makeController()
    {
        auto c = FeasibilityAcquisitionController::createProduction();
        EXPECT_TRUE (c->getAudioBridge()->prepareHost (48000.0, 512, 8));
        return c;
    }

    /** Runs the 20 Hz service the plug-in core would run, until `done` or the timeout. */
    static bool serviceUntil (FeasibilityAcquisitionController& c, const std::function<bool()>& done,
        std::chrono::milliseconds timeout = std::chrono::milliseconds (4000))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (! done())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            test::pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (50));
            c.poll();
        }
        return true;
    }

    AudioObjectID device = 0;
    std::shared_ptr<FeasibilityAcquisitionController> controller;
    std::unique_ptr<test::HostPullThread> host;
};

TEST_F (AcquisitionEndToEndTest, ConsentActivationAudioAndUnplugging)
{
    avfoundation::scripted::setAuthorizationStatus (avfoundation::AVAuthorizationStatusNotDetermined);
    avfoundation::scripted::setRequestAnswer (avfoundation::AVAuthorizationStatusAuthorized);
    avfoundation::scripted::holdAnswers (true);

    controller = makeController();
    host = std::make_unique<test::HostPullThread> (controller->getAudioBridge(), 48000.0, 512, 8);

    ASSERT_TRUE (controller->refreshDevices (""));
    auto s = controller->getSnapshot();
    ASSERT_EQ (s.inventory.size(), 1u);
    EXPECT_EQ (s.inventory[0].inputChannelCount, 8);
    EXPECT_TRUE (controller->selectDevice ("uid-live"));

    ASSERT_TRUE (controller->enable ("uid-live", {}));
    EXPECT_EQ (controller->getSnapshot().phase, Phase::requestingPermission);
    EXPECT_EQ (controller->getSnapshot().permissionState, AudioInputPermissionState::notDetermined);

    const auto consentAsked = std::chrono::steady_clock::now();
    avfoundation::scripted::releaseHeldAnswers();
    ASSERT_TRUE (serviceUntil (*controller, [&] { return controller->getSnapshot().phase == Phase::active; }));
    EXPECT_LT (std::chrono::steady_clock::now() - consentAsked, std::chrono::milliseconds (2000));
    s = controller->getSnapshot();
    EXPECT_EQ (s.permissionState, AudioInputPermissionState::granted);
    EXPECT_NE (avfoundation::scripted::lastAnswerThread(), std::this_thread::get_id());
    ASSERT_TRUE (s.activeFormat.has_value());
    EXPECT_EQ (s.activeFormat->inputLatencySamples, 32);
    EXPECT_TRUE (s.openFacts.deviceOpenSucceeded);
    EXPECT_EQ (s.openFacts.openDiagnostics,
        "Physical running before/after no/no; hog PID before/after -1/-1; JUCE "
        "private aggregate, non-exclusive request.");
    EXPECT_EQ (s.openFacts.callbackDiagnostics, "The JUCE buffer request and accepted callback size match.");

    // The scripted device's signal arrives through the bridge on the host thread.
    ASSERT_TRUE (serviceUntil (*controller, [&] { return host->blocksWithInput.load() > 20; }));
    EXPECT_GT (host->peak.load(), 0.3f);
    EXPECT_TRUE (serviceUntil (*controller, [&] {
        const auto meters = controller->getSnapshot().meters;
        return meters.size() == 8 && meters[7].peak > 0.3f;
    }));
    // 48 kHz on both sides, 128-frame device buffer: margin 96, lookahead 5, 0.75 x 128 = 96,
    // half a device block 64, plus the device's own 32 frames of input latency: 293 as
    // prepared. A machine that woke the device or the host late while the stream started has
    // taught the bridge a larger cushion (above the margin) or burst (above the prepared
    // block), reported with them frame for frame.
    const auto learned = controller->getAudioBridge()->getDiagnostics();
    const auto latency = controller->getAudioBridge()->getReportedLatencySamples();
    const auto learnedAfter = controller->getAudioBridge()->getDiagnostics();
    ASSERT_EQ (learned.cushionFrames, learnedAfter.cushionFrames);
    ASSERT_EQ (learned.hostBurstFrames, learnedAfter.hostBurstFrames);
    const auto learnedBeyondPrepared = (learned.cushionFrames - 96) + (learned.hostBurstFrames - learned.hostMaxBlock);
    EXPECT_EQ (latency, 96 + 5 + 96 + 64 + 32 + learnedBeyondPrepared)
        << "cushion " << learned.cushionFrames << ", burst " << learned.hostBurstFrames;

    // Unplugging: the bridge hears of the loss first, so what the host misses from then on
    // is counted as a transition, never as a steady underrun. (Before it, a steady underrun
    // can only come from a realtime thread this machine woke too late.)
    const auto beforeLoss = controller->getAudioBridge()->getDiagnostics();
    EXPECT_LE (beforeLoss.steadyUnderruns, scripted::runtime (device)->lateWakeups.load() + host->lateWakeups.load());
    scripted::setDeviceAlive (device, false);
    ASSERT_TRUE (serviceUntil (*controller, [&] { return controller->getSnapshot().phase == Phase::deviceLost; }));
    s = controller->getSnapshot();
    EXPECT_EQ (s.statusMessage.upToFirstOccurrenceOf (".", true, false),
        "The selected input device stopped or became unavailable.");
    EXPECT_FALSE (s.hasOwner);
    test::pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (100));
    host->stop();
    const auto bridge = controller->getAudioBridge()->getDiagnostics();
    EXPECT_GT (bridge.transitionUnderruns, beforeLoss.transitionUnderruns);
    EXPECT_EQ (bridge.steadyUnderruns, beforeLoss.steadyUnderruns);
    EXPECT_EQ (bridge.steadyOverruns, 0u);
    EXPECT_EQ (scripted::runningIoDevices (device), 0);
}

TEST_F (AcquisitionEndToEndTest, NoCallbacksBeforeTheDeadlineClosesTheActivation)
{
    scripted::suspendIoCallbacks (device, true);
    controller = makeController();
    ASSERT_TRUE (controller->refreshDevices ("uid-live"));
    const auto enabledAt = std::chrono::steady_clock::now();
    ASSERT_TRUE (controller->enable ("uid-live", {}));
    EXPECT_EQ (controller->getSnapshot().phase, Phase::awaitingCallbacks);
    ASSERT_TRUE (
        serviceUntil (*controller, [&] { return controller->getSnapshot().phase != Phase::awaitingCallbacks; }));
    EXPECT_GE (std::chrono::steady_clock::now() - enabledAt, std::chrono::milliseconds (2000));
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::error);
    EXPECT_EQ (s.stopReason, FeasibilityAcquisitionStopReason::enableOpenOrActivationFailure);
    EXPECT_EQ (scripted::runningIoDevices (device), 0);
}

TEST_F (AcquisitionEndToEndTest, CallbacksThatStopAdvancingAreAStall)
{
    controller = makeController();
    ASSERT_TRUE (controller->refreshDevices ("uid-live"));
    ASSERT_TRUE (controller->enable ("uid-live", {}));
    ASSERT_TRUE (serviceUntil (*controller, [&] { return controller->getSnapshot().phase == Phase::active; }));

    scripted::suspendIoCallbacks (device, true);
    ASSERT_TRUE (serviceUntil (*controller, [&] { return controller->getSnapshot().phase != Phase::active; }));
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::deviceLost);
    EXPECT_EQ (
        s.statusMessage, "Independent input callbacks stopped advancing. Acquisition closed without automatic reopen.");
}

TEST_F (AcquisitionEndToEndTest, SecondControllerWaitsForTheFirstToLetGo)
{
    controller = makeController();
    auto second = makeController();
    ASSERT_TRUE (controller->refreshDevices ("uid-live"));
    ASSERT_TRUE (second->refreshDevices ("uid-live"));
    ASSERT_TRUE (controller->enable ("uid-live", {}));

    EXPECT_FALSE (second->enable ("uid-live", {}));
    EXPECT_EQ (second->getSnapshot().phase, Phase::busy);
    EXPECT_EQ (second->getSnapshot().statusMessage,
        "This host process permits one active Zyk Quorvelin acquisition owner. Process " + juce::String (::getpid()) +
            " already has an active owner.");

    controller->disable();
    ASSERT_TRUE (second->enable ("uid-live", {}));
    EXPECT_TRUE (serviceUntil (*second, [&] { return second->getSnapshot().phase == Phase::active; }));
    second.reset(); // shuts down, giving the slot back
    EXPECT_FALSE (controller->getSnapshot().hasOwner);
}

TEST_F (AcquisitionEndToEndTest, BridgeThatRefusesTheStreamLeavesTheDeviceClosed)
{
    auto wide = test::scriptedInterface ("uid-wide", "Wide", 33);
    const auto wideDevice = scripted::addDevice (wide);
    controller = makeController();
    ASSERT_TRUE (controller->refreshDevices ("uid-wide"));
    EXPECT_FALSE (controller->enable ("uid-wide", {}));
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::error);
    EXPECT_EQ (s.statusMessage,
        "Input-device open/start failed. The bounded realtime bridge rejected the active device format.");
    EXPECT_FALSE (s.openFacts.deviceOpenSucceeded);
    EXPECT_EQ (s.openFacts.callbackDiagnostics, "The bounded realtime bridge rejected the active device format.");
    EXPECT_EQ (scripted::runningIoDevices (wideDevice), 0);
}

// A host block the running stream cannot prime under ends the stream: the controller
// closes the device with the bridge's reason instead of staying active and silent.
TEST_F (AcquisitionEndToEndTest, HostBlockTheStreamCannotHoldClosesTheDevice)
{
    auto fast = test::scriptedInterface ("uid-fast", "Fast", 8);
    fast.nominalSampleRate = 192000.0;
    fast.bufferFrameSize = 512;
    const auto fastDevice = scripted::addDevice (fast);
    controller = FeasibilityAcquisitionController::createProduction();
    auto bridge = controller->getAudioBridge();
    ASSERT_TRUE (bridge->prepareHost (44100.0, 512, 8));
    ASSERT_TRUE (controller->refreshDevices ("uid-fast"));
    ASSERT_TRUE (controller->enable ("uid-fast", {}));
    ASSERT_TRUE (serviceUntil (*controller, [&] { return controller->isActive(); }));
    ASSERT_TRUE (bridge->getDiagnostics().streamPrepared);

    ASSERT_TRUE (bridge->prepareHost (44100.0, 4096, 8));
    EXPECT_EQ (bridge->getDiagnostics().hostRefusedStreams, 1u);
    ASSERT_TRUE (serviceUntil (*controller, [&] { return controller->getSnapshot().phase == Phase::error; }));
    EXPECT_EQ (
        controller->getSnapshot().statusMessage, "The bounded realtime bridge rejected the active device format.");
    EXPECT_EQ (scripted::runningIoDevices (fastDevice), 0);
}

TEST (ProductionFeasibilityAcquisitionBackend, OpeningBeforeAnyEnumerationOpensNothing)
{
    scripted::reset();
    scripted::addDevice (test::scriptedInterface ("uid-live", "Live", 8));
    ProductionFeasibilityAcquisitionBackend backend;
    juce::BigInteger mask;
    mask.setRange (0, 8, true);
    const auto opened =
        backend.openInputDevice ({ "uid-live", "Live", 8, 48000.0, 128, { 128 }, { 48000.0 } }, mask, 48000.0, 128);
    EXPECT_EQ (opened.result.getErrorMessage(), "Refresh devices before enabling acquisition.");
    EXPECT_FALSE (opened.format.has_value());
    EXPECT_FALSE (backend.pollMetrics().deviceOpen);
    EXPECT_FALSE (backend.consumeDeviceListChangeRequest());
    scripted::reset();
}
} // namespace

} // namespace audio_quorvelin
