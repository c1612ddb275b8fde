/*
 * Drives FeasibilityAcquisitionController through a scripted backend. The backend shares an
 * AcquisitionBackendScript with the test: that script decides what enumeration, open, metrics and
 * permission return, and it counts opens and closes. Tests move the controller with
 * refreshDevices, selectDevice, enable, poll, disable, suspend and shutdown, then read the
 * published snapshot: phase, stop reason, status text, ownership flags and change counter. enable
 * only works on a device that an earlier refresh listed. Only poll turns callback counts, metrics
 * flags and realtime stop requests into phase changes. Phase predicates, per-process ownership,
 * buffer and rate requests, and device eligibility are checked the same way.
 */
#include "ScriptedAcquisitionBackend.h"
#include "driver/ZykLoopbackDeviceUid.h"
#include "input/FeasibilityAcquisition.h"
#include "support/MessageLoop.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <unistd.h>

namespace audio_quorvelin
{
using Phase = FeasibilityAcquisitionPhase;
using StopReason = FeasibilityAcquisitionStopReason;

namespace
{
// The script is shared with the backend, so a test that edits it after construction changes what
// the controller sees on its next call.
struct FeasibilityAcquisitionControllerTest : ::testing::Test
{
    // deadlineMs is how long enable's device may go without callbacks before a poll closes it. The
    // 2000 ms default keeps ordinary tests well clear of it.
    std::shared_ptr<FeasibilityAcquisitionController> makeController (double deadlineMs = 2000.0)
    {
        return std::make_shared<FeasibilityAcquisitionController> (
            std::make_unique<test::ScriptedAcquisitionBackend> (script), deadlineMs);
    }

    /** Refreshes with two devices (8 and 4 channels) and selects the first. */
    void refreshWithDevices()
    {
        // Refreshing with "uid-8" as the selection lets later enable calls find that exact UID in
        // the inventory.
        script->enumeration.devices = { test::inventoryDevice ("uid-8", 8), test::inventoryDevice ("uid-4", 4) };
        ASSERT_TRUE (controller->refreshDevices ("uid-8"));
    }

    /** Enables the first device and polls it into the active phase. */
    void activate()
    {
        refreshWithDevices();
        // With the default selection all eight channels open: ActivationAndRepeatedEnable sees
        // eight meters.
        ASSERT_TRUE (controller->enable ("uid-8", {}));
        ASSERT_EQ (controller->getSnapshot().phase, Phase::awaitingCallbacks);
        // Any callback count above the one seen at enable is the progress poll needs to move from
        // awaitingCallbacks to active.
        script->metrics.realtime.callbackCount = 1;
        controller->poll();
        ASSERT_EQ (controller->getSnapshot().phase, Phase::active);
    }

    // The leading field is 0 for an explicit list. EnableBuildsTheExactChannelMaskOrRefuses shows
    // that a leading 1 with indices is refused.
    static FeasibilityPhysicalChannelSelection explicitChannels (std::vector<std::int32_t> indices)
    {
        return { 0, std::move (indices) };
    }

