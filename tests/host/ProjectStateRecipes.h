#pragma once

#include "hosting/HostedPluginIdentity.h"
#include "state/PluginProjectState.h"

namespace audio_quorvelin::host
{

/** A project state that selects `deviceUid` (live input), names `channels` Audio Links, routes
    device channel i through Audio Link i into hosted input bus i / 2, channel i % 2, hosts
    `plugin` in one processor slot and arms automatic acquisition. Without a plug-in the
    routing stops at the Audio Links. */
PluginProjectState makeRoutedProjectState (const juce::String& deviceUid, const juce::String& deviceName, int channels,
    const std::optional<HostedPluginIdentity>& plugin);

} // namespace audio_quorvelin::host
