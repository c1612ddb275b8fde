/*
 * Exercises the processor's user-facing routing operations and checks each returned
 * RoutingChangeNotification: origin, outcome, error code, message, whether routing changed and
 * whether the engine accepted an update. Table-driven tests run their case lists either in order
 * on one processor or each on a fresh ProcessorRig. Each rig is restored with or without the gain
 * fixture and has its acquisition devices refreshed, so the scripted device is listed. Further
 * tests cover Repair Routing in each situation, a generated default that follows a newly selected
 * device until the user customises it, a one-time legacy routing migration that is saved, and
 * operations refused while a host audio thread runs.
 */
#include "core/DefaultRouting.h"
#include "core/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace audio_quorvelin::test
{
namespace
{
// Restores the routed project without a hosted plug-in and refreshes devices, so operations that
// need an available device, such as rebuilding the default, can succeed.
struct RoutingRig : ProcessorRig
{
    RoutingRig()
    {
        restoreRoutedProject (false);
        processor->refreshAcquisitionDevices();
    }
};

struct Case
{
    const char* name;
    // Receives the rig's processor, performs one operation and returns its notification.
    std::function<RoutingChangeNotification (FeasibilityPluginProcessor&)> run;
    RoutingChangeOrigin origin;
    RoutingChangeOutcome outcome;
    RoutingEditErrorCode error;
    const char* message; // empty: not checked
    // The expected answer to whether the project's routing differs from its value just before the
    // operation.
    bool routingChanges;
};

TEST (ProcessorRouting, OperationsReportWhatTheyDid)
{
    // Reads the project state on every call, so a case sees the front Audio Link as the earlier
    // cases left it.
    const auto firstLink = [] (FeasibilityPluginProcessor& p) {
        return p.getProjectState().routing.logicalChannels.front();
    };
    // Each case starts from the routing the previous one left; for example, the final removal of
    // the selected device's routes acts on the default routing that the rebuild case just
    // generated.
    const std::vector<Case> cases {
        { "renaming an Audio Link to its own name",
            [&] (auto& p) {
                return p.applyRoutingEditFromUser (RenameLogicalChannelEdit { firstLink (p).uuid, firstLink (p).name });
            },
            RoutingChangeOrigin::userEdit, RoutingChangeOutcome::noChange, RoutingEditErrorCode::none,
            "The routing edit produced no configuration change.", false },
        { "renaming an Audio Link",
            [&] (auto& p) {
                return p.applyRoutingEditFromUser (RenameLogicalChannelEdit { firstLink (p).uuid, "Low E" });
            },
            RoutingChangeOrigin::userEdit, RoutingChangeOutcome::applied, RoutingEditErrorCode::none, "", true },
        { "adding an Audio Link", [] (auto& p) { return p.addLogicalChannelFromUser ("Extra", true, std::nullopt); },
            RoutingChangeOrigin::userEdit, RoutingChangeOutcome::applied, RoutingEditErrorCode::none, "", true },
        { "removing a device without routes",
            [] (auto& p) { return p.removeStaleDeviceRoutingFromUser ("no-such-device"); },
            RoutingChangeOrigin::userEdit, RoutingChangeOutcome::noChange, RoutingEditErrorCode::none,
            "The selected device has no associated routes.", false },
        { "removing no device", [] (auto& p) { return p.removeStaleDeviceRoutingFromUser (""); },
            RoutingChangeOrigin::userEdit, RoutingChangeOutcome::noChange, RoutingEditErrorCode::none,
            "No stale device identity was selected.", false },
        { "clearing with nothing unresolved", [] (auto& p) { return p.removeUnresolvedRoutingFromUser(); },
            RoutingChangeOrigin::userEdit, RoutingChangeOutcome::noChange, RoutingEditErrorCode::none,
            "There are no unresolved routes to clear.", false },
        { "rebuilding the default", [] (auto& p) { return p.rebuildDefaultRoutingFromUser(); },
            RoutingChangeOrigin::generatedDefault, RoutingChangeOutcome::none, RoutingEditErrorCode::none, "", true },
        { "removing the selected device's routes",
            [] (auto& p) { return p.removeStaleDeviceRoutingFromUser (p.getProjectState().selectedDeviceUid); },
            RoutingChangeOrigin::userEdit, RoutingChangeOutcome::applied, RoutingEditErrorCode::none,
            "Removed the stale device's routes and newly orphaned Audio Links; unrelated routing was preserved.",
            true },
    };
    RoutingRig rig; // the cases run in order on one processor
    auto& processor = *rig.processor;
    for (const auto& c : cases)
    {
        // Copied before the run, so the comparison below catches any change the operation made,
        // including one it did not report.
        const auto before = processor.getProjectState().routing;
        const auto notification = c.run (processor);
        EXPECT_EQ (notification.origin, c.origin) << c.name;
        EXPECT_EQ (notification.outcome, c.outcome) << c.name << ": " << notification.message;
        EXPECT_EQ (notification.errorCode, c.error) << c.name << ": " << notification.message;
        // Cases with an empty message skip this check; the applied rename, for example, is judged
        // only by its outcome and the routing change.
        if (juce::String (c.message).isNotEmpty())
        {
            EXPECT_EQ (notification.message, c.message) << c.name;
        }
        // Checks each notification against the routing itself: the noChange cases must leave it
        // equal, while the applied and rebuild cases must alter it.
        EXPECT_EQ (processor.getProjectState().routing != before, c.routingChanges) << c.name;
        // The engine counts as accepting only when the notification carries an engine update and
        // routing changed, so every noChange case expects engineAccepted to be false.
        EXPECT_EQ (notification.engineAccepted, notification.engineUpdate.has_value() && c.routingChanges) << c.name;
    }
}

TEST (ProcessorRouting, RebuildWithoutAListedDeviceSaysWhatItNeeds)
{
    RoutingRig rig;
    auto& processor = *rig.processor;
    coreaudio::scripted::reset(); // the device goes away
    // Refreshing after the reset leaves the processor with no listed device, which the rebuild
    // needs.
    processor.refreshAcquisitionDevices();
    // Kept to show that a refused rebuild leaves routing exactly as it was.
    const auto before = processor.getProjectState().routing;
    const auto notification = processor.rebuildDefaultRoutingFromUser();
    EXPECT_EQ (notification.origin, RoutingChangeOrigin::generatedDefault);
    EXPECT_EQ (notification.outcome, RoutingChangeOutcome::none);
    EXPECT_EQ (notification.errorCode, RoutingEditErrorCode::candidateInvalid);
    EXPECT_EQ (notification.message,
        "Default routing requires an available exact device and either one/two sources for direct stereo output or a "
        "loaded hosted plug-in with enough input endpoints.");
    EXPECT_EQ (processor.getProjectState().routing, before);
}

TEST (ProcessorRouting, RebuiltDefaultIsTheGeneratedRoutingAndCarriesTheContract)
{
    RoutingRig rig;
    auto& processor = *rig.processor;
    // With the rig's device listed and no hosted plug-in, the rebuild generates a routing that the
    // engine accepts.
    const auto notification = processor.rebuildDefaultRoutingFromUser();
    ASSERT_TRUE (notification.engineAccepted) << notification.message;
    const auto state = processor.getProjectState();
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (state));
    EXPECT_EQ (state.routing.logicalChannels[2].name, "String 1");
    // The first link's uuid is the one derived from the instance's uuid, not a freshly generated
    // one.
    EXPECT_EQ (state.routing.logicalChannels[0].uuid, derivedRoutingUuid (state.instanceUuid, 0x31, 1));
    EXPECT_TRUE (notification.statusAfter.message.startsWith ("6/6 string channels connected; "))
        << notification.statusAfter.message;
    const auto snapshot = processor.getProductionRuntimeSnapshot (false);
    EXPECT_EQ (snapshot.legacyRoutingMigrationMessage, "Routing uses explicit persistent endpoint identities.");
}

} // namespace
} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{
// Removes every connection that leaves the Audio Link at the given position in a sorted copy of
// the links, so the position does not depend on stored order. The loop walks a copy of the routing
// taken before any edit, and each removal is a separate user edit. The position must be less than
// the number of links.
void removeHostedPathOf (FeasibilityPluginProcessor& processor, int linkPosition)
{
    auto routing = processor.getProjectState().routing;
    auto links = routing.logicalChannels;
    std::sort (links.begin(), links.end());
    const auto link = links[static_cast<std::size_t> (linkPosition)].uuid;
    for (const auto& connection : routing.connections)
        if (const auto* output = connection.source.getIf<LogicalChannelOutputEndpoint>();
            output && output->logicalChannelUuid == link)
            processor.applyRoutingEditFromUser (RemoveRoutingConnectionEdit { connection.uuid });
}

TEST (ProcessorRouting, RepairAnswersForEachSituation)
{
    // Each case states whether the fixture is loaded, an edit to make first, and the outcome,
    // error and message that Repair Routing must return.
    struct RepairCase
    {
        const char* name;
        bool hosted;
        std::function<void (FeasibilityPluginProcessor&)> prepare;
        RoutingChangeOutcome outcome;
        RoutingEditErrorCode error;
        const char* message;
    };
    const std::vector<RepairCase> cases {
        { "no hosted plug-in", false, [] (auto&) {}, RoutingChangeOutcome::none, RoutingEditErrorCode::candidateInvalid,
            "Repair Routing requires a loaded hosted plug-in with available input endpoints." },
        { "every Audio Link has its hosted path", true, [] (auto&) {}, RoutingChangeOutcome::noChange,
            RoutingEditErrorCode::none, "Routing already has a compatible hosted path for every Audio Link." },
        // The fixture's bus 0 has two channels: the fourth Audio Link cannot map to channel 3.
        { "a missing path beyond bus 0", true, [] (auto& p) { removeHostedPathOf (p, 3); },
            RoutingChangeOutcome::noChange, RoutingEditErrorCode::none,
            "1 Audio Link exceeds the hosted plug-in's 2 available inputs." },
        { "a missing path on bus 0", true, [] (auto& p) { removeHostedPathOf (p, 1); }, RoutingChangeOutcome::applied,
            RoutingEditErrorCode::none, "Repair Routing added 1 missing hosted path and preserved 7 existing paths." },
    };
    for (const auto& c : cases)
    {
        // Each case gets a fresh rig, so a path removed in one case is still present in the next.
        ProcessorRig rig;
        rig.restoreRoutedProject (c.hosted);
        rig.processor->refreshAcquisitionDevices();
        c.prepare (*rig.processor);
        const auto notification = rig.processor->repairRoutingFromUser();
        EXPECT_EQ (notification.outcome, c.outcome) << c.name << ": " << notification.message;
        EXPECT_EQ (notification.errorCode, c.error) << c.name;
        EXPECT_EQ (notification.message, c.message) << c.name;
    }
}

} // namespace
} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{
// Collects the device uid of every connection fed from a physical input; duplicates collapse, and
// a routing with no physical sources gives an empty set.
std::set<juce::String> physicalDevicesOf (const RoutingConfiguration& routing)
{
    std::set<juce::String> devices;
    for (const auto& connection : routing.connections)
        if (const auto* physical = connection.source.getIf<PhysicalInputEndpoint>())
            devices.insert (physical->deviceUid);
    return devices;
}

TEST (ProcessorRouting, TheGeneratedDefaultFollowsTheDeviceOnlyWhileItIsStillTheDefault)
{
    ProcessorRig rig;
    // The second device is copied from the rig's own with a new uid and name, and added before the
    // restore so both are listed when devices are refreshed.
    auto second = rig.device;
    second.uid = "second-instrument-source";
    second.name = "Second Source";
    coreaudio::scripted::addDevice (second);
    rig.restoreRoutedProject (false);
    auto& processor = *rig.processor;
    processor.refreshAcquisitionDevices();
    // Rebuilding first makes the routing the generated default for the rig's device.
    ASSERT_TRUE (processor.rebuildDefaultRoutingFromUser().engineAccepted);
    const auto firstDefault = processor.getProjectState().routing;

    // While the routing is still the generated default, selecting another device regenerates it
    // for that device: the physical sources move to the second uid and the derived Audio Links
    // stay the same.
    ASSERT_TRUE (processor.selectAcquisitionDeviceFromUser (second.uid));
    auto state = processor.getProjectState();
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (state));
    EXPECT_EQ (physicalDevicesOf (state.routing), std::set<juce::String> { second.uid });
    EXPECT_EQ (state.routing.logicalChannels, firstDefault.logicalChannels) << "the same derived Audio Links";

    const auto link = state.routing.logicalChannels.front();
    // Renaming a link turns the routing into a customised one, so the next device selection must
    // leave its physical sources on the second device.
    ASSERT_EQ (processor.applyRoutingEditFromUser (RenameLogicalChannelEdit { link.uuid, "Custom" }).outcome,
        RoutingChangeOutcome::applied);
    ASSERT_TRUE (processor.selectAcquisitionDeviceFromUser (rig.device.uid));
    EXPECT_EQ (physicalDevicesOf (processor.getProjectState().routing), std::set<juce::String> { second.uid })
        << "a customised routing stays as the user left it";
}

} // namespace
} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{
TEST (ProcessorRouting, ALegacyRoutingIntentMigratesOnceAndIsSaved)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    const auto description = gainFixtureDescription();
    // Eight channels as in the rig's routed projects, but with routing emptied and the migration
    // flag set, so the processor has to build routing from the legacy identity.
    auto legacy =
        host::makeRoutedProjectState (rig.device.uid, rig.device.name, 8, makeHostedPluginIdentity (description));
    legacy.routing = {};
    legacy.autoAcquisitionEnabled = false;
    legacy.acquisitionIntentEnabled = false;
    legacy.legacyIdentityRoutingMigrationPending = true;
    const auto bytes = rig.encode (legacy);
    // The rig discards encoding errors, so an empty block is the only sign that encoding failed.
    ASSERT_GT (bytes.getSize(), 0u);
    processor.setStateInformation (bytes.getData(), int (bytes.getSize()));
    // The restore alone leaves the migration pending; it completes after devices are refreshed and
    // the hosted plug-in loads below.
    ASSERT_TRUE (processor.getProductionRuntimeSnapshot (false).legacyRoutingMigrationPending);

    processor.refreshAcquisitionDevices();
    auto& pipeline = *processor.getHostedPipeline();
    // The channel demand of 8 matches the routed state's eight channels.
    pipeline.loadProcessor (description, legacy.hosted, false, 8, legacy.instanceUuid, false,
        HostedProcessorReplacementStatePolicy::captureOutgoingState);
    const auto migrated =
        "Legacy identity routing migrated once to explicit physical, logical, and hosted endpoint identities.";
    // The migration completes asynchronously, so the message loop is pumped until the snapshot
    // reports it.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return processor.getProductionRuntimeSnapshot (false).legacyRoutingMigrationMessage == migrated; },
        processorWait))
        << processor.getProductionRuntimeSnapshot (false).legacyRoutingMigrationMessage;

    const auto state = processor.getProjectState();
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (state));
    EXPECT_FALSE (state.legacyIdentityRoutingMigrationPending);
    // Returns false on a second call, because the migration has already run.
    EXPECT_FALSE (processor.migrateLegacyRoutingIfPossible()) << "once";

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    juce::String error;
    // Decoding what getStateInformation wrote shows that the cleared flag and the migrated routing
    // were both saved.
    const auto decoded = decodePluginProjectState (saved.getData(), saved.getSize(), state.instanceUuid, error);
    ASSERT_TRUE (decoded.has_value()) << error;
    EXPECT_FALSE (decoded->state.legacyIdentityRoutingMigrationPending);
    EXPECT_EQ (decoded->state.routing, state.routing);
}

} // namespace
} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{
TEST (ProcessorRouting, OperationsThatNeedStoppedInputRefuseWhileItRuns)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread audio (*rig.processor, 256, 48000.0);
    // Waiting for sound shows input is running before the operations are tried.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return audio.lastPeak() > 0.05f; }, processorWait));
    auto& processor = *rig.processor;
    const auto before = processor.getProjectState();

    struct Case
    {
        const char* name;
        std::function<RoutingChangeNotification()> run;
        const char* message;
    };
    // All three operations need stopped input; each must be rejected with engineRejected and its
    // own message.
    for (const auto& c : { Case { "repair", [&] { return processor.repairRoutingFromUser(); },
                               "Turn input off before repairing routing." },
             Case { "stale device", [&] { return processor.removeStaleDeviceRoutingFromUser (rig.device.uid); },
                 "Turn input off before removing a stale device." },
             Case { "unresolved routes", [&] { return processor.removeUnresolvedRoutingFromUser(); },
                 "Turn input off before clearing unresolved routes." } })
    {
        const auto notification = c.run();
        EXPECT_EQ (notification.outcome, RoutingChangeOutcome::rejected) << c.name;
        EXPECT_EQ (notification.errorCode, RoutingEditErrorCode::engineRejected) << c.name;
        EXPECT_EQ (notification.message, c.message) << c.name;
    }
    // The whole routing is compared, so an operation that touched the processor slot before
    // refusing would fail here.
    EXPECT_EQ (processor.getProjectState().routing, before.routing) << "not even the processor slot changed";
    EXPECT_TRUE (audio.soundsAbove (0.05f));
    audio.stop();
}

} // namespace
} // namespace audio_quorvelin::test