    // script is declared before controller, so it is already built when controller's initializer
    // calls makeController, which passes it in.
    std::shared_ptr<test::AcquisitionBackendScript> script = std::make_shared<test::AcquisitionBackendScript>();
    std::shared_ptr<FeasibilityAcquisitionController> controller = makeController();
};

TEST (FeasibilityAcquisitionPhases, WhichPhasesHoldTheDeviceAreInTransitionOrWereInterrupted)
{
    // phase, holds the device, transitional, interrupted
    const std::tuple<Phase, bool, bool, bool> cases[] = {
        { Phase::inactive, false, false, false },
        { Phase::devicesAvailable, false, false, false },
        { Phase::selectedDeviceUnavailable, false, false, false },
        { Phase::requestingPermission, true, true, false },
        { Phase::opening, true, true, false },
        { Phase::awaitingCallbacks, true, true, false },
        { Phase::active, true, false, false },
        { Phase::stopping, true, true, false },
        { Phase::suspended, false, false, true },
        { Phase::deviceLost, false, false, true },
        { Phase::busy, false, false, true },
        { Phase::error, false, false, true },
    };
    // The table shows that only suspended, deviceLost, busy and error are interrupted. The four
    // phases from requestingPermission through awaitingCallbacks, plus stopping, hold the device
    // and are transitional. active holds the device without being transitional.
    for (auto [phase, holds, transitional, interrupted] : cases)
    {
        EXPECT_EQ (holdsInputDevice (phase), holds) << toString (phase);
        EXPECT_EQ (isTransitional (phase), transitional) << toString (phase);
        EXPECT_EQ (isInterrupted (phase), interrupted) << toString (phase);
    }
}

TEST_F (FeasibilityAcquisitionControllerTest, StartsInactiveAndAnnouncesStreamsToItsBridge)
{
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::inactive);
    EXPECT_EQ (s.statusMessage, "Inactive. Refresh devices to begin explicit acquisition.");
    EXPECT_EQ (s.processId, std::int64_t (::getpid()));
    // The controller hands its audio bridge to the backend as its lifecycle, which the script
    // records, so both sides refer to one object.
    EXPECT_EQ (script->lifecycle, controller->getAudioBridge().get());
    EXPECT_EQ (toString (Phase::deviceLost), "device lost");
    // The table above names twelve phases, and a cast to 12 gives none of them, so toString falls
    // back to "unknown".
    EXPECT_EQ (toString (static_cast<Phase> (12)), "unknown");
}

// Every case runs on the same controller, so refresh must be accepted from error as well as from
// devicesAvailable.
TEST_F (FeasibilityAcquisitionControllerTest, RefreshOutcomes)
{
    std::vector<FeasibilityInputDevice> tooMany;
    // 257 devices is one past the largest inventory the controller accepts, since this list is
    // rejected as out of bounds.
    for (int i = 0; i < 257; ++i)
        tooMany.push_back (test::inventoryDevice ("uid-" + juce::String (i), 2));
    auto unnamed = test::inventoryDevice ("uid-x", 2);
    unnamed.name = {};
    // A channel count of -1 is invalid metadata and gets the same out-of-bounds text as a
    // duplicate or unnamed device.
    auto negative = test::inventoryDevice ("uid-x", -1);
    const auto ok = juce::Result::ok();
    const juce::String outOfBounds (
        "Device inventory exceeds the bounded Zyk Quorvelin limits or contains invalid identity/channel metadata.");

    struct Case
    {
        const char* what;
        juce::Result result;
        std::vector<FeasibilityInputDevice> devices;
        juce::String selected;
        bool expectedReturn;
        Phase phase;
        StopReason reason;
        juce::String status;
        size_t inventory;
    };
    const Case cases[] = {
        { "failure", juce::Result::fail ("No hardware."), {}, "uid-a", false, Phase::error,
            StopReason::deviceRefreshFailed, "Device refresh failed. No hardware.", 0 },
        { "257 devices", ok, tooMany, "", false, Phase::error, StopReason::deviceInventoryOutOfBounds, outOfBounds, 0 },
        { "duplicate", ok, { test::inventoryDevice ("uid-a", 2), test::inventoryDevice ("uid-a", 8) }, "", false,
            Phase::error, StopReason::deviceInventoryOutOfBounds, outOfBounds, 0 },
        { "unnamed", ok, { unnamed }, "", false, Phase::error, StopReason::deviceInventoryOutOfBounds, outOfBounds, 0 },
        { "negative channels", ok, { negative }, "", false, Phase::error, StopReason::deviceInventoryOutOfBounds,
            outOfBounds, 0 },
        { "found", ok, { test::inventoryDevice ("uid-a", 8) }, "uid-a", true, Phase::devicesAvailable, StopReason::none,
            "Selected device is available. Enable remains explicit.", 1 },
        { "absent", ok, { test::inventoryDevice ("uid-a", 8) }, "uid-b", true, Phase::selectedDeviceUnavailable,
            StopReason::none, "The selected exact device UID is unavailable; no substitute was selected.", 1 },
        { "nothing listed", ok, {}, "", true, Phase::devicesAvailable, StopReason::none,
            "No Core Audio input devices are available.", 0 },
        { "nothing selected", ok, { test::inventoryDevice ("uid-a", 8) }, "", true, Phase::devicesAvailable,
            StopReason::none, "Select an exact device UID, then enable acquisition.", 1 },
    };
    for (const auto& c : cases)
    {
        // Replacing the whole enumeration result lets one case fail outright while the next lists
        // devices.
        script->enumeration = { c.result, c.devices };
        const auto before = controller->getSnapshot().changeCounter;
        // A rejected inventory leaves the snapshot's inventory empty, yet the selected UID is
        // still stored as passed. Success and failure alike publish exactly once, so the counter
        // rises by one.
        EXPECT_EQ (controller->refreshDevices (c.selected), c.expectedReturn) << c.what;
        const auto s = controller->getSnapshot();
        EXPECT_EQ (s.phase, c.phase) << c.what;
        EXPECT_EQ (s.stopReason, c.reason) << c.what;
        EXPECT_EQ (s.statusMessage, c.status) << c.what;
        EXPECT_EQ (s.inventory.size(), c.inventory) << c.what;
        EXPECT_EQ (s.selectedUid, c.selected) << c.what;
        EXPECT_EQ (s.changeCounter, before + 1) << c.what;
    }
}

// An unknown UID is refused without falling back to the other listed device. An empty UID is
// accepted and means nothing is selected.
TEST_F (FeasibilityAcquisitionControllerTest, SelectNeverSubstitutes)
{
    refreshWithDevices();
    EXPECT_FALSE (controller->selectDevice ("uid-9"));
    EXPECT_EQ (controller->getSnapshot().phase, Phase::selectedDeviceUnavailable);
    EXPECT_EQ (controller->getSnapshot().statusMessage,
        "The exact selected device UID is unresolved; no fallback device was chosen.");
    EXPECT_TRUE (controller->selectDevice (""));
    EXPECT_EQ (controller->getSnapshot().statusMessage, "No device is selected; enable remains unavailable.");
    EXPECT_TRUE (controller->selectDevice ("uid-4"));
    EXPECT_EQ (controller->getSnapshot().selectedUid, "uid-4");
}

// Refresh with no selection, then pass the UID straight to enable: enable resolves it against the
// refreshed inventory itself.
TEST_F (FeasibilityAcquisitionControllerTest, EnableBuildsTheExactChannelMaskOrRefuses)
{
    script->enumeration.devices = { test::inventoryDevice ("uid-4", 4), test::inventoryDevice ("uid-0", 0) };
    ASSERT_TRUE (controller->refreshDevices (""));
    const juce::String intentText (
        "Enable rejected because the exact physical-channel intent is not available on the selected device.");

    struct Case
    {
        const char* what;
        juce::String uid;
        FeasibilityPhysicalChannelSelection selection;
        Phase phase;
        juce::String status;
    };
    // Empty and unknown UIDs both leave the phase at selectedDeviceUnavailable. A zero-channel
    // device ends in error. Explicit lists are refused when descending, when they reach index 4 on
    // a 4-channel device, when empty, or when they carry a leading 1.
    const Case cases[] = {
        { "absent uid", "uid-9", {}, Phase::selectedDeviceUnavailable,
            "Enable rejected because the exact selected device UID is not present in the explicit refresh inventory." },
        { "empty uid", "", {}, Phase::selectedDeviceUnavailable,
            "Enable rejected because the exact selected device UID is not present in the explicit refresh inventory." },
        { "no channels", "uid-0", {}, Phase::error,
            "Enable rejected because the selected device has no usable input channels." },
        { "descending", "uid-4", explicitChannels ({ 2, 1 }), Phase::selectedDeviceUnavailable, intentText },
        { "beyond the device", "uid-4", explicitChannels ({ 0, 4 }), Phase::selectedDeviceUnavailable, intentText },
        { "empty explicit list", "uid-4", explicitChannels ({}), Phase::selectedDeviceUnavailable, intentText },
        { "all with indices", "uid-4", { 1, { 0 } }, Phase::selectedDeviceUnavailable, intentText },
    };
    for (const auto& c : cases)
    {
        // Rejected enables run back to back on one controller, so none of them may leave it in a
        // phase that blocks the next.
        EXPECT_FALSE (controller->enable (c.uid, c.selection)) << c.what;
        const auto s = controller->getSnapshot();
        EXPECT_EQ (s.phase, c.phase) << c.what;
        EXPECT_EQ (s.statusMessage, c.status) << c.what;
        EXPECT_FALSE (s.hasOwner) << c.what;
    }
    // No rejection reaches the backend's open.
    EXPECT_EQ (script->opens, 0);

    // The explicit list { 0, 2 } becomes a mask with exactly bits 0 and 2 set.
    ASSERT_TRUE (controller->enable ("uid-4", explicitChannels ({ 0, 2 })));
    juce::BigInteger expected;
    expected.setBit (0);
    expected.setBit (2);
    EXPECT_EQ (controller->getSnapshot().requestedChannels, expected);
}

TEST_F (FeasibilityAcquisitionControllerTest, ActivationAndRepeatedEnable)
{
    refreshWithDevices();
    ASSERT_TRUE (controller->enable ("uid-8", {}));
    auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::awaitingCallbacks);
    EXPECT_EQ (s.statusMessage, "Input stream started; waiting for callback activity.");
    EXPECT_TRUE (s.activationPending);
    EXPECT_TRUE (s.isOwner);
    EXPECT_EQ (s.meters.size(), 8u);
    EXPECT_EQ (s.openFacts.deviceOpenSucceeded, true);

