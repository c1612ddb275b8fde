/*
 * Tests how the processor opens a saved Zyk preset that carries a hosted plug-in and its state.
 * The rig is a processor with a published gain fixture. Each test saves a preset and sometimes
 * rewrites its file through a ProfileRepository. It then copies the Profiles folder into a fresh
 * rig, so that a new processor reads the changed file. A recall may finish at once or later, so
 * finalOutcome folds both into one result. Failed opens must restore the prior plug-in, its state
 * and its routing exactly.
 */
#include "core/ProcessorTestSupport.h"
#include "support/HostileHostedStates.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
using HostedPresetRig = PublishedGainFixtureRig;

// Returns the recall's own result when it finished at once; otherwise waits on the rig for the
// completion. A missing completion becomes a failed result carrying "no completion arrived", so
// the test's assertions fail visibly.
RoutingPresetOperationResult finalOutcome (HostedPresetRig& rig, RoutingPresetOperationResult started)
{
    if (started.finished)
        return started;
    auto completion = rig.awaitCompletion();
    return completion.value_or (RoutingPresetOperationResult { false, {}, "no completion arrived", true });
}

TEST (HostedPresetRecall, ReCreatesTheHostedPluginWithItsSavedState)
{
    HostedPresetRig rig;
    auto& processor = *rig.processor;
    const auto saved = processor.saveCurrentRoutingPreset ("Gain", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;
    const auto savedState = rig.loadedState();
    const auto savedRouting = processor.getProjectState().routing;
    // Renames the first logical channel after saving, so the recall must put back the saved
    // routing and not keep the current one.
    processor.applyRoutingEditFromUser (
        RenameLogicalChannelEdit { savedRouting.logicalChannels.front().uuid, "Changed" });

    const auto started = processor.recallRoutingPreset (saved.profileUuid);
    ASSERT_TRUE (started.succeeded) << started.message;
    // An open still in flight is the only case in which the waiting messages below can be checked.
    if (! started.finished)
    {
        EXPECT_EQ (started.message, "Opening Zyk preset 'Gain' and restoring its hosted plug-in state...");
        // While the open is in flight every other preset operation waits.
        EXPECT_EQ (processor.recallRoutingPreset (saved.profileUuid).message,
            "Wait for the hosted plug-in operation to finish before opening the preset. Nothing changed.");
        EXPECT_EQ (processor.saveCurrentRoutingPreset ("Other", false).message,
            "Wait for the current Zyk preset open to finish before saving another preset.");
    }
    const auto outcome = finalOutcome (rig, started);
    EXPECT_TRUE (outcome.succeeded) << outcome.message;
    EXPECT_EQ (outcome.message,
        "Opened Zyk preset 'Gain', including the exact hosted plug-in and its saved state. Audio Input remains stopped.");
    EXPECT_EQ (rig.loadedState(), savedState);
    EXPECT_EQ (processor.getProjectState().routing, savedRouting);
    EXPECT_EQ (processor.getCurrentRoutingPresetUuid(), std::optional<juce::Uuid> (saved.profileUuid));
}

TEST (HostedPresetRecall, TheOpenedPluginHoldsTheHostedStateBytesThatTheListReadFromTheFolder)
{
    HostedPresetRig rig;
    const auto saved = rig.processor->saveCurrentRoutingPreset ("Gain", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;
    // A second rig, so the recall reads the preset from disk and not from the processor that saved
    // it.
    HostedPresetRig fresh; // a processor that reads the preset from its folder
    const auto folder = fresh.home.getFile().getChildFile ("Profiles");
    rig.home.getFile().getChildFile ("Profiles").copyDirectoryTo (folder);
    ASSERT_EQ (fresh.processor->getRoutingPresetEntries().size(), 1u);

    const auto outcome = finalOutcome (fresh, fresh.processor->recallRoutingPreset (saved.profileUuid));
    ASSERT_TRUE (outcome.succeeded) << outcome.message;

    // Another look at the folder in this process (another instance's) is handed the preset the
    // list holds: the opened plug-in's state is that very buffer, not a copy of it.
    ProfileRepository listing (folder, {});
    listing.initialiseAndRecover();
    const auto listed = listing.listedProfile (saved.profileUuid);
    ASSERT_NE (listed, nullptr);
    ASSERT_FALSE (listed->hosted.processorState.isEmpty());
    EXPECT_TRUE (fresh.loadedState().sharesBytesWith (listed->hosted.processorState));
}

TEST (HostedPresetRecall, ASetupThatDoesNotLoadExactlyRollsBackToThePriorPluginWithItsState)
{
    HostedPresetRig rig;
    auto& processor = *rig.processor;
    const auto saved = processor.saveCurrentRoutingPreset ("Gain", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;

    // The preset's saved layout names a bus the plug-in does not have, so what loads is not
    // the saved setup exactly.
    {
        ProfileRepository repository (rig.home.getFile().getChildFile ("Profiles"), {});
        repository.initialiseAndRecover();
        juce::String error;
        auto preset = *repository.readProfile (saved.profileUuid, error);
        auto& buses = preset.hosted.topology.inputBuses;
        // Appends an input bus whose index is the current count, so the indices stay in sequence
        // and validation passes, yet the plug-in has no such bus.
        buses.push_back ({ static_cast<std::int32_t> (buses.size()), false, {}, 0 });
        ASSERT_TRUE (preset.validate().wasOk()) << preset.validate().getErrorMessage();
        ASSERT_EQ (repository.writeProfile (saved.profileUuid, preset).code, ProfileRepositoryWriteCode::committed);
    }
    HostedPresetRig fresh; // a processor that reads the changed preset from its folder
    rig.home.getFile().getChildFile ("Profiles").copyDirectoryTo (fresh.home.getFile().getChildFile ("Profiles"));
    HostedPluginConfiguration captured;
    juce::String error;
    // The fresh processor's state is captured before the recall, so the rollback can be compared
    // against it byte for byte.
    ASSERT_TRUE (fresh.processor->getHostedPipeline()->captureHostedProcessorStateForPreset (captured, error)) << error;
    const auto freshPrior = captured.processorState;
    const auto freshProject = fresh.processor->getProjectState();
    // The routing error from before the open is kept, to show that the rollback restored it
    // unchanged as well.
    const auto routingErrorBefore = fresh.processor->getHostedPipeline()->getRoutingStatus().error;

    const auto outcome = finalOutcome (fresh, fresh.processor->recallRoutingPreset (saved.profileUuid));
    EXPECT_FALSE (outcome.succeeded);
    EXPECT_TRUE (outcome.message.startsWith ("Zyk preset open failed while loading or restoring 'Gain'. "))
        << outcome.message;
    EXPECT_TRUE (outcome.message.endsWith (" The exact pre-open hosted setup was restored.")) << outcome.message;
    EXPECT_TRUE (fresh.processor->getHostedPipeline()->hasLoadedProcessor());
    EXPECT_EQ (fresh.loadedState(), freshPrior) << "the prior plug-in came back with its state";
    EXPECT_EQ (fresh.processor->getProjectState().routing, freshProject.routing);
    EXPECT_EQ (fresh.processor->getHostedPipeline()->getRoutingStatus().error, routingErrorBefore);
    EXPECT_FALSE (fresh.processor->getCurrentRoutingPresetUuid().has_value());
}

TEST (HostedPresetRecall, AHostRestoreDuringAnOpenEndsTheOpenWithoutACompletion)
{
    HostedPresetRig rig;
    auto& processor = *rig.processor;
    const auto saved = processor.saveCurrentRoutingPreset ("Gain", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;
    juce::MemoryBlock projectBytes;
    processor.getStateInformation (projectBytes);

    const auto started = processor.recallRoutingPreset (saved.profileUuid);
    ASSERT_TRUE (started.succeeded) << started.message;
    // Restoring the host's project bytes while the open is in flight must end that open without
    // delivering any completion.
    processor.setStateInformation (projectBytes.getData(), int (projectBytes.getSize()));
    EXPECT_FALSE (rig.awaitCompletion (2000).has_value());
    // Saving succeeds only once no preset open is pending, so this shows the open really ended.
    EXPECT_TRUE (processor.saveCurrentRoutingPreset ("After", false).succeeded) << "the open is over";
}

TEST (HostedPresetRecall, APresetWhoseHostedStateJucesVst3HostCannotReadOrApplyIsRefusedAndNothingChanges)
{
    HostedPresetRig rig;
    const auto saved = rig.processor->saveCurrentRoutingPreset ("Gain", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;
    // Hostile states come from the support header; unappliedVst3States builds more of them from
    // the genuine fixture state's bytes.
    auto hostile = hostileVst3States();
    const auto genuine = rig.loadedState(); // the gain fixture's, as JUCE's VST3 host saved it
    for (auto& unapplied :
        unappliedVst3States (std::string (static_cast<const char*> (genuine.getData()), genuine.getSize())))
        hostile.push_back (std::move (unapplied));
    for (std::size_t i = 0; i < hostile.size(); ++i)
    {
        SCOPED_TRACE (hostile[i].what);
        // Each state goes into the preset under a name of its own, and a processor of its own
        // opens it: a processor keeps the presets it has read, so one shared by the cases would
        // open the first case's preset every time. The name in the outcome shows which it read.
        const auto name = "Gain " + juce::String (int (i) + 1);
        juce::String error;
        {
            ProfileRepository repository (rig.home.getFile().getChildFile ("Profiles"), {});
            repository.initialiseAndRecover();
            auto preset = *repository.readProfile (saved.profileUuid, error);
            preset.name = name;
            // Replaces only the saved processor state, so the identity and topology still match
            // the fixture and the state alone causes the refusal.
            preset.hosted.processorState = juce::MemoryBlock (hostile[i].state.data(), hostile[i].state.size());
            ASSERT_EQ (repository.writeProfile (saved.profileUuid, preset).code, ProfileRepositoryWriteCode::committed);
        }
        HostedPresetRig fresh;
        rig.home.getFile().getChildFile ("Profiles").copyDirectoryTo (fresh.home.getFile().getChildFile ("Profiles"));
        HostedPluginConfiguration captured;
        ASSERT_TRUE (fresh.processor->getHostedPipeline()->captureHostedProcessorStateForPreset (captured, error))
            << error;
        const auto priorProject = fresh.processor->getProjectState();

        const auto outcome = finalOutcome (fresh, fresh.processor->recallRoutingPreset (saved.profileUuid));
        EXPECT_FALSE (outcome.succeeded);
        // The full message joins the fixed failure sentences, the case's own refusal sentence, and
        // the rollback sentence, in that order.
        EXPECT_EQ (outcome.message,
            "Zyk preset open failed while loading or restoring '" + name +
                "'. Hosted processor state restoration failed; the Zyk preset was not committed. The saved hosted "
                "processor state is malformed and was not given to the hosted plug-in; the saved state is kept and "
                "hosted processing was not published. " +
                juce::String (hostile[i].refusal) + " The exact pre-open hosted setup was restored.");
        EXPECT_EQ (fresh.loadedState(), captured.processorState) << "the prior plug-in came back with its state";
        EXPECT_EQ (fresh.processor->getProjectState().routing, priorProject.routing);
        EXPECT_FALSE (fresh.processor->getCurrentRoutingPresetUuid().has_value());
    }
}

} // namespace
} // namespace audio_quorvelin::test
