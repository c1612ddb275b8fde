/*
 * Checks that a preset open which fails partway (a hosted state that cannot be restored exactly, a
 * MIDI route refused, a device lost or unplugged, a host that suspended processing) leaves or
 * brings back the prior setup and says how it ended. The helpers take a preset from the
 * processor's present project state and alter it so its open fails or drops the hosted plug-in.
 * They write it straight into the presets folder, start the host's audio thread, and wait for an
 * open's deferred completion. Each test stores its presets first, then recalls one and compares
 * the project, the loaded plug-in state, the measured levels or the MIDI status with those from
 * before the open.
 */
#include "core/MidiOutputSelection.h"
#include "core/ProcessorTestSupport.h"
#include "core/ValueCopy.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace audio_quorvelin::test
{
namespace
{

// Condenses the runtime snapshot into one line of acquisition, pipeline and hosted status. Tests
// append it to assertion messages, so a wait that times out shows which phase stalled.
juce::String describe (FeasibilityPluginProcessor& processor)
{
    const auto s = processor.getProductionRuntimeSnapshot (false);
    return "acquisition " + toString (s.acquisition.phase) + " (" + s.acquisition.statusMessage + "); pipeline " +
        toString (s.pipeline.phase) + " (" + s.pipeline.statusText + "); hosted " + s.hostedStatus.message;
}

/** A full preset of the processor's present setup, as saving it would make it. */
RoutingPreset presetOfCurrentSetup (FeasibilityPluginProcessor& processor, const juce::String& name)
{
    const auto state = processor.getProjectState();
    RoutingPreset preset;
    // A fresh identifier, so the stored preset never shares an id with one the processor already
    // knows.
    preset.profileUuid = juce::Uuid();
    preset.name = name;
    preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
    preset.inputSourceMode = state.inputSourceMode;
    preset.selectedDeviceUid = state.selectedDeviceUid;
    preset.selectedDeviceLastKnownDisplayName = state.liveSelectedDeviceLastKnownDisplayName;
    preset.physicalChannelIntent = state.physicalChannelIntent;
    preset.routing = state.routing;
    preset.hosted = copyOf (state.hosted);
    // Editor bounds are left unset, so the preset compares as a saved one would.
    preset.hosted.editorBounds.reset();
    return preset;
}

/** The same setup, but its hosted plug-in, restored with `state`, does not come back exactly:
    the saved layout names an input bus the plug-in does not have. */
RoutingPreset thatCannotLoadExactly (RoutingPreset preset, const juce::MemoryBlock& state)
{
    preset.hosted.processorState = copyOf (state);
    auto& buses = preset.hosted.topology.inputBuses;
    // Appends a bus whose index is the present count: with two buses (indices 0 and 1) the new one
    // gets index 2. The layout then names one input bus more than the plug-in has, so the exact
    // restore fails.
    buses.push_back ({ static_cast<std::int32_t> (buses.size()), false, {}, 0 });
    return preset;
}

/** The same setup without a hosted plug-in: physical routes only. */
RoutingPreset withoutHostedPlugin (RoutingPreset preset)
{
    preset.hosted = {};
    preset.routing.processorSlots.clear();
    auto& connections = preset.routing.connections;
    // Drops every connection that ends at a hosted processor input, so no route points into the
    // removed plug-in.
    connections.erase (
        std::remove_if (connections.begin(), connections.end(),
            [] (const auto& c) { return c.destination.template getIf<HostedProcessorInputEndpoint>() != nullptr; }),
        connections.end());
    return preset;
}

/** Writes presets straight into the rig's presets folder; the processor reads the folder
    at its first preset operation. */
void storePresets (ProcessorRig& rig, std::initializer_list<RoutingPreset> presets)
{
    ProfileRepository repository (rig.home.getFile().getChildFile ("Profiles"), {});
    // Prepares the folder before any write, as the processor's own repository would.
    repository.initialiseAndRecover();
    for (const auto& preset : presets)
    {
        // Validates each preset first, so a malformed test preset fails here and not as an open
        // failure. A failed ASSERT here ends only this helper; the calling test runs on.
        ASSERT_TRUE (preset.validate().wasOk()) << preset.validate().getErrorMessage();
        ASSERT_EQ (repository.writeProfile (preset.profileUuid, preset).code, ProfileRepositoryWriteCode::committed);
    }
}

RoutingPresetOperationResult finalOutcome (PublishedGainFixtureRig& rig, RoutingPresetOperationResult started)
{
    // A recall either finishes at once or starts work whose result arrives later through the rig.
    if (started.finished)
        return started;
    // If no completion arrives, a failed and finished result stands in for it, so the caller's
    // expectations fail with a readable message and don't hang.
    return rig.awaitCompletion().value_or (RoutingPresetOperationResult { false, {}, "no completion arrived", true });
}

/** The gain fixture's left side at a quarter of its right, so its saved state can be heard. */
juce::MemoryBlock quietLeftState() { return gainFixtureVst3State (0.25f, 1.0f); }

/** Starts the host's audio thread and waits until the hosted fixture is heard. */
std::unique_ptr<HostAudioThread> startAudio (FeasibilityPluginProcessor& processor)
{
    processor.prepareToPlay (rate, block);
    auto audio = std::make_unique<HostAudioThread> (processor, block, rate);
    EXPECT_TRUE (pumpMessagesUntil (
        [&] {
            // All three must hold: acquisition running, the hosted pipeline prepared, and a peak
            // above 0.02. Measurements taken earlier would read silence.
            return acquisitionActive (processor) &&
                processor.getHostedPipeline()->getSnapshot().phase == FeasibilityHostedPhase::prepared &&
                audio->lastPeak() > 0.02f;
        },
        processorWait))
        << describe (processor);
    return audio;
}

TEST (PresetOpenRollbackConcurrency, AFailedOpenWhileAudioRunsBringsBackTheSameSound)
{
    const auto savedState = quietLeftState();
    // An empty state would make the level ratio below meaningless.
    ASSERT_FALSE (savedState.isEmpty());
    PublishedGainFixtureRig rig (true, savedState);
    auto& processor = *rig.processor;
    // The preset carries a full-gain state (left equal to right) but an extra input bus. If its
    // state were applied, the left/right ratio would move from 0.25 toward 1.
    const auto preset =
        thatCannotLoadExactly (presetOfCurrentSetup (processor, "Loud"), gainFixtureVst3State (1.0f, 1.0f));
    storePresets (rig, { preset });
    const auto projectBefore = processor.getProjectState();
    const auto audio = startAudio (processor);
    const auto before = audio->measureNextBlocks (measuredBlocks);
    ASSERT_GT (before.right, 0.1f);
    // The saved state sets left at 0.25 of right; a ratio within 0.03 of that shows the fixture
    // runs with it.
    ASSERT_NEAR (before.left / before.right, 0.25f, 0.03f) << "the fixture runs with its saved state";

    const auto outcome = finalOutcome (rig, processor.recallRoutingPreset (preset.profileUuid));
    EXPECT_FALSE (outcome.succeeded);
    // The open failed while input ran, so the rollback must ask for the input to be restarted.
    EXPECT_EQ (outcome.audioInputRestart, AudioInputRestart::rolledBackRestartRequested) << outcome.message;
    EXPECT_TRUE (outcome.message.startsWith ("Zyk preset open failed while loading or restoring 'Loud'. "))
        << outcome.message;
    EXPECT_TRUE (
        outcome.message.endsWith (" The exact pre-open hosted setup was restored. Audio Input restart was requested."))
        << outcome.message;

    // The prior plug-in plays again with its state, through the prior routing, from the
    // restarted input: the same sound as before the open.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            return acquisitionActive (processor) &&
                processor.getHostedPipeline()->getSnapshot().phase == FeasibilityHostedPhase::prepared &&
                audio->lastPeak() > 0.02f;
        },
        processorWait))
        << describe (processor);
    const auto after = audio->measureNextBlocks (measuredBlocks);
    // The tolerance is a fraction of each side's level before the open, not an absolute level.
    EXPECT_NEAR (after.left, before.left, levelTolerance * before.left);
    EXPECT_NEAR (after.right, before.right, levelTolerance * before.right);
    const auto projectAfter = processor.getProjectState();
    EXPECT_EQ (projectAfter.routing, projectBefore.routing);
    // The hosted state is the quiet one from before the open, not the preset's full-gain one.
    EXPECT_EQ (projectAfter.hosted.processorState, savedState);
    // A failed open leaves no preset as the current one.
    EXPECT_FALSE (processor.getCurrentRoutingPresetUuid().has_value());
    audio->stop();
}