    // With zero callbacks and the 2000 ms deadline still far off, poll leaves the phase unchanged.
    controller->poll();
    EXPECT_EQ (controller->getSnapshot().phase, Phase::awaitingCallbacks) << "no callbacks yet, deadline not reached";
    script->metrics.realtime.callbackCount = 5;
    controller->poll();
    s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::active);
    EXPECT_FALSE (s.activationPending);
    EXPECT_EQ (s.statusMessage, "Independent input acquisition and the bounded realtime bridge are active.");
    EXPECT_TRUE (controller->isActive());

    const auto counter = s.changeCounter;
    // A second enable with the same default selection while activated returns true and publishes
    // nothing, so the counter is unchanged.
    EXPECT_TRUE (controller->enable ("uid-8", {}));
    EXPECT_EQ (controller->getSnapshot().changeCounter, counter);
    // A different selection during the same activation is refused rather than reopening the
    // device.
    EXPECT_FALSE (controller->enable ("uid-8", explicitChannels ({ 0 })));
    EXPECT_EQ (controller->getSnapshot().statusMessage, "An acquisition activation is already in progress.");
    EXPECT_FALSE (controller->refreshDevices ("uid-8"));
    EXPECT_EQ (controller->getSnapshot().statusMessage, "Disable acquisition before refreshing devices.");

    // disable closes the device once and drops the format and ownership, but keeps the selected
    // UID for the next enable.
    controller->disable();
    s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::inactive);
    EXPECT_EQ (s.statusMessage, "Acquisition disabled; device selection intent is preserved.");
    EXPECT_EQ (s.selectedUid, "uid-8");
    EXPECT_FALSE (s.activeFormat.has_value());
    EXPECT_FALSE (s.hasOwner);
    EXPECT_EQ (script->closes, 1);
}

