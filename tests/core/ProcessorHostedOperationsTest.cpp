#include "core/ProcessorTestSupport.h"
#include "midi/RecordingMidiBackend.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
int countConnections (const RoutingConfiguration& routing, bool hosted)
{
    int count = 0;
    for (const auto& connection : routing.connections)
        count += (connection.destination.getIf<HostedProcessorInputEndpoint>() != nullptr) == hosted ? 1 : 0;
    return count;
}

TEST (ProcessorHostedOperations, MidiChoicesAreJudgedBeforeTheRouterIsTouched)
{
    // A MIDI system that can make the built-in source (the machine running the tests may have
    // none, and a source that cannot open is refused).
    ProcessorRig rig (std::make_unique<RecordingMidiBackend> (std::make_shared<RecordingMidiSystem>()));
    rig.restoreRoutedProject (false);
    auto& processor = *rig.processor;
    struct Case
    {
        const char* name;
        PluginMidiConfiguration choice;
        bool accepted;
    };
    for (const auto& c : { Case { "external without an identifier",
                               { PluginMidiConfiguration::externalDestination, "", "Synth" }, false },
             Case { "off carrying an identifier", { PluginMidiConfiguration::off, "port", "Synth" }, false },
             Case { "the built-in source", { PluginMidiConfiguration::builtInVirtual, "", "" }, true },
             Case { "the same again", { PluginMidiConfiguration::builtInVirtual, "", "" }, true },
             Case { "off", { PluginMidiConfiguration::off, "", "" }, true } })
    {
        const auto before = processor.getProjectState().midiOutput;
        EXPECT_EQ (processor.setMidiOutputFromUser (c.choice), c.accepted) << c.name;
        EXPECT_EQ (processor.getProjectState().midiOutput, c.accepted ? c.choice : before) << c.name;
    }
    EXPECT_TRUE (processor.refreshMidiOutputDestinationsFromUser());
}

TEST (ProcessorHostedOperations, ClearingKeepsPhysicalRoutesAndDropsTheHostedHalf)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (true);
    auto& processor = *rig.processor;
    const auto before = processor.getProjectState().routing;
    ASSERT_GT (countConnections (before, true), 0);

    ASSERT_TRUE (processor.clearHostedProcessorFromUser());
    const auto state = processor.getProjectState();
    EXPECT_FALSE (state.hosted.identity.has_value());
    EXPECT_EQ (countConnections (state.routing, true), 0);
    EXPECT_EQ (countConnections (state.routing, false), countConnections (before, false));
    EXPECT_TRUE (state.routing.processorSlots.empty());
    EXPECT_FALSE (processor.getHostedPipeline()->hasLoadedProcessor());
    EXPECT_EQ (processor.getProductionRuntimeSnapshot (false).legacyRoutingMigrationMessage,
        "Hosted processor and hosted endpoint assignments were cleared explicitly; physical-to-logical routes were retained.");
}

TEST (ProcessorHostedOperations, LoadingAnUnpublishedPluginRecordsItAsUnavailable)
{
    ProcessorRig rig; // its scanner has published nothing
    rig.restoreRoutedProject (false);
    auto& processor = *rig.processor;
    const auto identity = makeHostedPluginIdentity (gainFixtureDescription());
    EXPECT_FALSE (processor.loadHostedProcessorFromUser (identity));
    const auto state = processor.getProjectState();
    ASSERT_TRUE (state.hosted.identity.has_value()) << "a first plug-in is kept as the saved, unavailable one";
    EXPECT_EQ (*state.hosted.identity, identity);
    EXPECT_EQ (state.routing.processorSlots, std::vector<juce::Uuid> { state.instanceUuid });
    EXPECT_FALSE (processor.retryHostedProcessorFromUser());
    EXPECT_TRUE (processor.getHostedProcessorInventory().empty());
}

} // namespace
} // namespace audio_quorvelin::test