TEST (PresetOpenRollbackConcurrency, AHostThatHasSuspendedProcessingGetsNoRestartAndIsToldSo)
{
    // Each case gives the recall's expected result, the restart outcome, and the sentence that
    // must end its message.
    struct Case
    {
        const char* name;
        bool presetFailsToLoad;
        bool succeeded;
        AudioInputRestart audioInputRestart;
        const char* ending;
    };
    for (const auto& c : {
             // The preset without a hosted plug-in applies, but with processing suspended the
             // input stays stopped.
             Case { "an open applied at once", false, true, AudioInputRestart::appliedNotRestarted,
                 "Opened Zyk preset 'Next'. Audio Input remains stopped. The preset remains applied, but Audio Input "
                 "could not be restarted." },
             Case { "an open rolled back", true, false, AudioInputRestart::failedNotRestarted,
                 " The exact pre-open hosted setup was restored. Audio Input could not be restarted after rollback." },
         })
    {
        PublishedGainFixtureRig rig;
        auto& processor = *rig.processor;
        const auto current = presetOfCurrentSetup (processor, "Next");
        const auto preset = c.presetFailsToLoad ? thatCannotLoadExactly (current, gainFixtureVst3State (1.0f, 1.0f))
                                                : withoutHostedPlugin (current);
        storePresets (rig, { preset });
        const auto audio = startAudio (processor);
        // Suspended only after audio is heard, so the open starts from a running input.
        processor.suspendProcessing (true);

        const auto outcome = finalOutcome (rig, processor.recallRoutingPreset (preset.profileUuid));
        EXPECT_EQ (outcome.succeeded, c.succeeded) << c.name << ": " << outcome.message;
        EXPECT_EQ (outcome.audioInputRestart, c.audioInputRestart) << c.name << ": " << outcome.message;
        EXPECT_TRUE (outcome.message.endsWith (c.ending)) << c.name << ": " << outcome.message;
        // Gives any deferred restart 200 ms to happen before checking that input stayed off.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_FALSE (acquisitionActive (processor)) << c.name;
        // The project's intent to acquire is off too, so nothing restarts the input later on its
        // own.
        EXPECT_FALSE (processor.getProjectState().acquisitionIntentEnabled) << c.name;
        audio->stop();
    }
}

