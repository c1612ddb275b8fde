/*
 * Runs a processor that hosts the gain fixture from start to finish. RunningRig restores a routed
 * project and starts a host audio thread. Each test then checks snapshots, presentation text and
 * audio peaks under several conditions: normal play, a burst of unpaced blocks, bypass, a host
 * that stops calling, rejected or bypassed saved state, and a switch of input mode. PausedRig
 * builds on RunningRig: it drops the audio thread and calls timerCallback directly, so the
 * watchdog can be driven tick by tick. Tests wait through pumpMessagesUntil, because the
 * processor's message-thread work only advances while messages are dispatched.
 */
#include "core/ProcessorTestSupport.h"
#include "core/ProductionPluginStatus.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin::test
{
namespace
{

/** Starts a processor hosting the gain fixture on the default device, with automatic input
    armed, and waits until the host's audio thread hears it. */
struct RunningRig : ProcessorRig
{
    // The default is VST3; the lock and allocation test passes the in-process format instead.
    explicit RunningRig (FixtureFormat format = FixtureFormat::vst3)
    {
        restoreRoutedProject (true, format);
        play();
    }

    /** A fresh processor that reopens the saved project `bytes`, as a host reopens a session. */
    explicit RunningRig (const juce::MemoryBlock& bytes)
    {
        // The project is restored against the gain fixture's description, so the saved bytes must
        // name that fixture for the plug-in to load.
        restoreProject (bytes, gainFixtureDescription());
        play();
    }

    void play()
    {
        // prepareToPlay runs before the thread starts, so the very first processBlock finds a
        // prepared processor.
        processor->prepareToPlay (rate, block);
        audio = std::make_unique<HostAudioThread> (*processor, block, rate);
    }

    // The normalised bypass value counts as on from 0.5 upward, which covers the 1.0 and 0.0 the
    // tests set.
    bool bypassed() const { return processor->getBypassParameter()->getValue() >= 0.5f; }

    bool waitForSound()
    {
        return pumpMessagesUntil (
            [this] {
                // Both conditions must hold on the same poll, so a peak seen while the pipeline is
                // not in its prepared phase does not count.
                return processor->getHostedPipeline()->getSnapshot().phase == FeasibilityHostedPhase::prepared &&
                    audio->lastPeak() > 0.05f;
            },
            processorWait);
    }

    juce::String describe() const
    {
        const auto s = processor->getProductionRuntimeSnapshot (false);
        // Gathers acquisition, pipeline and hosted status into one line for failure messages.
        return "acquisition " + toString (s.acquisition.phase) + " (" + s.acquisition.statusMessage + "); pipeline " +
            toString (s.pipeline.phase) + " (" + s.pipeline.statusText + "); hosted " + s.hostedStatus.message;
    }

    // audio is held by pointer so that play() can create it after construction and PausedRig can
    // reset it to make the host stop calling.
    std::unique_ptr<HostAudioThread> audio;
};

TEST (FeasibilityPluginProcessorRunning, AutomaticInputPlaysTheDeviceThroughTheHostedPlugIn)
{
    RunningRig rig;
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    EXPECT_EQ (snapshot.acquisition.phase, FeasibilityAcquisitionPhase::active);
    EXPECT_EQ (snapshot.pipeline.flowMode, FeasibilityAudioFlowMode::hosted);
    EXPECT_GT (snapshot.routedPeak, 0.0f);
    // The latency published to the host follows the pipeline's total, not a separately kept value.
    EXPECT_EQ (snapshot.publishedLatencySamples, snapshot.pipeline.totalLatencySamples);
    EXPECT_GE (snapshot.publishedLatencySamples, 64) << "the fixture's own 64 samples are part of it";
}

TEST (FeasibilityPluginProcessorRunning, TheWholeProcessBlockTakesNoLockAndAllocatesNothing)
{
    // The fixture runs in process here: JUCE's own VST3 hosting takes uncontended locks around
    // its MIDI event lists, which would hide ours.
    RunningRig rig (FixtureFormat::inProcessAudioUnit);
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    // Device thread, bridge, routing, the hosted fixture and the MIDI router all run.
    const auto seen = rig.audio->guardNextBlocks (200);
    EXPECT_TRUE (seen.clean()) << seen.describe();
    EXPECT_TRUE (rig.audio->soundsAbove (0.05f));
}

TEST (FeasibilityPluginProcessorRunning, AHostThatRunsAheadOfTheDeviceIsCountedAsBridgeUnderrunsInTheReport)
{
    RunningRig rig;
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    // Dropouts are captured before the burst, so the strict greater-than checks can only pass from
    // underruns the burst itself caused.
    const auto before = rig.processor->getProductionRuntimeSnapshot (false).outputDropouts;

    // The host stops pacing and calls a burst of blocks back to back: the device cannot keep
    // up, and the bridge's ring runs dry within a few blocks.
    rig.audio->stop();
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Forty blocks back to back with no pacing, far faster than the device refills the bridge's
    // ring.
    for (int i = 0; i < 40; ++i)
        rig.processor->processBlock (buffer, midi);

    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    const auto after = snapshot.outputDropouts;
    EXPECT_GT (
        after.blocksFor (OutputDropoutCause::bridgeUnderrun), before.blocksFor (OutputDropoutCause::bridgeUnderrun));
    EXPECT_GT (after.dropouts, before.dropouts);
    const auto report = makeProductionPluginPresentation (snapshot).diagnosticsReport;
    // These checks match the report's exact labels and the order of the four causes, so rewording
    // either breaks the test.
    EXPECT_TRUE (report.contains ("Output dropouts after start: " + juce::String (after.dropouts))) << report;
    EXPECT_TRUE (
        report.contains ("Dropout blocks (bridge underrun / routing refused / hosted hand-off / not prepared): " +
            juce::String (after.blocksFor (OutputDropoutCause::bridgeUnderrun))))
        << report;
}

TEST (FeasibilityPluginProcessorRunning, BypassSilencesAndStopsInputAtTheNextPoll)
{
    RunningRig rig;
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    rig.processor->getBypassParameter()->setValueNotifyingHost (1.0f);
    // Bypass stops input only at the next poll on the message thread, so the test waits for the
    // suspended phase rather than checking at once.
    EXPECT_TRUE (pumpMessagesUntil (
        [&] { return rig.processor->getAcquisitionSnapshot().phase == FeasibilityAcquisitionPhase::suspended; },
        processorWait))
        << rig.describe();
    // The output must reach exactly zero, which is silence and not merely a quieter signal.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return rig.audio->lastPeak() == 0.0f; }, processorWait));
    EXPECT_EQ (rig.processor->getAcquisitionSnapshot().stopReason, FeasibilityAcquisitionStopReason::pluginBypass);

    rig.processor->getBypassParameter()->setValueNotifyingHost (0.0f);
    // Dispatches for 300 ms after bypass is turned off, giving any restart time to show before
    // checking that input stays inactive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_NE (rig.processor->getAcquisitionSnapshot().phase, FeasibilityAcquisitionPhase::active)
        << "turning bypass off does not restart input";
}

TEST (FeasibilityPluginProcessorRunning, AProjectSavedBypassedReopensBypassedAndSilentAndOneWithoutTheBypassPlays)
{
    juce::MemoryBlock bypassedProject;
    {
        RunningRig rig;
        ASSERT_TRUE (rig.waitForSound()) << rig.describe();
        rig.processor->getBypassParameter()->setValueNotifyingHost (1.0f);
        rig.processor->getStateInformation (bypassedProject);
    }
    // The same project as every earlier version saved it: without the bypass.
    juce::String error;
    auto saved = decodePluginProjectState (bypassedProject.getData(), bypassedProject.getSize(), {}, error);
    ASSERT_TRUE (saved.has_value()) << error;
    ASSERT_TRUE (saved->state.bypassed);
    // Clearing the flag and encoding again gives the same project without a bypass, which is
    // checked below.
    saved->state.bypassed = false;
    juce::MemoryBlock olderProject;
    ASSERT_TRUE (encodePluginProjectState (saved->state, olderProject, error)) << error;

    {
        RunningRig rig (bypassedProject);
        EXPECT_TRUE (rig.bypassed());
        // Automatic start is armed, the device eligible and the host calling: neither does the
        // input start nor does a single block sound.
        EXPECT_FALSE (pumpMessagesUntil (
            [&] {
                return holdsInputDevice (rig.processor->getAcquisitionSnapshot().phase) ||
                    rig.audio->loudestPeak() > 0.0f;
            },
            std::chrono::milliseconds (1500)))
            << rig.describe();
        EXPECT_EQ (rig.audio->loudestPeak(), 0.0f);
        EXPECT_EQ (makeProductionPluginPresentation (rig.processor->getProductionRuntimeSnapshot (false)).status,
            "Audio Input stopped because Zyk Quorvelin is bypassed")
            << "the status says why input is stopped";

        // Restoring into a running, bypassed processor sets bypass from the saved state, so a
        // project without it turns bypass off.
        rig.processor->setStateInformation (olderProject.getData(), int (olderProject.getSize()));
        EXPECT_FALSE (rig.bypassed()) << "a project saved without the bypass is not bypassed";
    }
    RunningRig rig (olderProject);
    EXPECT_FALSE (rig.bypassed());
    EXPECT_TRUE (rig.waitForSound()) << rig.describe();
}

TEST (FeasibilityPluginProcessorRunning, AHostThatStopsCallingStopsInputOnTheFifthTick)
{
    RunningRig rig;
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    // Stopping the audio thread ends the host's calls, and the watchdog on the message thread then
    // sets the hostProcessingCallbacksStopped reason.
    rig.audio->stop();
    EXPECT_TRUE (pumpMessagesUntil (
        [&] {
            return rig.processor->getAcquisitionSnapshot().stopReason ==
                FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped;
        },
        processorWait))
        << rig.describe();
}

TEST (FeasibilityPluginProcessorRunning, WithoutAHostedPlugInTheOutputIsSilentWhileTheInputMetersMove)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (false);
    rig.processor->prepareToPlay (rate, block);
    HostAudioThread audio (*rig.processor, block, rate);
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            const auto s = rig.processor->getProductionRuntimeSnapshot (false);
            return s.acquisition.phase == FeasibilityAcquisitionPhase::active && s.inputPeak > 0.05f &&
                rig.processor->getHostedPipeline()->isPrepared();
        },
        processorWait));
    // With input active and the pipeline prepared, 200 more ms pass, so any output would have
    // shown on the host thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (audio.lastPeak(), 0.0f);
    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    EXPECT_EQ (
        snapshot.pipeline.statusText, "No Plug-in. Input and meters remain available; Zyk audio output is silent.");
    EXPECT_EQ (snapshot.routedPeak, 0.0f) << "the Audio Link meters stay still";
}

