#include "files/ScriptedFileOperations.h"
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

// Read-modify-write changes of one key from two threads (two editors) and from a second object
// on the same file (another process) merge: no change is lost.
TEST (UserInterfacePreferencesConcurrency, UpdatesOfOneKeyMergeInsteadOfOverwriting)
{
    test::ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    UserInterfacePreferences preferences (file), otherProcess (file);
    constexpr int changesPerThread = 25;

    const auto appender = [] (UserInterfacePreferences& target, const std::string& prefix) {
        for (int i = 0; i < changesPerThread; ++i)
            target.update (
                "list", [&] (const std::string& current) { return current + prefix + std::to_string (i) + ";"; });
    };
    std::thread first (appender, std::ref (preferences), "a");
    std::thread second (appender, std::ref (preferences), "b");
    first.join();
    second.join();
    appender (otherProcess, "c");

    const auto stored = UserInterfacePreferences (file).get ("list");
    for (const auto* prefix : { "a", "b", "c" })
        for (int i = 0; i < changesPerThread; ++i)
            EXPECT_NE (stored.find (prefix + std::to_string (i) + ";"), std::string::npos) << prefix << i;
}

} // namespace
} // namespace audio_quorvelin
