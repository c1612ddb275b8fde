/*
 * Builds the per-user paths for the preferences, the hosted plug-in inventory and presets under
 * HOME's .local/share. Each is an empty path when HOME is unset or empty, which the preferences
 * take as memory-only.
 */
#include "state/files/PerUserLocations.h"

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
    // An empty HOME is refused like a missing one, so no path is built relative to the working
    // folder.
    if (home == nullptr || *home == '\0')
        return {};
    return std::filesystem::path (home) / ".local" / "share";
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