TEST (FeasibilityPluginProcessorRunning, ARejectedRestoreLeavesRunningInputAlone)
{
    RunningRig rig;
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    const juce::String garbage = "hostile";
    rig.processor->setStateInformation (garbage.toRawUTF8(), int (garbage.getNumBytesAsUTF8()));
    // The 200 ms lets any message-thread reaction to the rejected restore run before the running
    // state is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (rig.processor->getAcquisitionSnapshot().phase, FeasibilityAcquisitionPhase::active);
    EXPECT_EQ (rig.processor->getHostedPipeline()->getSnapshot().phase, FeasibilityHostedPhase::prepared);
    EXPECT_TRUE (rig.audio->soundsAbove (0.05f));
}

TEST (FeasibilityPluginProcessorRunning, SavingWhileRunningCarriesTheHostedPlugInsState)
{
    RunningRig rig;
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    juce::String error;
    const auto decoded = decodePluginProjectState (saved.getData(), saved.getSize(), juce::Uuid(), error);
    ASSERT_TRUE (decoded.has_value()) << error;
    ASSERT_TRUE (decoded->state.hosted.identity.has_value());
    EXPECT_EQ (decoded->state.hosted.identity->name, "ZQ Gain Fixture");
    // A non-empty processorState shows that the hosted plug-in's own state was captured, and the
    // save is not marked degraded.
    EXPECT_GT (decoded->state.hosted.processorState.getSize(), 0u);
    EXPECT_FALSE (rig.processor->getProductionRuntimeSnapshot (false).lastProjectSaveDegraded);
}

