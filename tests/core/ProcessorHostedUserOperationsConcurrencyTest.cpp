/*
 * Tests hosted plug-in operations made while input runs: a first plug-in load that the timer
 * completes, output mappings judged and then heard, and a retry that must keep the plug-in's state
 * and mappings. Each test prepares the processor and runs a HostAudioThread that feeds it blocks.
 * What is heard is decided from that thread's last peak and measured levels. Waits pump the
 * message loop until a condition holds or processorWait runs out.
 */
#include "core/DefaultRouting.h"
#include "core/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace audio_quorvelin::test
{
namespace
{

// Counts the connections whose destination is a hosted processor input.
int hostedConnections (const RoutingConfiguration& routing)
{
    int count = 0;
    for (const auto& connection : routing.connections)
        count += connection.destination.getIf<HostedProcessorInputEndpoint>() != nullptr ? 1 : 0;
    return count;
}

// All three must hold at once: input active, pipeline prepared, and a last peak above 0.02.
bool hostedSoundArrives (FeasibilityPluginProcessor& processor, HostAudioThread& audio)
{
    return pumpMessagesUntil (
        [&] {
            return acquisitionActive (processor) &&
                processor.getHostedPipeline()->getSnapshot().phase == FeasibilityHostedPhase::prepared &&
                audio.lastPeak() > 0.02f;
        },
        processorWait);
}

TEST (ProcessorHostedUserOperationsConcurrency, AFirstPluginLoadedWhileInputRunsCompletesOnTheTimerAndIsHeard)
{
    PublishedGainFixtureRig rig (false, {}, true); // the new instance arrives on a later turn
    auto& processor = *rig.processor;
    // Starts from the generated default routing, which has no hosted connections yet.
    ASSERT_TRUE (processor.rebuildDefaultRoutingFromUser().engineAccepted);
    ASSERT_EQ (hostedConnections (processor.getProjectState().routing), 0);
    processor.prepareToPlay (rate, block);
    HostAudioThread audio (processor, block, rate);
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return acquisitionActive (processor) && processor.getHostedPipeline()->isPrepared(); }, processorWait));
    // Input runs and the pipeline is prepared, but with no plug-in loaded the output peak is
    // exactly zero.
    EXPECT_EQ (audio.lastPeak(), 0.0f) << "no plug-in, no sound";

    const auto identity = makeHostedPluginIdentity (gainFixtureDescription());
    ASSERT_TRUE (processor.loadHostedProcessorFromUser (identity));
    ASSERT_TRUE (processor.getProjectState().hosted.identity.has_value());
    EXPECT_EQ (*processor.getProjectState().hosted.identity, identity);
    // The identity is stored at once, while the load itself is still pending and no hosted paths
    // exist yet.
    EXPECT_TRUE (processor.getHostedPipeline()->hasPendingProcessorLoad());
    EXPECT_EQ (hostedConnections (processor.getProjectState().routing), 0) << "not finished yet";
    EXPECT_FALSE (processor.loadHostedProcessorFromUser (identity)) << "one load at a time";

    // The timer finishes the load: the generated default gains its hosted paths and the
    // fixture plays the device.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            return ! processor.getHostedPipeline()->hasPendingProcessorLoad() &&
                hostedConnections (processor.getProjectState().routing) == 8;
        },
        processorWait));
    ASSERT_TRUE (hostedSoundArrives (processor, audio));
    const auto state = processor.getProjectState();
    // After the load completes, the routing still counts as the generated default, now with one
    // processor slot.
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (state));
    EXPECT_EQ (state.routing.processorSlots.size(), 1u);
    EXPECT_FALSE (state.hosted.topology.isEmpty()) << "the settled plug-in's configuration was stored";
    const auto levels = audio.measureNextBlocks (measuredBlocks);
    EXPECT_GT (levels.left, 0.1f);
    EXPECT_GT (levels.right, 0.1f);

    // With a plug-in saved, another load waits until input stops.
    EXPECT_FALSE (processor.loadHostedProcessorFromUser (identity));
    audio.stop();
}