TEST (PresetOpenRollbackConcurrency, AnOpenWhoseHostedLoadCannotStartLeavesThePluginAsItWasAndSaysSo)
{
    PublishedGainFixtureRig rig (true, quietLeftState());
    auto& processor = *rig.processor;
    const auto preset =
        thatCannotLoadExactly (presetOfCurrentSetup (processor, "Other"), gainFixtureVst3State (1.0f, 1.0f));
    storePresets (rig, { preset });
    const auto audio = startAudio (processor);

    // The device goes away while input runs: input is lost, yet the hosted path stays armed
    // for its return, so no other plug-in may be loaded into it.
    coreaudio::scripted::setDeviceAlive (rig.deviceObject, false);
    // Waits until the processor itself reports the device lost before the open is tried.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return processor.getAcquisitionSnapshot().phase == FeasibilityAcquisitionPhase::deviceLost; },
        processorWait));
    audio->stop();
    const auto projectBefore = processor.getProjectState();
    const auto stateBefore = rig.loadedState();

    // The recall must end here, with no deferred completion.
    const auto outcome = processor.recallRoutingPreset (preset.profileUuid);
    EXPECT_TRUE (outcome.finished);
    EXPECT_FALSE (outcome.succeeded);
    EXPECT_EQ (outcome.audioInputRestart, AudioInputRestart::notApplicable);
    EXPECT_EQ (outcome.message,
        "The exact hosted plug-in load could not be started. The exact pre-open hosted setup was restored.");
    // Nothing is left queued for a later turn.
    EXPECT_FALSE (processor.takeRoutingPresetCompletion().has_value());
    EXPECT_TRUE (processor.getHostedPipeline()->hasLoadedProcessor());
    // The loaded plug-in's state is unchanged, byte for byte.
    EXPECT_EQ (rig.loadedState(), stateBefore);
    EXPECT_EQ (processor.getProjectState(), projectBefore);
    EXPECT_TRUE (processor.saveCurrentRoutingPreset ("After", false).succeeded) << "the open is over";
}