// Each case swaps the backend's open function and runs refresh and enable again on the same
// controller. This works because refresh is accepted from error.
TEST_F (FeasibilityAcquisitionControllerTest, OpenFailuresCloseWithTheirText)
{
    struct Case
    {
        const char* what;
        std::function<FeasibilityOpenResult (const FeasibilityInputDevice&, const juce::BigInteger&)> open;
        juce::String status;
    };
    const Case cases[] = {
        { "refused",
            [] (auto&, auto&) {
                FeasibilityOpenResult r;
                r.result = juce::Result::fail ("The input device could not be opened. Busy.");
                return r;
            },
            "Input-device open/start failed. The input device could not be opened. Busy." },
        { "no meters",
            [] (const FeasibilityInputDevice& d, const juce::BigInteger& c) {
                FeasibilityOpenResult r;
                // The format echoes the requested mask but no meters are created. The status is
                // the open-failure prefix with nothing after it.
                r.format = ActiveInputFormat { 48000.0, 128, 0, d.inputChannelCount, c };
                return r;
            },
            "Input-device open/start failed. " },
        { "other layout",
            [] (const FeasibilityInputDevice& d, const juce::BigInteger&) {
                FeasibilityOpenResult r;
                // The device reports a layout of channel 0 only. Against the eight channels the
                // default selection asks for, that is a mismatch, which closes with its own text.
                r.format = ActiveInputFormat { 48000.0, 128, 0, d.inputChannelCount, juce::BigInteger (1) };
                r.meters = std::make_shared<LevelMeterState> (d.inputChannelCount, juce::BigInteger (1));
                return r;
            },
            "The active input layout did not match the exact requested physical-channel intent." },
    };
    for (const auto& c : cases)
    {
        script->open = c.open;
        refreshWithDevices();
        EXPECT_FALSE (controller->enable ("uid-8", {})) << c.what;
        const auto s = controller->getSnapshot();
        EXPECT_EQ (s.phase, Phase::error) << c.what;
        EXPECT_EQ (s.stopReason, StopReason::enableOpenOrActivationFailure) << c.what;
        EXPECT_EQ (s.statusMessage, c.status) << c.what;
        EXPECT_FALSE (s.hasOwner) << c.what;
    }
}

TEST_F (FeasibilityAcquisitionControllerTest, ActivationDeadlineClosesWithoutCallbacks)
{
    // Long enough that a loaded machine cannot pass the deadline between enabling and the
    // first poll, which must still be waiting.
    controller = makeController (300.0);
    refreshWithDevices();
    ASSERT_TRUE (controller->enable ("uid-8", {}));
    const auto closesBefore = script->closes;
    controller->poll();
    EXPECT_EQ (controller->getSnapshot().phase, Phase::awaitingCallbacks);
    // Sleeping 30 ms past the 300 ms deadline means the next poll must close the device, exactly
    // once.
    std::this_thread::sleep_for (std::chrono::milliseconds (330));
    controller->poll();
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::error);
    EXPECT_EQ (s.stopReason, StopReason::enableOpenOrActivationFailure);
    EXPECT_EQ (s.statusMessage,
        "The input device started but published no callback activity before the bounded activation deadline.");
    EXPECT_EQ (script->closes, closesBefore + 1);
}

