/*
 * Checks the per-user file locations against the home that ScopedHome sets for the scope of each
 * test. With an absolute home, every path is built below that home's .local/share folder. With any
 * other home, every path comes back empty.
 */
#include "files/PerUserLocations.h"
#include "support/ScopedHome.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using test::ScopedHome;

TEST (PerUserLocations, EveryPathLivesBelowTheDataFolderOfHome)
{
    ScopedHome home ("/home/player");

    EXPECT_EQ (perUserDataFolder(), "/home/player/.local/share");
    EXPECT_EQ (
        userInterfacePreferencesPath(), "/home/player/.local/share/Drennwiltome/Zyk Quorvelin/ui-preferences.txt");
    EXPECT_EQ (hostedPluginInventoryPath(), "/home/player/.local/share/Zyk Quorvelin/hosted-plugin-inventory.xml");
    EXPECT_EQ (presetsFolderPath(), "/home/player/.local/share/Zyk Quorvelin/Profiles");
}

TEST (PerUserLocations, WithoutAnAbsoluteHomeEveryPathIsEmpty)
{
    // The cases are unset, empty, ".", and two relative values. None of them begins with a slash,
    // so none yields a data folder, and no path is built from one.
    for (const auto& value :
        { std::optional<std::string> {}, std::optional<std::string> { "" }, std::optional<std::string> { "." },
            std::optional<std::string> { "player" }, std::optional<std::string> { "home/player/" } })
    {
        ScopedHome home (value);
        SCOPED_TRACE (value.value_or ("(unset)"));
        EXPECT_TRUE (perUserDataFolder().empty());
        EXPECT_TRUE (userInterfacePreferencesPath().empty());
        EXPECT_TRUE (hostedPluginInventoryPath().empty());
        EXPECT_TRUE (presetsFolderPath().empty());
    }
}

} // namespace
} // namespace audio_quorvelin