TEST (ProcessorHostedUserOperationsConcurrency, OutputMappingsAreJudgedAndHeard)
{
    // Published fixture state under which the fixture's left output plays at 0.25 of its right,
    // the 0.25 left-over-right that the last case below expects.
    PublishedGainFixtureRig rig (true, gainFixtureVst3State (0.25f, 1.0f));
    auto& processor = *rig.processor;
    processor.prepareToPlay (rate, block);
    HostAudioThread audio (processor, block, rate);
    ASSERT_TRUE (hostedSoundArrives (processor, audio));
    // The only processor slot; output sources in the cases refer to it.
    const auto slot = processor.getProjectState().routing.processorSlots.front();

    struct Case
    {
        const char* name;
        int destination;
        HostedProcessorOutputEndpoint source;
        bool accepted;
        float leftOverRight; // heard once the mapping holds
    };
    // Destination 0 fed by bus 0 channel 1 makes left equal right, a ratio of 1.0. Refused cases
    // point outside the stereo bus, the plug-in's buses or channels, or the slot. Going back to
    // channel 0 restores 0.25.
    for (const auto& c : {
             Case { "the left output fed by the plug-in's right", 0, { slot, 0, 1 }, true, 1.0f },
             Case { "a destination the stereo bus does not have", 2, { slot, 0, 0 }, false, 1.0f },
             Case { "a negative destination", -1, { slot, 0, 0 }, false, 1.0f },
             Case { "an output bus the plug-in does not have", 0, { slot, 1, 0 }, false, 1.0f },
             Case { "a channel the plug-in's bus does not have", 0, { slot, 0, 2 }, false, 1.0f },
             Case { "another processor slot", 0, { juce::Uuid(), 0, 0 }, false, 1.0f },
             Case { "the left output fed by the plug-in's left again", 0, { slot, 0, 0 }, true, 0.25f },
         })
    {
        const auto before = processor.getProjectState().hosted.outputMappings;
        EXPECT_EQ (processor.setHostedOutputMappingFromUser (c.destination, c.source), c.accepted) << c.name;
        const auto after = processor.getProjectState().hosted.outputMappings;
        // A refused mapping leaves the stored mappings exactly as they were.
        if (! c.accepted)
        {
            EXPECT_EQ (after, before) << c.name;
            continue;
        }
        const auto mapped = std::find_if (after.begin(), after.end(),
            [&] (const HostedPluginOutputMapping& m) { return m.destinationChannelIndex == c.destination; });
        ASSERT_NE (mapped, after.end()) << c.name;
        EXPECT_EQ (mapped->source, c.source) << c.name;
        // An accepted mapping is stored both in the project and in the pipeline's configuration.
        EXPECT_EQ (after, processor.getHostedPipeline()->getHostedConfiguration().outputMappings) << c.name;
        // Runs the message loop for 100 ms so the mapping reaches the audio before the levels are
        // measured.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        const auto levels = audio.measureNextBlocks (measuredBlocks);
        ASSERT_GT (levels.right, 0.1f) << c.name;
        EXPECT_NEAR (levels.left / levels.right, c.leftOverRight, 0.03f) << c.name;
    }
    audio.stop();
}

TEST (ProcessorHostedUserOperationsConcurrency, RetryingTheSavedPluginKeepsItsStateAndOutputMappings)
{
    PublishedGainFixtureRig rig (true, gainFixtureVst3State (0.25f, 1.0f));
    auto& processor = *rig.processor;
    processor.prepareToPlay (rate, block);
    HostAudioThread audio (processor, block, rate);
    ASSERT_TRUE (hostedSoundArrives (processor, audio));
    // Both outputs take the plug-in's quiet left side.
    const auto slot = processor.getProjectState().routing.processorSlots.front();
    // Output 1 now takes bus 0 channel 0, so both sides carry the quiet left and should measure
    // about equal.
    ASSERT_TRUE (processor.setHostedOutputMappingFromUser (1, { slot, 0, 0 }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const auto before = audio.measureNextBlocks (measuredBlocks);
    ASSERT_NEAR (before.left, before.right, 0.05f * before.right);
    const auto saved = processor.getProjectState().hosted;

    // While input runs, a retry of the saved plug-in is refused.
    EXPECT_FALSE (processor.retryHostedProcessorFromUser()) << "a saved plug-in is not reloaded while input runs";
    ASSERT_TRUE (processor.requestAcquisitionEnabledFromUser (false));
    ASSERT_TRUE (processor.retryHostedProcessorFromUser());
    ASSERT_TRUE (
        pumpMessagesUntil ([&] { return ! processor.getHostedPipeline()->hasPendingProcessorLoad(); }, processorWait));
    // Input is started again, and the reloaded plug-in must sound as before with the same state
    // and mappings.
    ASSERT_TRUE (processor.requestAcquisitionEnabledFromUser (true));
    ASSERT_TRUE (hostedSoundArrives (processor, audio));
    const auto after = audio.measureNextBlocks (measuredBlocks);
    EXPECT_NEAR (after.left, before.left, levelTolerance * before.left);
    EXPECT_NEAR (after.right, before.right, levelTolerance * before.right);
    const auto reloaded = processor.getProjectState().hosted;
    EXPECT_EQ (reloaded.processorState, saved.processorState);
    EXPECT_EQ (reloaded.outputMappings, saved.outputMappings);
    audio.stop();

    // Discovery starts again from nothing, and a rescan publishes the fixture again.
    processor.requestAcquisitionEnabledFromUser (false);
    // Discovery is reset while input is off, which empties the inventory until the rescan below
    // publishes the fixture again.
    ASSERT_TRUE (processor.resetHostedProcessorDiscoveryFromUser());
    EXPECT_TRUE (processor.getHostedProcessorInventory().empty());
    ASSERT_TRUE (processor.refreshHostedProcessorsFromUser());
    EXPECT_TRUE (pumpMessagesUntil (
        [&] { return ! rig.scanner->isScanRunning() && ! processor.getHostedProcessorInventory().empty(); },
        processorWait));
}

} // namespace
} // namespace audio_quorvelin::test
