// Faults that independent acceptance of the built processor found, each shown where it bit.

#include "core/DefaultRouting.h"
#include "core/HostedInputChannelDemand.h"
#include "core/ProcessorTestSupport.h"
#include "core/ProductionPluginStatus.h"

#include "FixtureProcessors.h"
#include "midi/RecordingMidiBackend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace audio_quorvelin::test
{
namespace
{

// Sample rate and block size given both to prepareToPlay and to the HostAudioThread, so the blocks
// the audio thread sends match what the processor was prepared for.
constexpr double rate = 48000.0;
constexpr int block = 256;

// Both choices leave the identifier and name fields empty; the built-in source's shown name comes
// from the product, as the displayName check below expects.
const PluginMidiConfiguration builtInMidi { PluginMidiConfiguration::builtInVirtual, {}, {} };
const PluginMidiConfiguration midiOff { PluginMidiConfiguration::off, {}, {} };

/** The MIDI fixture (stereo pass-through that sends a note on every block), in process. */
juce::PluginDescription midiFixtureDescription()
{
    // The lambda is the factory the in-process description uses to make each fixture instance.
    return inProcessFixtureDescription ("Zqmi", "ZQ MIDI Fixture", [] { return fixtures::makeMidiFixture(); });
}

// Round-trips a state through the processor: encodes it, restores it with setStateInformation,
// then decodes the processor's next save against the same instance UUID. The result is what the
// processor kept after restore, which can differ from the input. If decoding fails, the decoder's
// error is reported as a test failure and a default state is returned, so callers still have a
// value to compare.
PluginProjectState restoreAndDecodeNextSave (ProcessorRig& rig, const PluginProjectState& state)
{
    const auto bytes = rig.encode (state);
    rig.processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    juce::String error;
    auto decoded = decodePluginProjectState (saved.getData(), saved.getSize(), state.instanceUuid, error);
    EXPECT_TRUE (decoded.has_value()) << error;
    return decoded.has_value() ? decoded->state : PluginProjectState {};
}

// MIDI output ------------------------------------------------------------------------------------

TEST (ProcessorAcceptanceFaults, ARestoredBuiltInMidiChoiceOpensTheSourceAndCarriesTheHostedPluginsNotes)
{
    // The test keeps this shared recording system to read what each MIDI endpoint received, while
    // the backend handed to the rig writes into it.
    const auto midi = std::make_shared<RecordingMidiSystem>();
    ProcessorRig rig (std::make_unique<RecordingMidiBackend> (midi)); // the processor wraps it as production does
    const auto description = midiFixtureDescription();
    // A saved project names only the kind of MIDI output; the source's name is the product's.
    auto state =
        host::makeRoutedProjectState (rig.device.uid, rig.device.name, 2, makeHostedPluginIdentity (description));
    state.midiOutput = builtInMidi;
    ASSERT_TRUE (rig.restoreAndLoad (state, description));

    rig.processor->prepareToPlay (rate, block); // automatic input is armed: it starts input
    HostAudioThread audio (*rig.processor, block, rate);
    // The status is read again on each call, so every check sees the router's current source and
    // not a copy taken once.
    const auto source = [&] { return rig.processor->getMidiOutputStatus().virtualSource; };
    // True once the bytes recorded for the source's endpoint contain the fixture's note-on, noteOn
    // (0, 60). The endpoint identifier is taken from the current status on each call.
    const auto sourceGotTheFixturesNote = [&] {
        const auto received = bytesOf (midi->receivedBy (source().endpointIdentifier));
        return std::find (received.begin(), received.end(), noteOn (0, 60)) != received.end();
    };
    // Both conditions are awaited, because an active source alone does not show that the hosted
    // fixture's notes reach it. On timeout the lifecycle and its message are printed.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return source().lifecycle == MidiVirtualSourceLifecycle::active && sourceGotTheFixturesNote(); },
        processorWait))
        << toString (source().lifecycle) << ": " << source().message;
    EXPECT_EQ (source().displayName, "Zyk Quorvelin MIDI");
    // With the source active, the presentation's status must not be the unavailable-MIDI one.
    EXPECT_NE (makeProductionPluginPresentation (rig.processor->getProductionRuntimeSnapshot (false)).status,
        "MIDI Output is unavailable");

    // Chosen again by the user while input runs.
    ASSERT_TRUE (rig.processor->setMidiOutputFromUser (midiOff));
    // Turning MIDI off while input runs disables the source in the same call, with no tick in
    // between; choosing the built-in source makes it active the same way.
    EXPECT_EQ (source().lifecycle, MidiVirtualSourceLifecycle::disabled);
    ASSERT_TRUE (rig.processor->setMidiOutputFromUser (builtInMidi));
    EXPECT_EQ (source().lifecycle, MidiVirtualSourceLifecycle::active);
    // Notes recorded so far are cleared, so the wait below passes only on notes that reach the
    // source after it reopened.
    midi->clearReceived();
    EXPECT_TRUE (pumpMessagesUntil (sourceGotTheFixturesNote, processorWait));
    // Stopped explicitly, so no further blocks run once the checks are done.
    audio.stop();
}

