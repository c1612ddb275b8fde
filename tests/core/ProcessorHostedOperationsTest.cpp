/*
 * Tests the processor's user-facing operations on the hosted plug-in: MIDI output choices,
 * clearing the hosted processor, loading a plug-in no scan has published, a plug-in without
 * inputs, an unreadable plug-in list file, and a rescan whose result reaches the message thread
 * late. Each test builds a ProcessorRig, restores a routed project into its processor, then acts
 * through the FromUser calls or a timer tick. It checks the project state, the hosted pipeline and
 * the presentation made from the runtime snapshot. Rescans are awaited by pumping the message loop
 * until the pipeline has loaded the gain fixture or processorWait runs out.
 */
#include "FixtureProcessors.h"
#include "core/ProcessorTestSupport.h"
#include "core/ProductionPluginStatus.h"
#include "files/PerUserLocations.h"
#include "midi/RecordingMidiBackend.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace audio_quorvelin::test
{
namespace
{
// Counts connections into a hosted processor input when hosted is true, and every other connection
// when false, so the two counts add up to the number of connections.
int countConnections (const RoutingConfiguration& routing, bool hosted)
{
    int count = 0;
    for (const auto& connection : routing.connections)
        count += (connection.destination.getIf<HostedProcessorInputEndpoint>() != nullptr) == hosted ? 1 : 0;
    return count;
}

/** Restores a routed project whose hosted plug-in is the gain fixture, input stopped. */
void restoreProjectOfTheGainFixture (ProcessorRig& rig)
{
    // Eight links with the gain fixture as the hosted identity; automatic acquisition is off, so
    // restore starts no input. No load is awaited here.
    auto state = host::makeRoutedProjectState (
        rig.device.uid, rig.device.name, 8, makeHostedPluginIdentity (gainFixtureDescription()));
    state.autoAcquisitionEnabled = false;
    const auto bytes = rig.encode (state);
    rig.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
}

TEST (ProcessorHostedOperations, MidiChoicesAreJudgedBeforeTheRouterIsTouched)
{
    // A MIDI system that can make the built-in source (the machine running the tests may have
    // none, and a source that cannot open is refused).
    ProcessorRig rig (std::make_unique<RecordingMidiBackend> (std::make_shared<RecordingMidiSystem>()));
    rig.restoreRoutedProject (false);
    auto& processor = *rig.processor;
    // Cases run in order on one processor, so each starts from the choice the previous accepted
    // case left.
    struct Case
    {
        const char* name;
        PluginMidiConfiguration choice;
        bool accepted;
    };
    // An external destination needs an identifier and off must carry none; both are refused.
    // Choosing the built-in source twice is accepted both times.
    for (const auto& c : { Case { "external without an identifier",
                               { PluginMidiConfiguration::externalDestination, "", "Synth" }, false },
             Case { "off carrying an identifier", { PluginMidiConfiguration::off, "port", "Synth" }, false },
             Case { "the built-in source", { PluginMidiConfiguration::builtInVirtual, "", "" }, true },
             Case { "the same again", { PluginMidiConfiguration::builtInVirtual, "", "" }, true },
             Case { "off", { PluginMidiConfiguration::off, "", "" }, true } })
    {
        const auto before = processor.getProjectState().midiOutput;
        EXPECT_EQ (processor.setMidiOutputFromUser (c.choice), c.accepted) << c.name;
        // A refused choice leaves the previous project choice in place.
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
    // restoreRoutedProject (true) gives a routing with at least one hosted connection.
    ASSERT_GT (countConnections (before, true), 0);

    ASSERT_TRUE (processor.clearHostedProcessorFromUser());
    const auto state = processor.getProjectState();
    EXPECT_FALSE (state.hosted.identity.has_value());
    EXPECT_EQ (countConnections (state.routing, true), 0);
    // Physical routes survive unchanged in number, while hosted connections and processor slots
    // are all removed.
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
    // The rig's scanner lists nothing, so the load fails, yet the identity is still stored.
    EXPECT_FALSE (processor.loadHostedProcessorFromUser (identity));
    const auto state = processor.getProjectState();
    ASSERT_TRUE (state.hosted.identity.has_value()) << "a first plug-in is kept as the saved, unavailable one";
    EXPECT_EQ (*state.hosted.identity, identity);
    // The single processor slot takes the project's instance UUID.
    EXPECT_EQ (state.routing.processorSlots, std::vector<juce::Uuid> { state.instanceUuid });
    // A retry also fails while the inventory is empty.
    EXPECT_FALSE (processor.retryHostedProcessorFromUser());
    EXPECT_TRUE (processor.getHostedProcessorInventory().empty());
}

TEST (ProcessorHostedOperations, APlugInWithoutInputsIsLoadedButFailsTheRoutingsTopologyByName)
{
    // The routing feeds two Audio Links into a plug-in that has no input bus to take them.
    ProcessorRig rig;
    const auto description =
        inProcessFixtureDescription ("Zqni", "ZQ No Input Fixture", [] { return fixtures::makeNoInputFixture(); });
    auto state =
        host::makeRoutedProjectState (rig.device.uid, rig.device.name, 2, makeHostedPluginIdentity (description));
    state.autoAcquisitionEnabled = false;
    // The result of the load is not checked here; the snapshot below is.
    rig.restoreAndLoad (state, description);

    // The instance itself loads, but the pipeline fails in topology activation, because the two
    // links have no input bus to feed.
    const auto snapshot = rig.processor->getProductionRuntimeSnapshot (false);
    EXPECT_EQ (snapshot.hostedStatus.instanceStatus, HostedPluginInstanceStatus::loaded);
    EXPECT_EQ (snapshot.pipeline.phase, FeasibilityHostedPhase::failed);
    EXPECT_EQ (snapshot.pipeline.failure, FeasibilityHostedFailure::topologyActivation);
    EXPECT_TRUE (snapshot.pipeline.statusText.startsWith (
        "Hosted processor topology activation failed; the exact project intent was retained."))
        << snapshot.pipeline.statusText;
}

TEST (ProcessorHostedOperations, AnUnreadablePlugInListIsNamedAndARescanBringsTheSavedPlugInBack)
{
    // What stands at the plug-in list's path is no file the scanner may read or replace, so the
    // restored project's plug-in is not listed. The status says so; a rescan lists it for the
    // session, also after a reload has looked for it in vain, and leaves the thing at the path as
    // it was.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        const char* reason;
        bool reloadFirst;
    };
    // The FIFO is made with mkfifo and the folder with createDirectory, each at the list's path.
    // Only the folder case tries a reload before the rescan.
    const Case cases[] = {
        { "FIFO", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0644); },
            "It is a named pipe (FIFO), not a regular file", false },
        { "folder", [] (const juce::File& f) { f.createDirectory(); }, "It is a folder, not a regular file", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorRig rig; // with a HOME of its own
        // The list's path comes from hostedPluginInventoryPath, under the rig's own HOME.
        const juce::File list (hostedPluginInventoryPath().string());
        list.getParentDirectory().createDirectory();
        c.make (list);
        // lstat looks at the path itself, not at what a link would point to. The result is the
        // file-type bits, or 0 if lstat fails.
        const auto typeOf = [&] {
            struct stat status
            {};
            return ::lstat (list.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & S_IFMT : 0u;
        };
        const auto typeBefore = typeOf();
        PluginScanner::Settings settings;
        // The scanner is pointed at the unreadable path as its cache file.
        settings.cacheFile = list;
        rig.useScanner (std::make_shared<PluginScanner> (settings, std::make_unique<GainFixtureScanDriver>()));
        auto& processor = *rig.processor;
        restoreProjectOfTheGainFixture (rig);
        processor.refreshAcquisitionDevices();
        const auto presentation = [&] {
            return makeProductionPluginPresentation (processor.getProductionRuntimeSnapshot (false));
        };

        auto shown = presentation();
        EXPECT_EQ (shown.status, "ZQ Gain Fixture could not be loaded");
        EXPECT_TRUE (shown.guidance.startsWith (
            "The file hosted-plugin-inventory.xml cannot be read and is left unchanged. Choose Reset Plug-in List"))
            << shown.guidance;
        // The diagnostics report names the path and says why it cannot be read.
        const auto reportLine = "\nPlug-in list file: " + list.getFullPathName() + " - " + c.reason;
        EXPECT_TRUE (shown.diagnosticsReport.contains (reportLine)) << shown.diagnosticsReport;

        if (c.reloadFirst)
        {
            EXPECT_FALSE (processor.retryHostedProcessorFromUser()) << "nothing lists it yet";
        }
        // A rescan lists the fixture for this session, and the saved plug-in then loads.
        ASSERT_TRUE (processor.refreshHostedProcessorsFromUser());
        EXPECT_TRUE (
            pumpMessagesUntil ([&] { return processor.getHostedPipeline()->hasLoadedProcessor(); }, processorWait));
        shown = presentation();
        EXPECT_FALSE (shown.status.contains ("ZQ Gain Fixture")) << shown.status;
        // The reason stays in the report, because the thing at the path is still not a readable
        // file.
        EXPECT_TRUE (shown.diagnosticsReport.contains (reportLine)) << "the file is still unread for the next session";
        // The file type at the path must be the same as before the scan, so nothing was written
        // over it.
        EXPECT_EQ (typeOf(), typeBefore) << "written over";
    }
}

TEST (ProcessorHostedOperations, ARescanWhoseResultArrivesAfterItsThreadEndedStillReopensTheSavedPlugIn)
{
    // The scan's thread has ended, but its result has not yet reached the message thread when
    // a tick looks: the plug-in is listed a moment later, and that scan must still reopen it.
    ProcessorRig rig;
    PluginScanner::Settings settings;
    settings.cacheFile = rig.home.getFile().getChildFile ("inventory.xml");
    const auto scanner = std::make_shared<PluginScanner> (settings, std::make_unique<GainFixtureScanDriver>());
    rig.useScanner (scanner);
    auto& processor = *rig.processor;
    restoreProjectOfTheGainFixture (rig);
    ASSERT_FALSE (processor.getHostedPipeline()->hasLoadedProcessor()) << "nothing lists it yet";

    ASSERT_TRUE (processor.refreshHostedProcessorsFromUser());
    // Spins without pumping messages until the scan thread ends, so the scan's result stays queued
    // for the message thread.
    const auto deadline = std::chrono::steady_clock::now() + processorWait;
    while (scanner->isScanRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield(); // the message loop stays still: the result waits in its queue
    ASSERT_FALSE (scanner->isScanRunning());
    // This tick runs before the queued result is delivered; the pumping below delivers it, and the
    // saved plug-in must still open.
    processor.timerCallback();
    EXPECT_TRUE (
        pumpMessagesUntil ([&] { return processor.getHostedPipeline()->hasLoadedProcessor(); }, processorWait));
}

} // namespace
} // namespace audio_quorvelin::test