TEST_F (FeasibilityAcquisitionControllerTest, TwentiethUnchangedPollIsAStall)
{
    activate(); // the activating poll counts as the first unchanged one
    // After the activating poll, 18 more unchanged polls make 19 unchanged, one short of a stall.
    for (int i = 0; i < 18; ++i)
        controller->poll();
    EXPECT_EQ (controller->getSnapshot().phase, Phase::active);
    script->metrics.realtime.callbackCount = 2; // any progress resets the count
    controller->poll();
    // The poll that saw progress reset the run. These 19 unchanged polls leave it active, and the
    // next one, the twentieth, ends it as deviceLost.
    for (int i = 0; i < 19; ++i)
        controller->poll();
    EXPECT_EQ (controller->getSnapshot().phase, Phase::active);
    controller->poll();
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::deviceLost);
    EXPECT_EQ (
        s.statusMessage, "Independent input callbacks stopped advancing. Acquisition closed without automatic reopen.");
}

// A device moved to another rate while it runs (a settings panel, another application)
// restarts its callbacks at the new format: input follows it at the rate the device now
// lists, even against an explicit request, within the same activation. Any other stop, even
// of a device that still reports itself open and running, is lost with the backend's message.
TEST_F (FeasibilityAcquisitionControllerTest, ADeviceThatRestartsItselfIsOpenedAgainAtItsNewRate)
{
    struct Case
    {
        const char* name;
        bool formatChanged, streamStopped, playing, error;
        bool stillListed;
        Phase phase;
        const char* status; // nullptr: not checked
    };
    const auto lost = "The selected input device stopped or became unavailable. Gone.";
    const Case cases[] = {
        { "new format announced", true, false, true, false, true, Phase::awaitingCallbacks, nullptr },
        { "new format after a stop", true, true, true, false, true, Phase::awaitingCallbacks, nullptr },
        { "stopped, still open and running", false, true, true, false, true, Phase::deviceLost, lost },
        { "stopped for good", false, true, false, false, true, Phase::deviceLost, lost },
        { "new format with an error", true, true, true, true, true, Phase::deviceLost, lost },
        { "gone from the list when opened again", true, false, true, false, false, Phase::selectedDeviceUnavailable,
            nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh script and controller per case make opens, closes and lastOpenRate start over.
        script = std::make_shared<test::AcquisitionBackendScript>();
        controller = makeController();
        refreshWithDevices();
        // The explicit 48000 Hz request is set before activation, so the reopen test can show it
        // being overridden by the device's listed rate.
        ASSERT_TRUE (controller->setRequestedSampleRate (48000.0));
        activate();
        ASSERT_EQ (script->lastOpenRate, 48000.0);

        // The device is relisted with a current rate of 96000 Hz. A reopen must read that value
        // from this fresh enumeration.
        auto moved = test::inventoryDevice ("uid-8", 8);
        moved.currentSampleRate = 96000.0;
        moved.sampleRates = { 48000.0, 96000.0 };
        script->enumeration.devices = { moved };
        if (! c.stillListed)
            script->enumeration.devices = { test::inventoryDevice ("uid-4", 4) };
        script->metrics.formatChanged = c.formatChanged;
        script->metrics.streamStopped = c.streamStopped;
        script->metrics.devicePlaying = c.playing;
        script->metrics.deviceError = c.error;
        script->metrics.message = "Gone.";
        const auto opensBefore = script->opens, closesBefore = script->closes;
        controller->poll();

        const auto s = controller->getSnapshot();
        EXPECT_EQ (s.phase, c.phase) << s.statusMessage;
        if (c.status != nullptr)
        {
            EXPECT_EQ (s.statusMessage, c.status);
        }
        // Every outcome closes the old stream at least once. Only a format change with no error,
        // on a device still listed, opens it again, at 96000 Hz.
        EXPECT_GE (script->closes, closesBefore + 1);
        if (c.phase == Phase::awaitingCallbacks)
        {
            EXPECT_EQ (script->opens, opensBefore + 1);
            EXPECT_EQ (script->lastOpenRate, 96000.0) << "the device's own rate, not the old request";
            // The stored request is left alone, so the override applies only within this
            // activation.
            EXPECT_EQ (controller->getRequestedSampleRate(), 48000.0) << "the next explicit enable still asks for it";
            EXPECT_EQ (s.selectedUid, "uid-8");
            EXPECT_TRUE (s.activeFormat.has_value());
        }
        else
        {
            EXPECT_FALSE (s.activeFormat.has_value());
        }
        // shutdown releases ownership, as OneOwnerPerProcess shows, before the next case's
        // controller tries to become the process's single owner.
        controller->shutdown();
    }
}

TEST_F (FeasibilityAcquisitionControllerTest, StoppedStreamAndListChangesSeenByPoll)
{
    activate();
    // A list change alone, while the selected stream stays open and playing, changes only the
    // status text; the phase stays active.
    script->deviceListChanged = true;
    controller->poll();
    EXPECT_EQ (controller->getSnapshot().statusMessage,
        "Core Audio reported a device-list change, but the exact selected stream remains open and playing.");
    EXPECT_EQ (controller->getSnapshot().phase, Phase::active);

    // deviceError set while active ends in deviceLost with the backend's message appended, and the
    // meters are dropped.
    script->metrics.deviceError = true;
    script->metrics.message = "Device gone.";
    controller->poll();
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::deviceLost);
    EXPECT_EQ (s.statusMessage, "The selected input device stopped or became unavailable. Device gone.");
    EXPECT_TRUE (s.meters.empty());
}