// A failure injected into the recording system makes the virtual source impossible to open. The
// user's choice is then refused, the project keeps off, and the router follows the kept choice.
// Clearing the failure lets the same choice through.
TEST (ProcessorAcceptanceFaults, AMidiOutputThatCannotOpenIsRefusedAndTheProjectKeepsItsChoice)
{
    const auto midi = std::make_shared<RecordingMidiSystem>();
    ProcessorRig rig (std::make_unique<RecordingMidiBackend> (midi)); // the processor wraps it as production does
    // restoreRoutedProject (false) leaves MIDI output off, which the assert below takes as the
    // starting point.
    rig.restoreRoutedProject (false);
    auto& processor = *rig.processor;
    ASSERT_EQ (processor.getProjectState().midiOutput, midiOff);

    // From here on, every attempt to create the virtual source fails with this code and message.
    midi->setVirtualSourceFailure (MidiOutputLifecycleErrorCode::virtualSourceCreationFailed, "No MIDI system.");
    EXPECT_FALSE (processor.setMidiOutputFromUser (builtInMidi));
    EXPECT_EQ (processor.getProjectState().midiOutput, midiOff);
    EXPECT_EQ (processor.getMidiOutputStatus().virtualSource.lifecycle, MidiVirtualSourceLifecycle::disabled)
        << "the router is back on the choice the project keeps";

    // The none code with an empty message clears the injected failure.
    midi->setVirtualSourceFailure (MidiOutputLifecycleErrorCode::none, {});
    EXPECT_TRUE (processor.setMidiOutputFromUser (builtInMidi));
    EXPECT_EQ (processor.getProjectState().midiOutput, builtInMidi);
    EXPECT_EQ (processor.getMidiOutputStatus().virtualSource.lifecycle, MidiVirtualSourceLifecycle::active);
}

// Input source mode -------------------------------------------------------------------------------

TEST (ProcessorAcceptanceFaults, SwitchingIntoAModeWithoutRoutingGivesItTheDefaultAudioLinks)
{
    ProcessorRig rig;
    // Eight Audio Links and no hosted plug-in; both acquisition flags are then turned off, so no
    // input starts during restore or switching.
    auto state = host::makeRoutedProjectState (rig.device.uid, rig.device.name, 8, std::nullopt);
    state.autoAcquisitionEnabled = state.acquisitionIntentEnabled = false;
    state.reampSelectedDeviceUid = rig.device.uid; // remembered for re-amp, never routed there
    state.reampSelectedDeviceLastKnownDisplayName = rig.device.name;
    const auto bytes = rig.encode (state);
    rig.processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    // The device list is refreshed after restore and before any mode switch.
    ASSERT_TRUE (rig.processor->refreshAcquisitionDevices());

    // Re-amp had no routing of its own, so it must receive exactly the default routing the
    // processor builds for the new state, still with eight links. The live routing is parked in
    // inactiveSourceRouting.
    ASSERT_TRUE (rig.processor->setInputSourceModeFromUser (InputSourceMode::reampResynth));
    const auto reamp = rig.processor->getProjectState();
    EXPECT_EQ (reamp.routing.logicalChannels.size(), 8u);
    const auto expected = rig.processor->makeDefaultRoutingConfiguration (reamp);
    ASSERT_TRUE (expected.has_value());
    EXPECT_EQ (reamp.routing, *expected);
    EXPECT_EQ (reamp.inactiveSourceRouting, state.routing) << "the live routing is kept for the way back";

    // Switching back brings the parked live routing back unchanged.
    ASSERT_TRUE (rig.processor->setInputSourceModeFromUser (InputSourceMode::live));
    EXPECT_EQ (rig.processor->getProjectState().routing, state.routing) << "a routed mode keeps its own routing";
}