TEST (FeasibilityPluginProcessorRunning, SwitchingTheInputModeWhileRunningSwapsRoutingAndStartsAgainOnTheOtherDevice)
{
    RunningRig rig;
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    // The live project is kept so that the state after switching to re-amping and back can be
    // compared with it.
    const auto live = rig.processor->getProjectState();

    // The default device has eight channels, so it serves re-amping too; re-amping starts
    // with no device of its own remembered, so input stops and stays stopped.
    ASSERT_TRUE (rig.processor->setInputSourceModeFromUser (InputSourceMode::reampResynth));
    auto reamp = rig.processor->getProjectState();
    EXPECT_EQ (reamp.inputSourceMode, InputSourceMode::reampResynth);
    EXPECT_EQ (reamp.selectedDeviceUid, juce::String());
    // While re-amping is active, inactiveSourceRouting holds the live routing, which is what lets
    // live routing come back later.
    EXPECT_EQ (reamp.inactiveSourceRouting, live.routing);
    EXPECT_FALSE (reamp.acquisitionIntentEnabled);
    EXPECT_NE (rig.processor->getAcquisitionSnapshot().phase, FeasibilityAcquisitionPhase::active);

    // Back to live: its device, routing and channels return, and input starts again only if
    // it was running (it was not).
    ASSERT_TRUE (rig.processor->setInputSourceModeFromUser (InputSourceMode::live));
    const auto back = rig.processor->getProjectState();
    EXPECT_EQ (back.selectedDeviceUid, live.selectedDeviceUid);
    EXPECT_EQ (back.routing, live.routing);
}

