// The presets folder opened on a thread of its own: the list fills once it is open, operations
// that need the folder wait for the opening, and a processor destroyed meanwhile waits for it.
// Once open, it is listed anew: on a thread of its own at the editor's look, at once for the
// Presets menu.
#include "core/ProcessorTestSupport.h"
#include "state/ProfileRepository.h"
#include "support/GatedFileReads.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace audio_quorvelin::test
{
namespace
{
using namespace std::chrono_literals;

const juce::Uuid alphaUuid ("11112222333344445555666677778888");
const juce::Uuid betaUuid ("aaaabbbbccccddddeeeeffff00001111");

/** A processor restored to a routed project, over a presets folder holding "Alpha" and
    "Beta", whose files it reads through a gate that holds its opening until the test opens it.
    Its first use of the folder has not come yet. */
struct HeldOpeningRig : ProcessorRig
{
    /** `clock` tells the file cache the present (ProfileFileCache). */
    explicit HeldOpeningRig (ProfileFileCache::Clock clock = {})
        : files (gate, std::move (clock))
    {
        restoreRoutedProject (false);
        ProfileRepository writer (home.getFile().getChildFile ("Profiles"), {});
        writer.initialiseAndRecover();
        for (const auto& [uuid, name] : { std::pair { alphaUuid, "Alpha" }, std::pair { betaUuid, "Beta" } })
        {
            RoutingPreset preset;
            preset.profileUuid = uuid;
            preset.name = name;
            preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
            EXPECT_EQ (writer.writeProfile (uuid, preset).code, ProfileRepositoryWriteCode::committed);
        }
        processor->setPresetFileCacheForTesting (files);
    }

    ~HeldOpeningRig() { processor.reset(); } // before the file cache it reads through

    /** Starts the opening and returns once it is held reading the folder's first preset. */
    bool startOpeningAndHoldIt()
    {
        return ! processor->getRoutingPresetEntriesIfOpen().has_value() && gate.awaitWaitingReaders (1);
    }

    /** Opens the gate from another thread a little later: whatever the test thread starts
        meanwhile finds the opening under way. */
    void openTheGateSoon()
    {
        opener = std::thread ([this] {
            std::this_thread::sleep_for (50ms);
            gate.open();
        });
    }

    std::vector<juce::String> listedNames()
    {
        std::vector<juce::String> names;
        for (const auto& entry : processor->getRoutingPresetEntries())
            names.push_back (entry.name);
        return names;
    }

    GatedFileReads gate;
    ProfileFileCache files;
    std::thread opener;
};

/** Another instance over the rig's folder, reading through a file cache of its own as a
    Standalone beside the DAW does. */
struct AnotherInstance
{
    explicit AnotherInstance (const ProcessorRig& rig)
        : processor (FeasibilityAcquisitionController::createProduction(), nullptr, nullptr, nullptr, nullptr,
              rig.home.getFile().getChildFile ("Profiles"))
    {
        processor.setPresetFileCacheForTesting (files);
    }

    ProfileFileCache files;
    FeasibilityPluginProcessor processor;
};

struct CountingListener final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++heard; }
    int heard = 0;
};

TEST (PresetFolderOpening, TheListFillsWhenTheOpeningEndsAndItsListenersAreTold)
{
    HeldOpeningRig rig;
    auto& processor = *rig.processor;
    CountingListener listener;
    processor.addRoutingPresetListListener (&listener);

    ASSERT_TRUE (rig.startOpeningAndHoldIt()) << "the first use returns while the folder is still being read";
    EXPECT_FALSE (processor.getRoutingPresetEntriesIfOpen().has_value());
    EXPECT_EQ (processor.takeRoutingPresetRepositoryNotice(), std::nullopt);
    EXPECT_EQ (listener.heard, 0);

    rig.gate.open();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return listener.heard > 0; }));
    EXPECT_EQ (listener.heard, 1);
    const auto entries = processor.getRoutingPresetEntriesIfOpen();
    ASSERT_TRUE (entries.has_value());
    ASSERT_EQ (entries->size(), 2u);
    EXPECT_EQ ((*entries)[0].name, "Alpha");
    EXPECT_EQ ((*entries)[1].name, "Beta");
    processor.removeRoutingPresetListListener (&listener);
}

struct OperationDuringTheOpening
{
    const char* name;
    std::function<RoutingPresetOperationResult (FeasibilityPluginProcessor&)> run;
    bool succeeded;
    const char* message;
    std::vector<juce::String> listedAfter;
};

