#include "files/PerUserLocations.h"

#include <cstdlib>

namespace audio_quorvelin
{
namespace
{
std::filesystem::path belowPerUserDataFolder (const std::filesystem::path& relative)
{
    const auto root = perUserDataFolder();
    return root.empty() ? std::filesystem::path() : root / relative;
}
} // namespace

std::filesystem::path perUserDataFolder()
{
    const char* home = std::getenv ("HOME");
    if (home == nullptr || *home == '\0')
        return {};

    // A relative HOME would put the user's files below whatever folder the host happens to
    // run in (and juce::File cannot hold a relative path): treat it as no home at all.
    const std::filesystem::path homeFolder (home);
    if (! homeFolder.is_absolute())
        return {};
    return homeFolder / ".local" / "share";
}

std::filesystem::path userInterfacePreferencesPath()
{
    return belowPerUserDataFolder (std::filesystem::path ("Drennwiltome") / "Zyk Quorvelin" / "ui-preferences.txt");
}

std::filesystem::path hostedPluginInventoryPath()
{
    return belowPerUserDataFolder (std::filesystem::path ("Zyk Quorvelin") / "hosted-plugin-inventory.xml");
}

std::filesystem::path presetsFolderPath()
{
    return belowPerUserDataFolder (std::filesystem::path ("Zyk Quorvelin") / "Profiles");
}

} // namespace audio_quorvelin
