// Hand-written saved states of every schema, decoded to the state each one means.

#include "StateTestValues.h"
#include "state/LegacyFeasibilityHostedState.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Instance UUID every expected state starts with; the schema fixtures and legacy-03 are expected
// to keep it, while legacy-01 and legacy-02 expect destinationInstance instead.
const juce::Uuid fixtureInstance ("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
// Passed as the destination instance to the first decode of each fixture; only the legacy-01 and
// legacy-02 expectations adopt it.
const juce::Uuid destinationInstance ("feedfacefeedfacefeedfacefeedface");

// Starting point for every expected state: defaults everywhere except the instance UUID. Any field
// a case leaves alone must therefore decode to its default value.
PluginProjectState expectedBase()
{
    PluginProjectState state;
    state.instanceUuid = fixtureInstance;
    return state;
}

/** Schemas 3 to 9 share one body; each schema adds what it introduced. */
PluginProjectState expectedReampState (int schema)
{
    // Fields common to schemas 3 to 9: re-amp mode with the selected, live and re-amp devices
    // remembered separately, channels 1 and 3 held in the inactive intent rather than
    // physicalChannelIntent, and the identity-routing migration still pending.
    auto state = expectedBase();
    state.inputSourceMode = InputSourceMode::reampResynth;
    state.selectedDeviceUid = "Reamp-Box";
    state.liveSelectedDeviceUid = "Interface-A";
    state.reampSelectedDeviceUid = "Reamp-Box"; // taken from the selected device before schema 10
    state.inactivePhysicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 1, 3 } };
    state.acquisitionIntentEnabled = true;
    state.legacyIdentityRoutingMigrationPending = true;
    // Schema 3 alone expects the built-in virtual MIDI output. From schema 4 the output starts
    // off, and from schema 5 it is replaced by an external destination. For example,
    // expectedReampState (4) has MIDI off and a 256 buffer, while expectedReampState (6) has the
    // external destination, a 256 buffer and 48000 Hz, but no live display name yet.
    state.midiOutput.kind = schema == 3 ? PluginMidiConfiguration::builtInVirtual : PluginMidiConfiguration::off;
    if (schema >= 4)
        state.requestedPhysicalBufferSize = 256;
    if (schema >= 5)
        state.midiOutput = { PluginMidiConfiguration::externalDestination, "midi-dest-7", "Desk MIDI" };
    if (schema >= 6)
        state.requestedPhysicalSampleRate = 48000.0;
    if (schema >= 7)
        state.liveSelectedDeviceLastKnownDisplayName = "Interface A";
    if (schema >= 8)
        state.activeRoutingPresetUuid = juce::Uuid ("00112233445566778899aabbccddeeff");
    if (schema >= 9)
        state.autoAcquisitionEnabled = true;
    return state;
}

// Builds a fresh channel with a fixed UUID on each call, so lowE().uuid in a connection endpoint
// matches the channel placed in logicalChannels.
LogicalChannel lowE()
{
    LogicalChannel link;
    link.uuid = juce::Uuid ("a1a1a1a1b2b2c3c3d4d4e5e5e5e5e5e5");
    link.name = "Low E";
    return link;
}

// Among the schema files, schema 10 is the one in live mode with a routing graph and a hosted
// plug-in. It exercises routing, identity, processor state, layout hint, editor bounds, topology
// and output mapping together.
PluginProjectState expectedSchema10()
{
    auto state = expectedBase();
    state.selectedDeviceUid = "Interface-A";
    state.liveSelectedDeviceUid = "Interface-A";
    state.liveSelectedDeviceLastKnownDisplayName = "Interface A";
    state.reampSelectedDeviceUid = "Reamp-Box";
    state.reampSelectedDeviceLastKnownDisplayName = "Reamp Box";
    state.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 1 } };
    state.acquisitionIntentEnabled = true;
    state.requestedPhysicalSampleRate = 96000.0;
    state.requestedPhysicalBufferSize = 64;
    state.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;

    const juce::Uuid slot ("5151515151515151a2a2a2a2a2a2a2a2");
    state.routing.logicalChannels = { lowE() };
    state.routing.processorSlots = { slot };
    auto first =
        makeConnection (0, PhysicalInputEndpoint { "Interface-A", 0 }, LogicalChannelInputEndpoint { lowE().uuid }, 0);
    // Both connections are given fixed UUIDs so that state equality can compare them with what the
    // decoded file holds.
    first.uuid = juce::Uuid ("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c1");
    HostedProcessorInputEndpoint hostedInput;
    hostedInput.processorSlotUuid = slot;
    auto second = makeConnection (0, LogicalChannelOutputEndpoint { lowE().uuid }, hostedInput, 1);
    second.uuid = juce::Uuid ("c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c2");
    state.routing.connections = { first, second };

    HostedPluginIdentity identity;
    identity.identifierString = "VST3-Echo Room-1a2b3c4d-5e6f7a8b";
    identity.formatName = "VST3";
    identity.fileOrIdentifier = "/usr/lib/vst3/Echo Room.vst3";
    identity.name = "Echo Room";
    identity.manufacturer = "Stillwater";
    identity.version = "2.1.0";
    identity.category = "Fx|Delay";
    identity.uniqueId = 1234;
    identity.deprecatedUid = -5;
    state.hosted.identity = identity;
    // Three bytes that the decoded processor state must match exactly, size included.
    const char bytes[] = { 1, 2, 3 };
    state.hosted.processorState = juce::MemoryBlock (bytes, sizeof (bytes));
    state.hosted.lastNegotiatedInputCount = 2;
    state.hosted.lastNegotiatedLayoutKind = HostedPluginInputLayoutKind::discrete;
    state.hosted.editorBounds = HostedPluginEditorBounds { 10, 20, 640, 480 };
    state.hosted.topology.inputBuses = { { 0, true, "L R", 2 } };
    state.hosted.topology.outputBuses = { { 0, true, "L R", 2 } };
    state.hosted.outputMappings = { mapping (0, 1, 0, slot) };
    return state;
}

