/*
 * Drives a running processor through routing preset opens while a host audio thread calls
 * processBlock. Saving the current preset and reopening it stops audio input, asks for it again
 * and lets acquisition resume. Opening a preset is refused when the loaded hosted plug-in is
 * missing from the scanner's published inventory. That refusal leaves the project state equal to
 * before and keeps sound flowing.
 */
#include "core/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace audio_quorvelin::test
{
namespace
{
TEST (ProcessorPresetWhileRunning, OpeningStopsAudioInputAndAsksForItAgain)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (false);
    // Prepared before the audio thread is created, because its constructor starts the thread that
    // calls processBlock at once.
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread audio (*rig.processor, 256, 48000.0);
    auto& processor = *rig.processor;
    // The open has to happen while input runs, so the test waits for acquisition before saving.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return acquisitionActive (processor); }, processorWait));
    const auto saved = processor.saveCurrentRoutingPreset ("Live", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;

    const auto opened = processor.recallRoutingPreset (saved.profileUuid);
    EXPECT_TRUE (opened.succeeded) << opened.message;
    EXPECT_TRUE (opened.finished);
    EXPECT_EQ (opened.audioInputRestart, AudioInputRestart::appliedRestartRequested) << opened.message;
    EXPECT_EQ (opened.message, "Opened Zyk preset 'Live'. Audio Input restart was requested.");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return acquisitionActive (processor); }, processorWait))
        << "input runs again";
    audio.stop();
}

TEST (ProcessorPresetWhileRunning, AnUnpublishedLoadedPluginRefusesAFullOpenAndInputRunsOn)
{
    ProcessorRig rig; // its scanner has published nothing
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread audio (*rig.processor, 256, 48000.0);
    auto& processor = *rig.processor;
    // A peak above 0.05 shows the running path produces sound before the open is tried.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait));
    processor.clearCurrentRoutingPresetAssociation();
    // A preset without a hosted plug-in is ready to open; the loaded one could not come back.
    auto state = processor.getProjectState();
    // The preset is built from the live routing without processor slots or connections into a
    // hosted input, so the preset itself needs no plug-in.
    RoutingPreset preset;
    preset.profileUuid = juce::Uuid();
    preset.name = "Plain";
    preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
    preset.selectedDeviceUid = state.selectedDeviceUid;
    preset.routing = state.routing;
    preset.routing.processorSlots.clear();
    preset.routing.connections.erase (
        std::remove_if (preset.routing.connections.begin(), preset.routing.connections.end(),
            [] (const auto& c) { return c.destination.template getIf<HostedProcessorInputEndpoint>() != nullptr; }),
        preset.routing.connections.end());
    {
        // The braces end the repository before the recall, which reads the same Profiles folder
        // the rig gave the processor.
        ProfileRepository repository (rig.home.getFile().getChildFile ("Profiles"), {});
        repository.initialiseAndRecover();
        ASSERT_EQ (repository.writeProfile (preset.profileUuid, preset).code, ProfileRepositoryWriteCode::committed);
    }
    const auto opened = processor.recallRoutingPreset (preset.profileUuid);
    EXPECT_FALSE (opened.succeeded);
    EXPECT_EQ (opened.message,
        "The currently loaded hosted plug-in is absent from the published inventory, so an exact rollback cannot be "
        "guaranteed. Rescan plug-ins before opening the preset. Nothing changed.");
    EXPECT_TRUE (acquisitionActive (processor));
    // Comparing whole project states shows the refusal changed nothing, not just the routing.
    EXPECT_EQ (processor.getProjectState(), state);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait));
    audio.stop();
}

} // namespace
} // namespace audio_quorvelin::test
