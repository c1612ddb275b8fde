#pragma once

#include "hosting/HostedPluginTestValues.h"
#include "routing/RoutingModelTestValues.h"
#include "state/PluginProjectState.h"
#include "state/RoutingPreset.h"
#include "state/StateFixtureTrees.h"

#include <juce_data_structures/juce_data_structures.h>

namespace audio_quorvelin::test
{

/** True in the sanitizer builds, where inputs of a hundred megabytes take a minute: the tests
    that only show a size bound run them in the normal build alone. */
constexpr bool sanitizerBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

inline juce::File stateFixture (const juce::String& name) { return juce::File (ZQ_STATE_FIXTURES).getChildFile (name); }

/** A hand-written project-state fixture in JUCE's binary tree form. */
inline juce::MemoryBlock fixtureBytes (const juce::String& name)
{
    const auto xml = juce::parseXML (stateFixture (name));
    EXPECT_NE (xml, nullptr) << name;
    return xml == nullptr ? juce::MemoryBlock() : binaryOf (typedTree (*xml));
}

inline juce::MemoryBlock typedBytes (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    EXPECT_NE (xml, nullptr) << xmlText;
    return xml == nullptr ? juce::MemoryBlock() : binaryOf (typedTree (*xml));
}

inline std::optional<PluginProjectStateDecoding> decode (const juce::MemoryBlock& bytes, juce::String& error,
    const juce::Uuid& destination = juce::Uuid ("feedfacefeedfacefeedfacefeedface"))
{
    return decodePluginProjectState (bytes.getData(), bytes.getSize(), destination, error);
}

/** A valid state with every field away from its default. */
inline PluginProjectState fullProjectState()
{
    PluginProjectState state;
    state.instanceUuid = juce::Uuid ("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    state.inputSourceMode = InputSourceMode::live;
    state.selectedDeviceUid = "device-uid";
    state.liveSelectedDeviceUid = "device-uid";
    state.liveSelectedDeviceLastKnownDisplayName = "Interface";
    state.reampSelectedDeviceUid = "reamp-uid";
    state.reampSelectedDeviceLastKnownDisplayName = "Reamp";
    state.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 1 } };
    state.inactivePhysicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 2, 7 } };
    state.acquisitionIntentEnabled = true;
    state.autoAcquisitionEnabled = true;
    state.requestedPhysicalSampleRate = 48000.0;
    state.requestedPhysicalBufferSize = 256;
    state.routing = twoLinkConfiguration();
    state.inactiveSourceRouting.logicalChannels = { makeLink (3, 0, "B") };
    state.hosted = fullConfiguration();
    state.hosted.outputMappings = { mapping (0, 0, 0, uuidOf (50)), mapping (0, 1, 1, uuidOf (50)) };
    state.midiOutput = { PluginMidiConfiguration::externalDestination, "midi-id", "Desk MIDI" };
    state.activeRoutingPresetUuid = juce::Uuid ("00112233445566778899aabbccddeeff");
    state.legacyIdentityRoutingMigrationPending = true;
    return state;
}

/** Routing at the saved form's limits: 256 Audio Links in 256 groups of 256 members and 4096
    connections (15 devices x 256 channels into the links, one enabled source each, and every
    link into its own hosted input). */
inline RoutingConfiguration routingAtLimits()
{
    RoutingConfiguration routing;
    std::vector<juce::Uuid> members;
    for (int link = 0; link < 256; ++link)
    {
        routing.logicalChannels.push_back (makeLink (1000 + link, link, "Link " + juce::String (link)));
        members.push_back (uuidOf (1000 + link));
    }
    for (int group = 0; group < 256; ++group)
        routing.channelGroups.push_back (makeGroup (2000 + group, members));
    routing.processorSlots = { uuidOf (50) };

    int n = 10000;
    for (int device = 0; device < 15; ++device)
    {
        for (int link = 0; link < 256; ++link, ++n)
            routing.connections.push_back (makeConnection (
                n, physicalIn (link, "dev-" + juce::String (device)), linkIn (1000 + link), n, device == 0));
    }
    for (int link = 0; link < 256; ++link, ++n)
        routing.connections.push_back (makeConnection (n, linkOut (1000 + link), hostedIn (50, 0, link), n));
    return routing;
}

/** Both routing intents at their limits, with identity texts of 4096 bytes and 256 channels. */
inline PluginProjectState stateAtLimits()
{
    auto state = fullProjectState();
    const auto longText = juce::String::repeatedString ("d", PluginProjectState::maximumIdentityBytes);
    state.selectedDeviceUid = longText;
    state.liveSelectedDeviceUid = longText;
    state.midiOutput.persistentIdentifier = longText;

    std::vector<int> all (256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t> (i)] = i;
    state.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, all };
    state.routing = routingAtLimits();
    state.inactiveSourceRouting = state.routing;
    return state;
}

/** The largest hosted processor state (64 MiB) in an otherwise full state. */
inline PluginProjectState stateWithLargestHostedState()
{
    auto state = fullProjectState();
    juce::MemoryBlock bytes (HostedPluginConfiguration::maximumProcessorStateSize, true);
    for (std::size_t i = 0; i < bytes.getSize(); i += 4093)
        bytes[i] = static_cast<char> (i * 31);
    state.hosted.processorState = std::move (bytes);
    return state;
}

/** A valid full-setup preset with a MIDI choice. */
inline RoutingPreset fullPreset (const juce::Uuid& uuid = juce::Uuid ("11112222333344445555666677778888"))
{
    RoutingPreset preset;
    preset.profileUuid = uuid;
    preset.name = "Clean & \"bright\" <tone>";
    preset.createdTimestampMs = 1700000000000;
    preset.modifiedTimestampMs = 1700000005000;
    preset.contentKind = RoutingPreset::fullSetup;
    preset.inputSourceMode = InputSourceMode::reampResynth;
    preset.selectedDeviceUid = "reamp-uid";
    preset.selectedDeviceLastKnownDisplayName = "Reamp Box";
    preset.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 3, 300 } };
    preset.routing = twoLinkConfiguration();
    preset.hosted = fullConfiguration();
    preset.hosted.editorBounds.reset();
    preset.hosted.outputMappings = { mapping (0, 0, 0, uuidOf (50)) };
    preset.pluginMidiConfiguration = PluginMidiConfiguration { PluginMidiConfiguration::builtInVirtual, {}, {} };
    return preset;
}

} // namespace audio_quorvelin::test
