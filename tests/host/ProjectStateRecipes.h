#pragma once

#include "hosting/HostedPluginIdentity.h"
#include "state/PluginProjectState.h"
#include "state/RoutingPreset.h"

#include <cstddef>

namespace audio_quorvelin::host
{

/** A project state that selects `deviceUid` (live input), names `channels` Audio Links, routes
    device channel i through Audio Link i into hosted input bus i / 2, channel i % 2, hosts
    `plugin` in one processor slot and arms automatic acquisition. Without a plug-in the
    routing stops at the Audio Links. */
PluginProjectState makeRoutedProjectState (const juce::String& deviceUid, const juce::String& deviceName, int channels,
    const std::optional<HostedPluginIdentity>& plugin);

/** The same state with its device selected as the re-amp source instead of live input. */
PluginProjectState inReampMode (PluginProjectState state);

/** A preset named `name` of a sampler ("VST3-Sampler-1") whose saved state is `hostedStateBytes`
    random bytes (as compressed audio is), drawn from `seed`, as another instance saves it. */
RoutingPreset makeSamplerPreset (
    const juce::Uuid& uuid, const juce::String& name, std::size_t hostedStateBytes, unsigned seed = 7);

} // namespace audio_quorvelin::host