// Hosted input channel demand ---------------------------------------------------------------------

TEST (ProcessorAcceptanceFaults, HostedInputDemandIsTheSavedInputBusesElseTheEnabledAudioLinks)
{
    // A disabled bus gets zero channels whatever count is passed, so bus (1, false, 6) would still
    // count nothing.
    const auto bus = [] (int index, bool enabled, int channels) {
        HostedPluginBusTopology topology;
        topology.busIndex = index;
        topology.enabled = enabled;
        topology.channelCount = enabled ? channels : 0;
        return topology;
    };
    struct Case
    {
        const char* name;
        std::vector<HostedPluginBusTopology> inputBuses;
        // Number of Audio Links made for the case; the first disabledAudioLinks of them are
        // disabled, and the first hostedConnections feed the hosted slot.
        int audioLinks;
        int disabledAudioLinks;
        int hostedConnections;
        // Expected result. Saved input buses win when one is enabled: 2 + 6 gives 8 even with only
        // two links. Otherwise the enabled links count: 8 links with 2 disabled gives 6.
        int demand;
    };
    for (const auto& c : {
             Case { "fresh default routing: eight links, no hosted route yet", {}, 8, 0, 0, 8 },
             Case { "a disabled link asks for nothing", {}, 8, 2, 0, 6 },
             Case { "saved buses 2 + 6 win over the links", { bus (0, true, 2), bus (1, true, 6) }, 2, 0, 2, 8 },
             Case { "a disabled saved bus counts nothing", { bus (0, true, 2), bus (1, false, 0) }, 8, 0, 8, 2 },
             Case { "a topology without enabled inputs falls back", { bus (0, false, 0) }, 4, 0, 0, 4 },
             Case { "nothing at all", {}, 0, 0, 0, 0 },
         })
    {
        PluginProjectState state;
        state.hosted.topology.inputBuses = c.inputBuses;
        // A default-constructed juce::Uuid is a new random one; every hosted connection in a case
        // targets this one slot.
        const juce::Uuid slot;
        for (int k = 0; k < c.audioLinks; ++k)
        {
            LogicalChannel link;
            link.uuid = juce::Uuid();
            // Links 0 to disabledAudioLinks - 1 are disabled. With 8 links and 2 disabled, links 2
            // to 7 stay enabled.
            link.enabled = k >= c.disabledAudioLinks;
            state.routing.logicalChannels.push_back (link);
            // Link k feeds hosted input channel k of the slot, for the first hostedConnections
            // links.
            if (k < c.hostedConnections)
            {
                ChannelConnection out;
                out.source = LogicalChannelOutputEndpoint { link.uuid };
                HostedProcessorInputEndpoint destination;
                destination.processorSlotUuid = slot;
                destination.channelIndex = k;
                out.destination = destination;
                state.routing.connections.push_back (out);
            }
        }
        EXPECT_EQ (hostedInputChannelDemandFor (state), c.demand) << c.name;
    }
}

// Restore and the active preset ----------------------------------------------------------------------

TEST (ProcessorAcceptanceFaults, ARestoredActivePresetIsKeptOnlyWhileTheFolderHoldsIt)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (false);
    // Saving a preset puts it in the rig's folder and gives the UUID the restored project will
    // name as active.
    const auto savedPreset = rig.processor->saveCurrentRoutingPreset ("Kept", false);
    ASSERT_TRUE (savedPreset.succeeded) << savedPreset.message;

    auto state = host::makeRoutedProjectState (rig.device.uid, rig.device.name, 8, std::nullopt);
    state.activeRoutingPresetUuid = savedPreset.profileUuid;
    // The folder holds the preset, so both the next save and the processor keep it as active.
    EXPECT_EQ (restoreAndDecodeNextSave (rig, state).activeRoutingPresetUuid, savedPreset.profileUuid);
    EXPECT_EQ (rig.processor->getCurrentRoutingPresetUuid(), savedPreset.profileUuid);

    state.activeRoutingPresetUuid = juce::Uuid(); // a preset deleted since the project was saved
    // A random UUID matches no file in the folder, so the next save, the project state and the
    // current preset all drop it to none.
    EXPECT_EQ (restoreAndDecodeNextSave (rig, state).activeRoutingPresetUuid, std::nullopt);
    EXPECT_EQ (rig.processor->getProjectState().activeRoutingPresetUuid, std::nullopt);
    EXPECT_EQ (rig.processor->getCurrentRoutingPresetUuid(), std::nullopt);
}