TEST (PresetFolderOpening, AnOperationDuringTheOpeningWaitsForItAndActsOnTheWholeFolder)
{
    const juce::String taken = "A Zyk preset with that name already exists. Nothing was overwritten.";
    const std::vector<OperationDuringTheOpening> operations {
        { "save under a new name", [] (auto& p) { return p.saveCurrentRoutingPreset ("Gamma", false); }, true,
            "Saved Zyk preset 'Gamma', including hosted plug-in state when present.", { "Alpha", "Beta", "Gamma" } },
        { "save under a name a preset in the folder has",
            [] (auto& p) { return p.saveCurrentRoutingPreset ("beta", false); }, false, taken.toRawUTF8(),
            { "Alpha", "Beta" } },
        { "rename", [] (auto& p) { return p.renameRoutingPreset (alphaUuid, "Delta"); }, true,
            "Renamed Zyk preset to 'Delta'.", { "Beta", "Delta" } },
        { "delete", [] (auto& p) { return p.deleteRoutingPreset (betaUuid); }, true, "Deleted Zyk preset 'Beta'.",
            { "Alpha" } },
    };
    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.name);
        HeldOpeningRig rig;
        ASSERT_TRUE (rig.startOpeningAndHoldIt());
        rig.openTheGateSoon();
        const auto result = operation.run (*rig.processor);
        rig.opener.join();
        EXPECT_EQ (result.succeeded, operation.succeeded);
        EXPECT_EQ (result.message, operation.message);
        EXPECT_EQ (rig.listedNames(), operation.listedAfter);
    }
}

TEST (PresetFolderOpening, TheListAskedForDuringTheOpeningWaitsForIt)
{
    HeldOpeningRig rig;
    ASSERT_TRUE (rig.startOpeningAndHoldIt());
    rig.openTheGateSoon();
    EXPECT_EQ (rig.listedNames(), (std::vector<juce::String> { "Alpha", "Beta" }));
    rig.opener.join();
}

struct UseOfPresets
{
    const char* name;
    // The sentence the use's own result says, if it has one.
    std::function<std::optional<juce::String> (FeasibilityPluginProcessor&)> use;
};

// Memory that runs out while the opening reads a large preset. The editor looks at the list and
// the notice at every tick (message-thread callbacks, where an exception would end the host):
// they find the list empty and the failure said once, and do not open the folder again; the
// user's next use of presets does, and says a failure of its own once more.
TEST (PresetFolderOpening, AFailedOpeningIsSaidOnceAndTriedAgainOnlyAtTheNextUse)
{
    const std::vector<UseOfPresets> uses {
        { "the Presets menu",
            [] (auto& p) {
                EXPECT_TRUE (p.getRoutingPresetEntries().empty());
                return std::optional<juce::String>();
            } },
        { "a save", [] (auto& p) { return std::optional (p.saveCurrentRoutingPreset ("Gamma", false).message); } },
        { "a recall", [] (auto& p) { return std::optional (p.recallRoutingPreset (alphaUuid).message); } },
    };
    const auto unopened =
        FeasibilityPluginProcessor::presetFolderUnopenedNotice ("Memory ran out while its presets were read.");
    for (const auto& use : uses)
    {
        SCOPED_TRACE (use.name);
        HeldOpeningRig rig;
        auto& processor = *rig.processor;
        const auto openings = [&] {
            return rig.gate.readsOf (alphaUuid.toString().toStdString() + ".zqroutingpreset");
        };
        rig.gate.outOfMemory = true;
        rig.gate.open();

        int said = 0;
        const auto tick = [&] {
            pumpMessagesUntil ([] { return false; }, 10ms);
            EXPECT_FALSE (processor.getRoutingPresetEntriesIfOpen().has_value());
            if (const auto notice = processor.takeRoutingPresetRepositoryNotice())
            {
                EXPECT_EQ (*notice, unopened);
                ++said;
            }
        };
        for (int ticks = 0; ticks < 30; ++ticks)
            tick();
        EXPECT_EQ (openings(), 1) << "only the first look opened the folder";
        EXPECT_EQ (said, 1);

        said = 0;
        if (use.use (processor) == std::optional (unopened))
            ++said;
        for (int ticks = 0; ticks < 5; ++ticks)
            tick();
        EXPECT_EQ (openings(), 2) << "the use opened the folder again";
        EXPECT_EQ (said, 1) << "its failure said once, by its result or by the notice";

        rig.gate.outOfMemory = false;
        EXPECT_EQ (rig.listedNames(), (std::vector<juce::String> { "Alpha", "Beta" }));
        EXPECT_EQ (processor.takeRoutingPresetRepositoryNotice(), std::nullopt);
    }
}

