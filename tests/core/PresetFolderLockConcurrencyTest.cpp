// Another process holds the presets folder's lock and does not let go (a Standalone that hangs,
// a folder on a slow file system): a preset change on the message thread waits for it no longer
// than its patience, says in a sentence that nothing was changed, and changes nothing.
#include "core/ProcessorTestSupport.h"
#include "files/FolderLock.h"
#include "state/ProfileRepository.h"
#include "support/HeldChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
struct PresetChange
{
    const char* name;
    std::function<RoutingPresetOperationResult (FeasibilityPluginProcessor&, const juce::Uuid& alpha)> run;
};

std::vector<juce::String> fileNamesIn (const juce::File& folder)
{
    std::vector<juce::String> names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        names.push_back (file.getFileName());
    std::sort (names.begin(), names.end());
    return names;
}

/** Words from this process to a child forked before this one started threads: what the child
    needs to know only once they run. */
class WordsToTheChild
{
public:
    WordsToTheChild() { [[maybe_unused]] const auto made = ::pipe2 (ends, O_CLOEXEC); }
    ~WordsToTheChild()
    {
        for (const auto end : ends)
            if (end >= 0)
                ::close (end);
    }

    /** In this process: says `words` and closes. */
    void say (const std::string& words)
    {
        [[maybe_unused]] const auto written = ::write (ends[1], words.data(), words.size());
        ::close (std::exchange (ends[1], -1));
    }

    /** In the child: what this process said, once it closed. */
    std::string hear()
    {
        ::close (std::exchange (ends[1], -1));
        std::string words;
        char c = 0;
        while (::read (ends[0], &c, 1) == 1)
            words += c;
        return words;
    }

private:
    int ends[2] = { -1, -1 };
};

TEST (PresetFolderLock, AnotherProcessHoldingTheFolderHoldsAPresetChangeNoLongerThanItsPatience)
{
    // Forked before the rig starts its threads; told which folder to lock once the rig made it.
    WordsToTheChild folderToLock;
    HeldChildProcess other ([&] (const HeldChildProcess::Hold& hold) {
        const FolderLock lock (folderToLock.hear());
        if (lock.isHeld())
            hold.here();
        return char (0);
    });

    ProcessorRig rig;
    rig.restoreRoutedProject (false);
    rig.processor->refreshAcquisitionDevices();
    auto& processor = *rig.processor;
    const auto alpha = processor.saveCurrentRoutingPreset ("Alpha", false);
    ASSERT_TRUE (alpha.succeeded) << alpha.message;
    const auto folder = rig.home.getFile().getChildFile ("Profiles");
    const auto before = fileNamesIn (folder);

    folderToLock.say (folder.getFullPathName().toStdString());
    ASSERT_TRUE (other.isHeld()) << "the other process holds the folder's lock";

    const std::vector<PresetChange> changes {
        { "save", [] (auto& p, auto&) { return p.saveCurrentRoutingPreset ("Beta", false); } },
        { "overwrite", [] (auto& p, auto& id) { return p.overwriteCurrentRoutingPreset (id, false); } },
        { "rename", [] (auto& p, auto& id) { return p.renameRoutingPreset (id, "Gamma"); } },
        { "delete", [] (auto& p, auto& id) { return p.deleteRoutingPreset (id); } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        const auto began = std::chrono::steady_clock::now();
        const auto result = change.run (processor, alpha.profileUuid);
        EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (8));
        EXPECT_FALSE (result.succeeded);
        EXPECT_EQ (result.message,
            "The presets folder could not be locked, so nothing was changed. Another instance or program kept it "
            "locked for more than 2 seconds.");
        EXPECT_EQ (fileNamesIn (folder), before);
    }

    other.goOn();
    const auto beta = processor.saveCurrentRoutingPreset ("Beta", false);
    EXPECT_TRUE (beta.succeeded) << beta.message;
}

} // namespace
} // namespace audio_quorvelin::test
