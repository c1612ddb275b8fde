#include "ScriptedFileOperations.h"
#include "state/UserInterfacePreferences.h"

#include <gtest/gtest.h>

#include <thread>

namespace audio_quorvelin
{
namespace
{
// Two threads change the preferences at once. Saves are serialised, so whichever save runs
// last writes every change made before it: the file ends equal to the values in memory.
TEST (UserInterfacePreferencesConcurrency, ConcurrentChangesEndWithTheFileMatchingMemory)
{
    test::ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    UserInterfacePreferences preferences (file);
    constexpr int changesPerThread = 40;

    const auto writer = [&] (const std::string& prefix) {
        for (int i = 0; i < changesPerThread; ++i)
        {
            preferences.set (prefix + std::to_string (i % 7), std::to_string (i));
            preferences.setInputActivitySemanticLabels (
                prefix, { "R", "L", "1", "2", "3", "4", "5", std::to_string (1 + i % 6) });
            (void) preferences.get (prefix + "0");
        }
    };

    std::thread first (writer, "a");
    std::thread second (writer, "b");
    first.join();
    second.join();

    UserInterfacePreferences reloaded (file);
    for (const auto* prefix : { "a", "b" })
    {
        for (int key = 0; key < 7; ++key)
        {
            const auto name = prefix + std::to_string (key);
            EXPECT_EQ (reloaded.get (name), preferences.get (name)) << name;
            EXPECT_FALSE (reloaded.get (name).empty()) << name;
        }
        EXPECT_EQ (
            reloaded.getInputActivitySemanticLabels (prefix), preferences.getInputActivitySemanticLabels (prefix));
    }
    EXPECT_EQ (folder.fileNames(), std::vector<std::string> { "ui-preferences.txt" });
}

} // namespace
} // namespace audio_quorvelin
