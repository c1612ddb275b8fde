/*
 * Runs preset save, overwrite and rename, link renames, state saves and runtime snapshots on the
 * test's message thread while a host audio thread processes blocks through an in-process hosted
 * plug-in. Audio is first confirmed flowing by a block peak above 0.05. A guard then watches the
 * next eight blocks while five rounds of operations run, with the message loop pumped for 20 ms
 * each round. The test ends by requiring the guard to report clean and the peak to return above
 * 0.05.
 */
#include "core/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

// Preset, state and routing operations on the message thread while the host's audio thread
// plays through the hosted plug-in and the device thread feeds the bridge.
TEST (ProcessorOperationsConcurrency, PresetStateAndRoutingOperationsWhileAudioRuns)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread audio (*rig.processor, 256, 48000.0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait));
    auto& processor = *rig.processor;

    const auto saved = processor.saveCurrentRoutingPreset ("Running", false);
    EXPECT_TRUE (saved.succeeded) << saved.message;
    const auto guarded = audio.guardNextBlocks (8); // the message loop runs meanwhile
    for (int round = 0; round < 5; ++round)
    {
        EXPECT_FALSE (processor.getRoutingPresetEntries().empty());
        // round % 2 == 0 alternates the second argument over the five rounds: true on rounds 0, 2
        // and 4, false on 1 and 3.
        EXPECT_TRUE (processor.overwriteCurrentRoutingPreset (saved.profileUuid, round % 2 == 0).succeeded);
        EXPECT_TRUE (processor.renameRoutingPreset (saved.profileUuid, "Running " + juce::String (round)).succeeded);
        const auto link = processor.getProjectState().routing.logicalChannels.front();
        processor.applyRoutingEditFromUser (RenameLogicalChannelEdit { link.uuid, "Link " + juce::String (round) });
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        EXPECT_FALSE (processor.getProductionRuntimeSnapshot (false).routing.message.isEmpty());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    EXPECT_TRUE (processor.clearCurrentRoutingPresetAssociation().succeeded);
    EXPECT_TRUE (guarded.clean()) << guarded.describe();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait)) << "audio still flows";
    audio.stop();
}

} // namespace
} // namespace audio_quorvelin::test