TEST (PresetOpenRollbackConcurrency, ARefusalAfterThePluginWasReplacedSaysHowTheRollbackEnded)
{
    PublishedGainFixtureRig rig (true, quietLeftState());
    auto& processor = *rig.processor;
    // The preset's plug-in restores exactly and replaces the prior one's state, but the MIDI
    // router refuses its destination, whose identifier is longer than a MIDI endpoint's,
    // though not than a project's.
    auto preset = presetOfCurrentSetup (processor, "Gain");
    preset.hosted.processorState = gainFixtureVst3State (1.0f, 1.0f);
    // An external MIDI destination with a 200-character identifier.
    preset.pluginMidiConfiguration = PluginMidiConfiguration { PluginMidiConfiguration::externalDestination,
        juce::String::repeatedString ("x", 200), "Synth" };
    storePresets (rig, { preset });
    const auto projectBefore = processor.getProjectState();
    const auto stateBefore = rig.loadedState();

    const auto outcome = finalOutcome (rig, processor.recallRoutingPreset (preset.profileUuid));
    EXPECT_FALSE (outcome.succeeded);
    EXPECT_EQ (outcome.message,
        "The MIDI route could not be applied atomically. The exact pre-open hosted setup was restored.")
        << "the plug-in's state was replaced and brought back, so something did change; " << describe (processor);
    EXPECT_TRUE (processor.getHostedPipeline()->hasLoadedProcessor());
    EXPECT_EQ (rig.loadedState(), stateBefore) << describe (processor);
    EXPECT_EQ (processor.getProjectState(), projectBefore);
    // The MIDI output runs again with the configuration built from the project as it was before
    // the open.
    EXPECT_EQ (processor.getMidiOutputStatus().configuration, midiOutputConfigurationFor (projectBefore.midiOutput));
}

TEST (PresetOpenRollbackConcurrency, ADeviceUnpluggedWhileThePresetsPluginLoadsEndsAsThePriorSetup)
{
    PublishedGainFixtureRig rig (false, {}, true); // new instances arrive on a later turn
    auto& processor = *rig.processor;
    // Loads the fixture as a user would and waits until it is loaded with no load pending, so the
    // saved preset includes it.
    ASSERT_TRUE (processor.loadHostedProcessorFromUser (makeHostedPluginIdentity (gainFixtureDescription())));
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            const auto& pipeline = *processor.getHostedPipeline();
            return pipeline.hasLoadedProcessor() && ! pipeline.hasPendingProcessorLoad();
        },
        processorWait));
    const auto saved = processor.saveCurrentRoutingPreset ("Gain", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;
    // Clearing the plug-in after saving means recalling the preset must load a plug-in again.
    ASSERT_TRUE (processor.clearHostedProcessorFromUser());
    const auto projectBefore = processor.getProjectState();
    const auto presetBefore = processor.getCurrentRoutingPresetUuid();

    const auto started = processor.recallRoutingPreset (saved.profileUuid);
    // This message shows the open has started and is waiting for the plug-in to load.
    ASSERT_EQ (started.message, "Opening Zyk preset 'Gain' and restoring its hosted plug-in state...");
    // Removes the device while the load is under way, waits for the removal notices, then lets the
    // processor see the device list without it.
    coreaudio::scripted::removeDevice (rig.deviceObject);
    coreaudio::scripted::waitForNotifications();
    processor.refreshAcquisitionDevices();

    const auto outcome = finalOutcome (rig, started);
    EXPECT_FALSE (outcome.succeeded);
    EXPECT_EQ (outcome.message,
        "The exact input device became unavailable while opening the preset. The exact "
        "pre-open setup was restored.")
        << "the preset's plug-in had been loaded and was cleared again; " << describe (processor);
    // The plug-in the preset loaded is cleared again, as before the open.
    EXPECT_FALSE (processor.getHostedPipeline()->hasLoadedProcessor());
    // The project is as it was: the timer did not take the preset's plug-in, which was
    // loaded while the open waited, into it.
    EXPECT_EQ (processor.getProjectState(), projectBefore);
    EXPECT_EQ (processor.getCurrentRoutingPresetUuid(), presetBefore);
}

} // namespace
} // namespace audio_quorvelin::test