// One fixture: its file name, the source code decode must report for it, and a factory for the
// state it must decode to. Schema file N reports N - 1, so schema-10 reports 9, and the legacy
// files continue at 10, 11 and 12.
struct GoldenCase
{
    const char* file;
    int sourceCode;
    std::function<PluginProjectState()> expected;
};

const GoldenCase goldenCases[] = {
    { "project-state-schema-01.xml", 0,
        [] {
            // The loopback device implies re-amp; an empty routing still awaits its migration.
            auto state = expectedBase();
            state.inputSourceMode = InputSourceMode::reampResynth;
            state.selectedDeviceUid = loopbackDeviceUid();
            state.reampSelectedDeviceUid = loopbackDeviceUid();
            state.reampSelectedDeviceLastKnownDisplayName = "Zyk Quorvelin 8ch";
            state.acquisitionIntentEnabled = true;
            state.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;
            state.legacyIdentityRoutingMigrationPending = true;
            return state;
        } },
    { "project-state-schema-02.xml", 1,
        [] {
            auto state = expectedBase();
            state.selectedDeviceUid = "Interface-A";
            state.liveSelectedDeviceUid = "Interface-A";
            // The expected state sets no re-amp fields, MIDI output or pending migration, so those
            // stay at their defaults; the selection of channels 0, 2 and 5 sits in the active
            // intent.
            state.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 2, 5 } };
            state.routing.logicalChannels = { lowE() };
            return state;
        } },
    { "project-state-schema-03.xml", 2, [] { return expectedReampState (3); } },
    { "project-state-schema-04.xml", 3, [] { return expectedReampState (4); } },
    { "project-state-schema-05.xml", 4, [] { return expectedReampState (5); } },
    { "project-state-schema-06.xml", 5, [] { return expectedReampState (6); } },
    { "project-state-schema-07.xml", 6, [] { return expectedReampState (7); } },
    { "project-state-schema-08.xml", 7, [] { return expectedReampState (8); } },
    { "project-state-schema-09.xml", 8, [] { return expectedReampState (9); } },
    { "project-state-schema-10.xml", 9, expectedSchema10 },
    { "project-state-legacy-01.xml", 10,
        [] {
            auto state = expectedBase();
            // The decoder is expected to replace this file's instance with the destinationInstance
            // passed to decode, and to fill hosted with the synthetic legacy configuration pinned
            // in the last test.
            state.instanceUuid = destinationInstance;
            state.selectedDeviceUid = "Interface-A";
            state.liveSelectedDeviceUid = "Interface-A";
            state.acquisitionIntentEnabled = true;
            state.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;
            state.legacyIdentityRoutingMigrationPending = true;
            state.hosted = makeLegacyFeasibilityHostedConfiguration();
            return state;
        } },
    { "project-state-legacy-02.xml", 11,
        [] {
            auto state = expectedBase();
            // Like legacy-01, this expects the destination instance, but it implies re-amp through
            // the loopback device and sets no acquisition intent.
            state.instanceUuid = destinationInstance;
            state.inputSourceMode = InputSourceMode::reampResynth;
            state.selectedDeviceUid = loopbackDeviceUid();
            state.reampSelectedDeviceUid = loopbackDeviceUid();
            state.reampSelectedDeviceLastKnownDisplayName = "Zyk Quorvelin 8ch";
            state.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;
            state.legacyIdentityRoutingMigrationPending = true;
            return state;
        } },
    { "project-state-legacy-03.xml", 12,
        [] {
            // Unlike the other legacy files, this one keeps fixtureInstance from expectedBase. Its
            // hosted identity leaves unique IDs, processor state and layout hint at their
            // defaults.
            auto state = expectedBase();
            state.selectedDeviceUid = "Interface-A";
            state.liveSelectedDeviceUid = "Interface-A";
            state.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;
            state.legacyIdentityRoutingMigrationPending = true;
            HostedPluginIdentity identity;
            identity.identifierString = "AudioUnit:Effects/aufx,echo,stlw";
            identity.formatName = "AudioUnit";
            identity.fileOrIdentifier = "AudioUnit:Effects/aufx,echo,stlw";
            identity.name = "Echo Room";
            identity.manufacturer = "Stillwater";
            identity.version = "2.1.0";
            identity.category = "Delay";
            state.hosted.identity = identity;
            return state;
        } },
};