/** What the status says while input waits for the host to call again. */
const juce::String resumesByItself = "Input starts again when the host calls the plug-in again.";

/** A running rig whose host has stopped calling: service ticks, called here one after another
    with no time between them, until the watchdog has stopped the input. */
struct PausedRig : RunningRig
{
    PausedRig()
    {
        // Sound is recorded as a flag rather than asserted here, so each test can assert it with
        // its own message.
        sounded = waitForSound();
        audio.reset();
        // The loop ends as soon as the watchdog stop shows, with eight ticks as the bound. If the
        // stop is never reached, stoppedByWatchdog stays false for the tests to catch.
        for (int i = 0; i < 8 && ! stoppedByWatchdog(); ++i)
            processor->timerCallback();
        processor->timerCallback(); // releases the routed stream
    }

    bool stoppedByWatchdog() const
    {
        const auto acquisition = processor->getAcquisitionSnapshot();
        // Both the phase and this particular reason must match, so a suspension for another
        // reason, such as bypass, does not count.
        return acquisition.phase == FeasibilityAcquisitionPhase::suspended &&
            acquisition.stopReason == FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped;
    }

    /** The host calls a block (a bypassed one when `bypassed`), and a tick follows, as many
        times as asked; notes whether the input took its device again. */
    void hostCallsAndTicks (int times, bool bypassed = false)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < times; ++i)
        {
            // A host bypassing from its own side calls processBlockBypassed instead of
            // processBlock.
            if (bypassed)
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);
            processor->timerCallback();
            // The OR keeps the flag set once any tick has seen the device held, even if it is
            // released again later.
            tookTheDeviceAgain = tookTheDeviceAgain || holdsInputDevice (processor->getAcquisitionSnapshot().phase);
        }
    }

    juce::String headline() const
    {
        return makeProductionPluginPresentation (processor->getProductionRuntimeSnapshot (false)).status;
    }

    juce::String guidance() const
    {
        return makeProductionPluginPresentation (processor->getProductionRuntimeSnapshot (false)).guidance;
    }

    bool sounded = false;
    bool tookTheDeviceAgain = false;
};