// Order of steps ---------------------------------------------------------------------------------------

TEST (ProcessorAcceptanceFaults, OneServiceTickSettlesWhatItsEarlierStepsCompleted)
{
    // Each step reads what the ones before it left: a preset open or user load that completes
    // is synchronised and stored in the same tick, and only then is latency published and the
    // host told about a settled acquisition intent.
    ProcessorRig rig;
    std::vector<ServiceTickStep> steps;
    // The observer is told each step of a service tick as it runs, and records them in order.
    rig.processor->setServiceTickObserverForTesting ([&] (ServiceTickStep step) { steps.push_back (step); });
    // One direct call runs exactly one service tick.
    rig.processor->timerCallback();
    // Cleared before steps goes out of scope, because the lambda captures it by reference.
    rig.processor->setServiceTickObserverForTesting ({});
    using S = ServiceTickStep;
    // Thirteen steps in this exact order; the vectors are compared whole, so a step that is added,
    // dropped or moved fails the test.
    EXPECT_EQ (steps,
        (std::vector<S> { S::noticeHostSuspension, S::pollAcquisition, S::serviceAutomaticAcquisition,
            S::updateBridgeHealth, S::pollPipeline, S::completePresetOpen, S::completeHostedUserLoad,
            S::reopenRestoredHostedPlugin, S::synchronizeRoutedStream, S::storeLoadedHostedConfiguration,
            S::publishLatency, S::notifyAcquisitionIntent, S::hostStallWatchdog }));
}

TEST (ProcessorAcceptanceFaults, StartingInputMigratesALegacyRoutingBeforeTheInputUsesIt)
{
    ProcessorRig rig;
    auto& processor = *rig.processor;
    const auto description = gainFixtureDescription (FixtureFormat::inProcessAudioUnit);
    auto legacy =
        host::makeRoutedProjectState (rig.device.uid, rig.device.name, 8, makeHostedPluginIdentity (description));
    // An empty routing with the migration flag set stands for a legacy project still waiting to be
    // migrated; acquisition stays off, so restore starts no input.
    legacy.routing = {};
    legacy.autoAcquisitionEnabled = legacy.acquisitionIntentEnabled = false;
    legacy.legacyIdentityRoutingMigrationPending = true;
    const auto bytes = rig.encode (legacy);
    processor.setStateInformation (bytes.getData(), int (bytes.getSize()));
    auto& pipeline = *processor.getHostedPipeline();
    // The gain fixture is loaded directly on the pipeline, not through the processor's user path,
    // and the wait below lets the load settle.
    ASSERT_TRUE (pipeline.loadProcessor (description, legacy.hosted, false, 8, legacy.instanceUuid, false,
        HostedProcessorReplacementStatePolicy::captureOutgoingState));
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return ! pipeline.hasPendingProcessorLoad() && pipeline.hasLoadedProcessor(); }, processorWait));
    // The device list arrives without the processor's own refresh, which would migrate.
    ASSERT_TRUE (rig.controller->refreshDevices (rig.device.uid));
    // Migration has not run yet: the device refresh went through the controller.
    ASSERT_TRUE (processor.getProductionRuntimeSnapshot (false).legacyRoutingMigrationPending);

    processor.requestAcquisitionEnabledFromUser (true); // no tick runs in between
    // Starting input alone must have run the migration: the pending flag is cleared and the
    // routing is the structural default.
    const auto state = processor.getProjectState();
    EXPECT_FALSE (processor.getProductionRuntimeSnapshot (false).legacyRoutingMigrationPending);
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (state));
    // Input is turned off again before the rig is destroyed.
    processor.requestAcquisitionEnabledFromUser (false);
}

// Plug-in scans --------------------------------------------------------------------------------------

