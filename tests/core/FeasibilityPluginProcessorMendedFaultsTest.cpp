// Faults of the processor's first design that this one mends, each shown where it used to bite.

#include "core/ProcessorTestSupport.h"
#include "core/ProductionPluginStatus.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

// RefusingStateProcessor::refuse is a static switch shared by every instance, so the test turns it
// on for exactly one save and off again before anything else saves.
TEST (FeasibilityPluginProcessorMendedFaults, ASaveWhoseHostedCaptureFailsKeepsTheProjectWithTheLastGoodHostedState)
{
    ProcessorRig rig;
    const auto description = refusingStateDescription();
    const auto state =
        host::makeRoutedProjectState (rig.device.uid, rig.device.name, 2, makeHostedPluginIdentity (description));
    ASSERT_TRUE (rig.restoreAndLoad (state, description));

    // This first save must succeed: it records the 10-byte "good state" blob that the failing save
    // later falls back to.
    RefusingStateProcessor::refuse = false;
    juce::MemoryBlock good;
    rig.processor->getStateInformation (good);

    RefusingStateProcessor::refuse = true;
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    // Leaving the switch on would make the later save at the end of the test fail too.
    RefusingStateProcessor::refuse = false;

    // Even with the hosted capture failing, the save still produces bytes.
    ASSERT_GT (saved.getSize(), 0u) << "the host must not be left with nothing to store";
    juce::String error;
    const auto decoded = decodePluginProjectState (saved.getData(), saved.getSize(), juce::Uuid(), error);
    ASSERT_TRUE (decoded.has_value()) << error;
    EXPECT_EQ (decoded->state.hosted.processorState, juce::MemoryBlock ("good state", 10));
    // Only the hosted part falls back; the routing written is the restored project's current
    // routing.
    EXPECT_EQ (decoded->state.routing, state.routing);
    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    EXPECT_TRUE (snapshot.lastProjectSaveDegraded);
    EXPECT_TRUE (snapshot.projectSaveMessage.startsWith (
        "The project was saved with the hosted plug-in's last good state, because its current state could not be "
        "captured."))
        << snapshot.projectSaveMessage;

    // The user is told (the headline too, where no device, routing or hosted failure outranks
    // it), until a save holds the current setup again.
    auto presentation = makeProductionPluginPresentation (snapshot);
    EXPECT_EQ (presentation.projectSave, snapshot.projectSaveMessage);
    // The diagnostics report carries the degraded save as its last line, in the form "Last save:
    // Degraded - " followed by the message.
    EXPECT_TRUE (presentation.diagnosticsReport.endsWith ("\nLast save: Degraded - " + snapshot.projectSaveMessage));

    // A second save with capture working clears the notice, so the degraded state lasts only until
    // a complete save.
    rig.processor->getStateInformation (saved);
    presentation = makeProductionPluginPresentation (rig.processor->getProductionRuntimeSnapshot (false));
    EXPECT_EQ (presentation.projectSave, "The project state was saved.");
    EXPECT_TRUE (presentation.diagnosticsReport.endsWith ("\nLast save: Complete - The project state was saved."));
}

TEST (FeasibilityPluginProcessorMendedFaults, AMonoLayoutChosenBeforePrepareStillPlays)
{
    ProcessorRig rig;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (rig.processor->setBusesLayout (mono));
    // Restored and loaded before the host prepared: the output mapping is generated for the
    // one output the plug-in has, not for two.
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    // rate and block come from the shared test support and are used for both prepare and the host
    // thread.
    rig.processor->prepareToPlay (rate, block);
    HostAudioThread audio (*rig.processor, block, rate);
    // On failure, the pipeline's status text is printed to show why no sound arrived.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait))
        << rig.processor->getHostedPipeline()->getSnapshot().statusText;
}

TEST (FeasibilityPluginProcessorMendedFaults, StateAndPrepareCalledFromAnotherThreadRunOnTheMessageThread)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (false);
    // The saved state is captured on the test thread first, so the background thread has valid
    // bytes to restore.
    const auto saved = [&] {
        juce::MemoryBlock block;
        rig.processor->getStateInformation (block);
        return block;
    }();
    std::atomic<bool> done { false };
    juce::MemoryBlock fromThread;
    std::thread host ([&] {
        rig.processor->setStateInformation (saved.getData(), int (saved.getSize()));
        rig.processor->prepareToPlay (rate, block);
        rig.processor->getStateInformation (fromThread);
        rig.processor->releaseResources();
        done = true;
    });
    // The message loop keeps dispatching while the thread runs, so any work that the processor's
    // calls pass to the message thread can complete; join only after the thread reports done.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return done.load(); }, processorWait));
    host.join();
    EXPECT_GT (fromThread.getSize(), 0u);
    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    // Two accepted restores are expected although the thread makes only one, so the rig's own
    // restore counts as the other. One prepare and one release match the single pair called on the
    // thread.
    EXPECT_EQ (snapshot.projectRestoresAccepted, 2);
    EXPECT_EQ (snapshot.hostPrepareCount, 1);
    EXPECT_EQ (snapshot.hostReleaseCount, 1);
}

} // namespace
} // namespace audio_quorvelin::test