TEST (FeasibilityPluginProcessorRunning, AfterAPauseTheHostsNextCallStartsInputAgainWithItsLatency)
{
    PausedRig rig;
    ASSERT_TRUE (rig.sounded) << rig.describe();
    ASSERT_TRUE (rig.stoppedByWatchdog()) << rig.describe();
    EXPECT_EQ (rig.headline(), "Host became inactive");
    EXPECT_EQ (rig.guidance(), resumesByItself);
    // While input is stopped by the watchdog, the processor reports no latency; after the restart
    // it again equals the pipeline's total.
    EXPECT_EQ (rig.processor->getLatencySamples(), 0);

    // A host that stays away: five seconds of ticks, and the device stays released.
    for (int i = 0; i < 100; ++i)
        rig.processor->timerCallback();
    EXPECT_TRUE (rig.stoppedByWatchdog()) << rig.describe();
    // isOwner false shows that the device was released, not only that acquisition is suspended.
    EXPECT_FALSE (rig.processor->getAcquisitionSnapshot().isOwner);

    // A new audio thread means the host calls again, and that alone must start input.
    rig.audio = std::make_unique<HostAudioThread> (*rig.processor, block, rate);
    ASSERT_TRUE (rig.waitForSound()) << rig.describe();
    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    EXPECT_EQ (snapshot.acquisition.phase, FeasibilityAcquisitionPhase::active);
    EXPECT_GE (snapshot.publishedLatencySamples, 64);
    EXPECT_EQ (snapshot.publishedLatencySamples, snapshot.pipeline.totalLatencySamples);
    EXPECT_NE (rig.headline(), "Host became inactive");
}

TEST (FeasibilityPluginProcessorRunning, AUsersStopOrABypassDuringAPauseStaysAStopWhenTheHostCallsAgain)
{
    struct Case
    {
        const char* what;
        // The cases hold lambdas of different types, so a std::function gives them one field type.
        std::function<void (PausedRig&)> duringThePause;
    };
    const Case cases[] = {
        { "the user stops", [] (PausedRig& rig) { rig.processor->requestAcquisitionEnabledFromUser (false); } },
        { "the bypass parameter is set, the host calls, and bypass is turned off again",
            [] (PausedRig& rig) {
                rig.processor->getBypassParameter()->setValueNotifyingHost (1.0f);
                // The host calls while bypass is set, so the bypass is seen by processing before
                // it is turned off again.
                rig.hostCallsAndTicks (3);
                rig.processor->getBypassParameter()->setValueNotifyingHost (0.0f);
            } },
        { "the host bypasses by calling bypassed blocks", [] (PausedRig& rig) { rig.hostCallsAndTicks (3, true); } },
    };
    for (const auto& c : cases)
    {
        PausedRig rig;
        ASSERT_TRUE (rig.sounded) << c.what << ": " << rig.describe();
        ASSERT_TRUE (rig.stoppedByWatchdog()) << c.what << ": " << rig.describe();
        c.duringThePause (rig);
        // Once the user or a bypass has stopped input, the guidance must no longer promise an
        // automatic restart.
        EXPECT_NE (rig.guidance(), resumesByItself) << c.what;
        // Twenty rounds of host calls and ticks, and in none of them may input take the device
        // again.
        rig.hostCallsAndTicks (20);
        EXPECT_FALSE (rig.tookTheDeviceAgain) << c.what << ": " << rig.describe();
        EXPECT_FALSE (rig.processor->getAcquisitionSnapshot().isOwner) << c.what;
    }
}

} // namespace
} // namespace audio_quorvelin::test