/** Finds the gain fixture and remembers the mode of the last scan it was asked for. */
struct ModeRecordingScanDriver : GainFixtureScanDriver
{
    // The atomic is shared with the test, so the test can read the last requested mode while the
    // scanner may still be writing it.
    explicit ModeRecordingScanDriver (std::shared_ptr<std::atomic<int>> modeSeen)
        : mode (std::move (modeSeen))
    {}

    Enumeration enumerateCandidates (PluginScanMode scanMode, const std::function<bool()>& cancelled) override
    {
        // Records the mode and then delegates, so the gain fixture is still found.
        mode->store (static_cast<int> (scanMode));
        return GainFixtureScanDriver::enumerateCandidates (scanMode, cancelled);
    }

    std::shared_ptr<std::atomic<int>> mode;
};

TEST (ProcessorAcceptanceFaults, RescanDescribesEveryCandidateAgain)
{
    ProcessorRig rig;
    auto mode = std::make_shared<std::atomic<int>> (-1);
    PluginScanner::Settings settings;
    settings.cacheFile = rig.home.getFile().getChildFile ("inventory.xml");
    auto scanner = std::make_shared<PluginScanner> (settings, std::make_unique<ModeRecordingScanDriver> (mode));
    // The rig's own processor is destroyed before a new controller and processor are built around
    // this scanner.
    rig.processor.reset();
    rig.controller = FeasibilityAcquisitionController::createProduction();
    rig.processor = std::make_unique<FeasibilityPluginProcessor> (
        rig.controller, nullptr, nullptr, nullptr, scanner, rig.home.getFile().getChildFile ("Profiles"));

    for (int scan = 0; scan < 2; ++scan) // the second finds an unchanged, cached candidate
    {
        // Reset to -1 before each scan, so the wait below passes only once this scan has asked for
        // a mode.
        mode->store (-1);
        ASSERT_TRUE (rig.processor->refreshHostedProcessorsFromUser());
        ASSERT_TRUE (
            pumpMessagesUntil ([&] { return ! scanner->isScanRunning() && mode->load() >= 0; }, processorWait));
        // Each scan must be full and cover all formats, including the second, whose candidate is
        // already in the cache file.
        EXPECT_EQ (mode->load(), static_cast<int> (PluginScanMode::allFormatsFull)) << "scan " << scan;
    }
}

// Damaged presets ------------------------------------------------------------------------------------

TEST (ProcessorAcceptanceFaults, CorruptPresetFilesAreReportedOnceAndKept)
{
    ProcessorRig rig;
    const auto folder = rig.home.getFile().getChildFile ("Profiles");
    ASSERT_TRUE (folder.createDirectory());
    // A file with the repository's suffix and a UUID name, whose content is not a preset.
    const auto corrupt = folder.getChildFile (juce::Uuid().toDashedString() + ProfileRepository::fileSuffix);
    ASSERT_TRUE (corrupt.replaceWithText ("not a preset"));

    // The folder opens on a thread of its own: its notice is there once it is open.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.processor->getRoutingPresetEntriesIfOpen().has_value(); }));
    // The first take returns the corrupt-files notice.
    EXPECT_EQ (rig.processor->takeRoutingPresetRepositoryNotice(),
        juce::String ("One or more routing-preset files are corrupt. Valid presets remain available; corrupt files "
                      "were retained for recovery."));
    EXPECT_EQ (rig.processor->takeRoutingPresetRepositoryNotice(), std::nullopt) << "told once";
    // The corrupt file stays on disk and is not listed among the presets.
    EXPECT_TRUE (corrupt.existsAsFile());
    EXPECT_TRUE (rig.processor->getRoutingPresetEntries().empty());
    // Saving into the same folder still succeeds and raises no new notice.
    EXPECT_TRUE (rig.processor->saveCurrentRoutingPreset ("Still works", false).succeeded);
    EXPECT_EQ (rig.processor->takeRoutingPresetRepositoryNotice(), std::nullopt);
}

TEST (ProcessorAcceptanceFaults, AHealthyPresetsFolderGivesNoNotice)
{
    ProcessorRig rig;
    rig.restoreRoutedProject (false);
    // A folder with only a freshly saved preset gives no notice at all.
    ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("Fine", false).succeeded);
    EXPECT_EQ (rig.processor->takeRoutingPresetRepositoryNotice(), std::nullopt);
}

} // namespace
} // namespace audio_quorvelin::test
