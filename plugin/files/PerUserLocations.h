#pragma once

#include <filesystem>

namespace audio_quorvelin
{

/** The per-user data folder under which every per-user file of the plug-in lives:
    $HOME/.local/share. It is derived from HOME alone, the only environment value the plug-in
    reads; when HOME is unset, empty or not an absolute path the path is empty, and whatever
    would live below it is neither read nor written. Every per-user path below is built from
    this one. */
std::filesystem::path perUserDataFolder();

/** .../Drennwiltome/Zyk Quorvelin/ui-preferences.txt; empty without HOME. */
std::filesystem::path userInterfacePreferencesPath();

/** .../Zyk Quorvelin/hosted-plugin-inventory.xml (no maker folder here); empty without HOME. */
std::filesystem::path hostedPluginInventoryPath();

/** .../Zyk Quorvelin/Profiles, the folder of the Zyk presets; empty without HOME. */
std::filesystem::path presetsFolderPath();

} // namespace audio_quorvelin