TEST_F (FeasibilityAcquisitionControllerTest, RealtimeStopIsServedByThePollAndPublishedAsTheFinalState)
{
    activate();
    // The macro checks that requestStopFromRealtime stays realtime-safe. It only records the
    // request; the poll serves it.
    ZQ_EXPECT_REALTIME_SAFE (controller->requestStopFromRealtime (FeasibilityRealtimeStopRequest::pluginBypass));
    // This second request arrives before any poll. The snapshot below shows the first reason,
    // pluginBypass, is the one kept.
    controller->requestStopFromRealtime (FeasibilityRealtimeStopRequest::hostProcessingCallbacksStopped);

    const auto before = controller->getSnapshot().changeCounter;
    controller->poll();
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::suspended);
    EXPECT_EQ (s.stopReason, StopReason::pluginBypass) << "the first request wins";
    EXPECT_EQ (s.statusMessage, "Plug-in bypass stopped acquisition. Re-enabling is explicit.");
    // Suspending publishes "stopping" and "suspended"; the bypass reason that replaces the
    // suspension's own text is a third publication, so a reader watching the counter sees it.
    EXPECT_EQ (s.changeCounter, before + 3);
    EXPECT_EQ (script->closes, 1);

    activate();
    controller->requestStopFromRealtime (FeasibilityRealtimeStopRequest::hostProcessingCallbacksStopped);
    const auto running = controller->getSnapshot().changeCounter;
    controller->poll();
    EXPECT_EQ (controller->getSnapshot().stopReason, StopReason::hostProcessingCallbacksStopped);
    EXPECT_EQ (controller->getSnapshot().statusMessage,
        "Host processing callbacks stopped. Acquisition closed; re-enabling is explicit.");
    // A host-processing stop also takes three publications and one close, bringing the total to
    // two.
    EXPECT_EQ (controller->getSnapshot().changeCounter, running + 3);
    EXPECT_EQ (script->closes, 2);
}

// A bypass turned on and off while input holds no device leaves a stop request behind: the poll
// drops it (nothing to stop, no stop to tell), and a start drops one no poll has served yet, so
// that it does not end the input it starts.
TEST_F (FeasibilityAcquisitionControllerTest, ARealtimeStopWithNothingToStopIsDroppedAndAStartDropsOneNotYetServed)
{
    // A new controller is built per phase, but the fixture's script is shared across iterations,
    // so closes is read relative to a saved value.
    for (const auto phaseWithoutDevice : { Phase::inactive, Phase::suspended })
    {
        SCOPED_TRACE (toString (phaseWithoutDevice).toStdString());
        controller = makeController();
        if (phaseWithoutDevice == Phase::suspended)
        {
            activate();
            controller->suspend();
        }
        const auto before = controller->getSnapshot();
        ASSERT_EQ (before.phase, phaseWithoutDevice);
        controller->requestStopFromRealtime (FeasibilityRealtimeStopRequest::pluginBypass);
        // With no device held, the poll drops the request: the snapshot and its counter are
        // exactly as before.
        controller->poll();
        const auto after = controller->getSnapshot();
        EXPECT_EQ (after.phase, before.phase);
        EXPECT_EQ (after.stopReason, before.stopReason);
        EXPECT_EQ (after.statusMessage, before.statusMessage);
        EXPECT_EQ (after.changeCounter, before.changeCounter) << "nothing is published";

        const auto closes = script->closes;
        // A request left pending before the start is dropped by the start. The poll after
        // activation keeps the device, and nothing is closed.
        controller->requestStopFromRealtime (FeasibilityRealtimeStopRequest::pluginBypass);
        activate();
        controller->poll();
        EXPECT_EQ (controller->getSnapshot().phase, Phase::active) << "the start holds";
        EXPECT_EQ (script->closes, closes);
        controller->shutdown();
    }
}