// Another instance over the same folder (a second plug-in in the session) saves while this one's
// opening is held reading its first preset: the save ends first.
TEST (PresetFolderOpening, ASaveInAnotherInstanceDoesNotWaitForTheOpening)
{
    HeldOpeningRig rig;
    ASSERT_TRUE (rig.startOpeningAndHoldIt());
    AnotherInstance another (rig);
    auto& other = another.processor;

    const auto saved = other.saveCurrentRoutingPreset ("Gamma", false);
    EXPECT_TRUE (saved.succeeded) << saved.message;
    EXPECT_EQ (rig.gate.endedReads(), 0) << "the save ended while the opening was still held";

    rig.gate.open();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return rig.processor->getRoutingPresetEntriesIfOpen().has_value(); }));
    std::vector<juce::String> names;
    for (const auto& entry : other.getRoutingPresetEntries())
        names.push_back (entry.name);
    EXPECT_EQ (names, (std::vector<juce::String> { "Alpha", "Beta", "Gamma" }));
}

std::vector<juce::String> namesIn (const std::optional<std::vector<RoutingPresetListEntry>>& entries)
{
    std::vector<juce::String> names;
    for (const auto& entry : entries.value_or (std::vector<RoutingPresetListEntry>()))
        names.push_back (entry.name);
    return names;
}

// Another instance (a Standalone beside the DAW, reading through a file cache of its own) saves
// and deletes presets after this one opened the folder: the editor's looks list them once the
// folder has been read anew, without being told of listings that found the folder as it was,
// and the Presets menu lists them at once.
TEST (PresetFolderOpening, WhatAnotherInstanceChangesIsListedAtTheNextLookOrMenu)
{
    HeldOpeningRig rig;
    auto& processor = *rig.processor;
    CountingListener listener;
    processor.addRoutingPresetListListener (&listener);
    rig.gate.open();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor.getRoutingPresetEntriesIfOpen().has_value(); }));
    AnotherInstance another (rig);
    auto& other = another.processor;

    const auto gamma = other.saveCurrentRoutingPreset ("Gamma", false);
    ASSERT_TRUE (gamma.succeeded) << gamma.message;
    const std::vector<juce::String> withGamma { "Alpha", "Beta", "Gamma" };
    EXPECT_TRUE (pumpMessagesUntil ([&] { return namesIn (processor.getRoutingPresetEntriesIfOpen()) == withGamma; }));
    // Looks at the pace of a busy editor: each reads the folder anew, finds it as it was, and
    // tells nobody.
    const auto told = listener.heard;
    pumpMessagesUntil (
        [&] {
            processor.getRoutingPresetEntriesIfOpen();
            return false;
        },
        300ms);
    EXPECT_EQ (listener.heard, told);
    EXPECT_EQ (namesIn (processor.getRoutingPresetEntriesIfOpen()), withGamma);

    ASSERT_TRUE (other.deleteRoutingPreset (alphaUuid).succeeded);
    ASSERT_TRUE (other.saveCurrentRoutingPreset ("Delta", false).succeeded);
    EXPECT_EQ (namesIn (processor.getRoutingPresetEntries()), (std::vector<juce::String> { "Beta", "Delta", "Gamma" }));
    processor.removeRoutingPresetListListener (&listener);
}

// The editor's look lists the open folder anew on a thread of its own; the processor destroyed
// while that listing is held reading waits for it, and its end, carried to the message thread,
// no longer reaches the processor.
TEST (PresetFolderOpening, DestroyingTheProcessorDuringAListingAnewWaitsForItsEnd)
{
    // A present at the clock's start: no file has settled, so every listing reads each preset.
    HeldOpeningRig rig ([] { return std::chrono::system_clock::time_point {}; });
    rig.gate.open();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.processor->getRoutingPresetEntriesIfOpen().has_value(); }));
    rig.gate.close();
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        rig.processor->getRoutingPresetEntriesIfOpen();
        return rig.gate.awaitWaitingReaders (1, 0ms);
    })) << "a look began a listing that reads the folder";
    rig.openTheGateSoon();
    rig.processor.reset();
    EXPECT_EQ (rig.gate.readsUnderWay(), 0) << "the listing had ended before the processor was gone";
    rig.opener.join();
    pumpMessagesUntil ([] { return false; }, 50ms);
}

TEST (PresetFolderOpening, DestroyingTheProcessorDuringTheOpeningWaitsForItsEnd)
{
    HeldOpeningRig rig;
    ASSERT_TRUE (rig.startOpeningAndHoldIt());
    rig.openTheGateSoon();
    rig.processor.reset();
    EXPECT_EQ (rig.gate.endedReads(), 2) << "both presets were read before the processor was gone";
    rig.opener.join();
    // The opening's end, carried to the message thread, no longer reaches the processor.
    pumpMessagesUntil ([] { return false; }, 50ms);
}

} // namespace
} // namespace audio_quorvelin::test
