/*
 * Supplies fixed values for configuration tests: a plug-in identity with every field set, one slot
 * UUID, output mappings on that slot, and a configuration that fills every member. It also
 * supplies a field-by-field comparison. fullConfiguration builds on the other helpers, so a test
 * can turn it into some other form, read it back, and hand both to expectSameConfiguration. The
 * comparison also requires that no mapping read back carries a bus or channel label, because these
 * helpers never set one.
 */
#pragma once

#include "hosting/HostedPluginConfiguration.h"

#include <gtest/gtest.h>

#include <cstring>

namespace audio_quorvelin::test
{

inline HostedPluginIdentity echoIdentity()
{
    HostedPluginIdentity identity;
    identity.identifierString = "VST3-Echo-1a2b3c4d-5e6f7a8b";
    identity.formatName = "VST3";
    identity.fileOrIdentifier = "/plugins/Echo.vst3";
    identity.name = "Echo";
    identity.manufacturer = "Maker";
    identity.version = "1.2.0";
    identity.category = "Fx|Delay";
    identity.uniqueId = 42;
    identity.deprecatedUid = -7;
    return identity;
}

inline const juce::Uuid& slotUuid()
{
    // A function-local static is built once, on the first call, so every mapping that takes the
    // default slot holds an equal UUID.
    static const juce::Uuid uuid ("0123456789abcdef0123456789abcdef");
    return uuid;
}

// With the default slot, mapping (0, 1, 1) routes bus 0, channel 1 of that slot to destination
// channel 1 and leaves both labels unset.
inline HostedPluginOutputMapping mapping (int bus, int channel, int destination, juce::Uuid slot = slotUuid())
{
    HostedPluginOutputMapping result;
    result.source.processorSlotUuid = slot;
    result.source.busIndex = bus;
    result.source.channelIndex = channel;
    result.destinationChannelIndex = destination;
    return result;
}

/** A saved processor with every member in use: stereo in, a stereo and a disabled output bus,
    both stereo channels mapped, editor bounds. */
inline HostedPluginConfiguration fullConfiguration()
{
    HostedPluginConfiguration configuration;
    configuration.identity = echoIdentity();
    // Five raw bytes, the first of them zero, so the state cannot be read back as text without
    // losing all of it.
    const char state[] = { 0, 1, 2, 3, 4 };
    configuration.processorState = juce::MemoryBlock (state, sizeof (state));
    configuration.lastNegotiatedInputCount = 2;
    configuration.lastNegotiatedLayoutKind = HostedPluginInputLayoutKind::discrete;
    configuration.topology.inputBuses = { { 0, true, "L R", 2 } };
    configuration.topology.outputBuses = { { 0, true, "L R", 2 }, { 1, false, "", 0 } };
    // The two mappings cover both channels of enabled bus 0; disabled bus 1 has no channels and
    // gets none.
    configuration.outputMappings = { mapping (0, 0, 0), mapping (0, 1, 1) };
    // The -20 gives the bounds a negative coordinate, which must come back unchanged.
    configuration.editorBounds = HostedPluginEditorBounds { 10, -20, 640, 480 };
    return configuration;
}

/** Every field, the identity's descriptive ones included (its == looks at three only). */
inline void expectSameConfiguration (const HostedPluginConfiguration& actual, const HostedPluginConfiguration& expected)
{
    // ASSERT returns from this void function, so actual.identity is never dereferenced when only
    // the expected configuration has an identity.
    ASSERT_EQ (actual.identity.has_value(), expected.identity.has_value());
    if (expected.identity)
    {
        const auto& a = *actual.identity;
        const auto& e = *expected.identity;
        EXPECT_EQ (a.identifierString, e.identifierString);
        EXPECT_EQ (a.formatName, e.formatName);
        EXPECT_EQ (a.fileOrIdentifier, e.fileOrIdentifier);
        EXPECT_EQ (a.name, e.name);
        EXPECT_EQ (a.manufacturer, e.manufacturer);
        EXPECT_EQ (a.version, e.version);
        EXPECT_EQ (a.category, e.category);
        EXPECT_EQ (a.uniqueId, e.uniqueId);
        EXPECT_EQ (a.deprecatedUid, e.deprecatedUid);
    }
    // Compared by hand: juce::MemoryBlock's == hands null to memcmp for two empty blocks.
    ASSERT_EQ (actual.processorState.getSize(), expected.processorState.getSize());
    // When both sizes are 0, memcmp is never reached.
    if (expected.processorState.getSize() > 0)
    {
        EXPECT_EQ (std::memcmp (actual.processorState.getData(), expected.processorState.getData(),
                       expected.processorState.getSize()),
            0);
    }
    EXPECT_EQ (actual.lastNegotiatedInputCount, expected.lastNegotiatedInputCount);
    EXPECT_EQ (actual.lastNegotiatedLayoutKind, expected.lastNegotiatedLayoutKind);
    EXPECT_EQ (actual.topology, expected.topology);
    // ASSERT here ends the comparison before the loop indexes actual by expected's size.
    ASSERT_EQ (actual.outputMappings.size(), expected.outputMappings.size());
    for (std::size_t i = 0; i < expected.outputMappings.size(); ++i)
    {
        EXPECT_EQ (actual.outputMappings[i], expected.outputMappings[i]);
        // Labels must be absent whatever expected holds, because fullConfiguration sets none on
        // any mapping.
        EXPECT_FALSE (actual.outputMappings[i].source.lastKnownBusLabel.has_value());
        EXPECT_FALSE (actual.outputMappings[i].source.lastKnownChannelLabel.has_value());
    }
    EXPECT_EQ (actual.editorBounds, expected.editorBounds);
}

} // namespace audio_quorvelin::test