TEST_F (FeasibilityAcquisitionControllerTest, PermissionAnswerMovesToTheMessageThreadAndIsIgnoredOnceStale)
{
    // notDetermined makes enable return true but wait in requestingPermission. The completion is
    // stored in the script until the test calls it.
    script->permission = AudioInputPermissionState::notDetermined;
    refreshWithDevices();
    ASSERT_TRUE (controller->enable ("uid-8", {}));
    EXPECT_EQ (controller->getSnapshot().phase, Phase::requestingPermission);
    EXPECT_EQ (controller->getSnapshot().statusMessage, "Waiting for the explicitly requested audio-input consent.");

    // Calling the completion on another thread only queues the answer. The phase changes once the
    // message loop is pumped.
    std::thread system (
        [completion = script->pendingPermissionCompletion] { completion (AudioInputPermissionState::granted); });
    system.join();
    EXPECT_EQ (controller->getSnapshot().phase, Phase::requestingPermission) << "not acted on off the message thread";
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return controller->getSnapshot().phase == Phase::awaitingCallbacks; }));
    EXPECT_EQ (controller->getSnapshot().permissionState, AudioInputPermissionState::granted);

    // An answer that arrives after disable does not open anything.
    controller->disable();
    ASSERT_TRUE (controller->enable ("uid-8", {}));
    auto late = script->pendingPermissionCompletion;
    controller->disable();
    // This answer belongs to an activation that disable already ended. The controller stays
    // inactive, and only the first, granted activation ever opened the device.
    late (AudioInputPermissionState::granted);
    EXPECT_EQ (controller->getSnapshot().phase, Phase::inactive);
    EXPECT_EQ (script->opens, 1);

    // A refusal closes; so does a state that is neither granted nor undecided.
    ASSERT_TRUE (controller->enable ("uid-8", {}));
    // Called on the test's own thread, a denial takes effect without pumping messages.
    script->pendingPermissionCompletion (AudioInputPermissionState::denied);
    EXPECT_EQ (controller->getSnapshot().statusMessage,
        "Audio-input consent did not become granted; acquisition remains inactive.");
    script->permission = AudioInputPermissionState::restricted;
    // restricted is refused at enable itself, without asking, and leaves the controller in error.
    EXPECT_FALSE (controller->enable ("uid-8", {}));
    EXPECT_EQ (
        controller->getSnapshot().statusMessage, "Audio-input permission is restricted; acquisition remains inactive.");
    EXPECT_EQ (controller->getSnapshot().phase, Phase::error);

    // An answer for a controller that is gone is dropped.
    script->permission = AudioInputPermissionState::notDetermined;
    ASSERT_TRUE (controller->enable ("uid-8", {}));
    late = script->pendingPermissionCompletion;
    controller.reset();
    // The controller is already destroyed. No state is checked afterwards; the call only has to
    // return.
    late (AudioInputPermissionState::granted);
}

TEST_F (FeasibilityAcquisitionControllerTest, OneOwnerPerProcess)
{
    activate();
    auto secondScript = std::make_shared<test::AcquisitionBackendScript>();
    secondScript->enumeration.devices = { test::inventoryDevice ("uid-8", 8) };
    auto second = std::make_shared<FeasibilityAcquisitionController> (
        std::make_unique<test::ScriptedAcquisitionBackend> (secondScript), 2000.0);
    ASSERT_TRUE (second->refreshDevices ("uid-8"));

    const auto generation = controller->getSnapshot().ownershipGeneration;
    // Ownership is per process: a second controller with its own script and backend refuses to
    // enable while the first holds the device. Its snapshot reports the owner, names this process
    // and shows it does not own.
    EXPECT_FALSE (second->enable ("uid-8", {}));
    auto s = second->getSnapshot();
    EXPECT_EQ (s.phase, Phase::busy);
    EXPECT_EQ (s.statusMessage,
        "This host process permits one active Zyk Quorvelin acquisition owner. Process " + juce::String (::getpid()) +
            " already has an active owner.");
    EXPECT_TRUE (s.hasOwner);
    EXPECT_FALSE (s.isOwner);

    controller->disable();
    EXPECT_TRUE (second->enable ("uid-8", {}));
    s = second->getSnapshot();
    EXPECT_TRUE (s.isOwner);
    // By the second controller's claim, the ownership generation has moved two past the value read
    // while the first controller owned.
    EXPECT_EQ (s.ownershipGeneration, generation + 2);

    second->shutdown();
    EXPECT_FALSE (second->getSnapshot().hasOwner);
    EXPECT_EQ (second->getSnapshot().statusMessage, "Acquisition owner shut down.");
    // After shutdown both refresh and enable are refused; the controller cannot be used again.
    EXPECT_FALSE (second->refreshDevices ("uid-8"));
    EXPECT_FALSE (second->enable ("uid-8", {}));
}