// Decodes each fixture with destinationInstance and compares the source code and the whole state.
// SCOPED_TRACE names the file in failures. ASSERT_TRUE returns from the test, so a fixture that
// fails to decode hides every fixture after it.
TEST (ProjectStateGolden, EveryHandWrittenSchemaDecodesToTheStateItMeans)
{
    for (const auto& golden : goldenCases)
    {
        SCOPED_TRACE (golden.file);
        juce::String error;
        const auto decoded = decode (fixtureBytes (golden.file), error, destinationInstance);

        ASSERT_TRUE (decoded.has_value()) << error;
        EXPECT_EQ (error, "");
        EXPECT_EQ (decoded->sourceCode, golden.sourceCode);
        // Compared with == inside EXPECT_TRUE, so a failure reports only the file name, not which
        // field differs.
        EXPECT_TRUE (decoded->state == golden.expected());
    }
}

// Round trip: each decoded state is encoded and decoded again without a destination instance.
// Every fixture must then report source code 9, the same as schema-10, and its state must come
// back unchanged, so encoding drops no field any schema decodes to.
TEST (ProjectStateGolden, EachDecodedSchemaIsWrittenBackAtTheCurrentSchemaUnchanged)
{
    for (const auto& golden : goldenCases)
    {
        SCOPED_TRACE (golden.file);
        juce::String error;
        const auto decoded = decode (fixtureBytes (golden.file), error, destinationInstance);
        ASSERT_TRUE (decoded.has_value()) << error;

        juce::MemoryBlock encoded;
        ASSERT_TRUE (encodePluginProjectState (decoded->state, encoded, error)) << error;
        // error is reused from the first decode; it is only printed when a step fails.
        const auto again = decode (encoded, error);
        ASSERT_TRUE (again.has_value()) << error;
        EXPECT_EQ (again->sourceCode, 9);
        EXPECT_TRUE (again->state == decoded->state);
    }
}

// Pins the synthetic legacy hosted setup that legacy-01 decodes to. It checks the description
// fields, an identity whose identifier string is derived from that description, and the exact
// processor-state bytes of the configuration, which must also validate.
TEST (ProjectStateGolden, TheLegacySyntheticSetupIsTheFeasibilityEffect)
{
    const auto description = makeLegacyFeasibilityHostedDescription();
    EXPECT_EQ (description.name, "Zyk Quorvelin Synthetic Eight");
    EXPECT_EQ (description.descriptiveName, "Zyk Quorvelin Synthetic Eight");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.uniqueId, 0x41515338); // 'AQS8', first character in the top byte
    EXPECT_EQ (description.deprecatedUid, 0x41515337); // 'AQS7'
    EXPECT_EQ (description.numInputChannels, 8);
    EXPECT_EQ (description.numOutputChannels, 2);

    const auto identity = makeLegacyFeasibilityHostedIdentity();
    EXPECT_EQ (identity.identifierString, description.createIdentifierString());
    EXPECT_EQ (identity.uniqueId, 0x41515338);

    const auto configuration = makeLegacyFeasibilityHostedConfiguration();
    const unsigned char expectedState[] = { 0x33, 0x53, 0x51, 0x41, 0x00, 0x00, 0x80, 0x3f }; // 'AQS3', 1.0f
    // Size is asserted first so that memcmp never reads beyond the block when the state is
    // shorter.
    ASSERT_EQ (configuration.processorState.getSize(), sizeof (expectedState));
    EXPECT_EQ (std::memcmp (configuration.processorState.getData(), expectedState, sizeof (expectedState)), 0);
    EXPECT_TRUE (configuration.validate().wasOk());
}

} // namespace
} // namespace audio_quorvelin