TEST_F (FeasibilityAcquisitionControllerTest, BufferAndRateRequests)
{
    refreshWithDevices(); // uid-8 lists 64, 128, 256 frames and 44100, 48000 Hz
    struct BufferCase
    {
        int size;
        bool ok;
        juce::String status;
    };
    const BufferCase buffers[] = {
        { 100, false, "The requested physical buffer size is outside the Zyk Quorvelin product set." },
        { 512, false, "The selected device does not advertise the requested physical buffer size." },
        { 64, true, "Physical-buffer request set to 64 frames for the next explicit Enable." },
    };
    for (const auto& c : buffers)
    {
        EXPECT_EQ (controller->setDevelopmentRequestedBufferSize (c.size), c.ok) << c.size;
        EXPECT_EQ (controller->getSnapshot().statusMessage, c.status) << c.size;
    }
    EXPECT_EQ (controller->getDevelopmentRequestedBufferSize(), 64);
    // Restoring 100, a size outside the set, yields 128 rather than keeping the earlier 64.
    controller->restoreDevelopmentRequestedBufferSize (100);
    EXPECT_EQ (controller->getDevelopmentRequestedBufferSize(), 128);

    struct RateCase
    {
        double rate;
        bool ok;
        juce::String status;
        double stored;
    };
    const RateCase rates[] = {
        { 50000.0, false, "The requested physical sample rate is outside the Zyk Quorvelin product set.", 0.0 },
        { 96000.0, false, "The selected device does not advertise the requested physical sample rate.", 0.0 },
        { 48000.3, true, "Physical sample-rate request set to 48000 Hz for the next explicit Enable.", 48000.3 },
        { 0.0, true, "Physical sample-rate request set to Device Default for the next explicit Enable.", 0.0 },
    };
    for (const auto& c : rates)
    {
        EXPECT_EQ (controller->setRequestedSampleRate (c.rate), c.ok) << c.rate;
        EXPECT_EQ (controller->getSnapshot().statusMessage, c.status) << c.rate;
        EXPECT_EQ (controller->getRequestedSampleRate(), c.stored) << c.rate;
    }
    // Restoring a rate outside the product set yields 0, the device default.
    controller->restoreRequestedSampleRate (50000.0);
    EXPECT_EQ (controller->getRequestedSampleRate(), 0.0);
    // Restoring 88200 keeps it, although uid-8 advertises only 44100 and 48000. Restore checks
    // only the product set, not the device.
    controller->restoreRequestedSampleRate (88200.0);
    EXPECT_EQ (controller->getRequestedSampleRate(), 88200.0);

    activate();
    // Both requests are refused while a device is held, and each refusal has its own status text.
    EXPECT_FALSE (controller->setDevelopmentRequestedBufferSize (128));
    EXPECT_EQ (
        controller->getSnapshot().statusMessage, "Disable acquisition before changing the physical-buffer request.");
    EXPECT_FALSE (controller->setRequestedSampleRate (48000.0));
    EXPECT_EQ (
        controller->getSnapshot().statusMessage, "Disable acquisition before changing the physical sample rate.");
}

TEST_F (FeasibilityAcquisitionControllerTest, SuspendAlwaysEndsSuspended)
{
    activate();
    controller->suspend();
    const auto s = controller->getSnapshot();
    EXPECT_EQ (s.phase, Phase::suspended);
    EXPECT_EQ (s.stopReason, StopReason::hostSuspension);
    EXPECT_EQ (s.statusMessage, "Host suspension stopped acquisition. Re-enabling is explicit.");
    EXPECT_FALSE (s.hasOwner);
    // A second suspend with no device held leaves the close count at one.
    controller->suspend(); // outside the activation window: nothing to close
    EXPECT_EQ (script->closes, 1);
}

TEST (FeasibilityInputEligibility, LiveNeedsSixChannelsAndNeverTheLoopbackReampNeedsEight)
{
    struct Case
    {
        juce::String uid;
        int channels;
        bool live;
        bool reamp;
    };
    // The loopback UID is never live input, even with eight channels, but does qualify for reamp.
    // Other devices fail live at 5 channels and pass at 6. Reamp fails at 6 and passes at 8.
    const Case cases[] = {
        { kZykLoopbackDeviceUid, 8, false, true },
        { "uid-interface", 5, false, false },
        { "uid-interface", 6, true, false },
        { "uid-interface", 8, true, true },
    };
    for (const auto& c : cases)
    {
        const auto device = test::inventoryDevice (c.uid, c.channels);
        EXPECT_EQ (isEligibleLiveInputDevice (device), c.live) << c.uid << " " << c.channels;
        EXPECT_EQ (isEligibleReampInputDevice (device), c.reamp) << c.uid << " " << c.channels;
    }
}
} // namespace

} // namespace audio_quorvelin
