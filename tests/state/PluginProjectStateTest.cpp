/*
 * Tests for PluginProjectState. Each validation rule is made to fail alone on a copy of
 * fullProjectState, and must refuse with its own sentence; encoding such a state must also fail
 * with that sentence and leave the destination untouched. The other tests fix the supported buffer
 * sizes and sample rates, what equality compares, and the exact saved tree: 21 keys in order, plus
 * a bypass key only when on, and three children. They also check that full and limit states
 * round-trip through encode and decode, and that the hosted-state and whole-encoding size bounds
 * refuse on both write and read.
 */
#include "StateTestValues.h"
#include "foundation/StandardBase64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// One validation row: change breaks one rule of a valid full state, and message is the sentence
// expected both from validate() and as encodePluginProjectState's error.
struct ValidationCase
{
    const char* what;
    std::function<void (PluginProjectState&)> change;
    const char* message;
};

// 4,097 characters, which the device-name and MIDI-name rows expect to be refused as beyond the
// project-state limit.
const juce::String tooLong = juce::String::repeatedString ("x", 4097);

const ValidationCase validationCases[] = {
    { "null instance", [] (auto& s) { s.instanceUuid = juce::Uuid::null(); },
        "The project-state instance UUID is missing." },
    { "null preset", [] (auto& s) { s.activeRoutingPresetUuid = juce::Uuid::null(); },
        "The active routing-preset UUID is null." },
    { "long device", [] (auto& s) { s.reampSelectedDeviceLastKnownDisplayName = tooLong; },
        "A selected device identity exceeds the project-state limit." },
    { "long MIDI", [] (auto& s) { s.midiOutput.lastKnownDisplayName = tooLong; },
        "The MIDI Output identity exceeds the project-state limit." },
    { "external without name", [] (auto& s) { s.midiOutput.lastKnownDisplayName = ""; },
        "The external MIDI Output selection is incomplete." },
    { "virtual with identity", [] (auto& s) { s.midiOutput.kind = PluginMidiConfiguration::builtInVirtual; },
        "A non-external MIDI Output selection contains an external identity." },
    { "acquiring without device",
        [] (auto& s) {
            // With both the UID and the channel intent cleared while acquisition stays on, the
            // refusal is the acquisition sentence rather than the explicit-intent one.
            s.selectedDeviceUid = "";
            s.physicalChannelIntent = {};
        },
        "Enabled acquisition intent has no exact selected device UID." },
    { "buffer 100", [] (auto& s) { s.requestedPhysicalBufferSize = 100; },
        "The physical-buffer request is outside the supported product set." },
    { "rate 44100.5", [] (auto& s) { s.requestedPhysicalSampleRate = 44100.5; },
        "The physical sample-rate request is outside the supported product set." },
    { "rate NaN", [] (auto& s) { s.requestedPhysicalSampleRate = std::nan (""); },
        "The physical sample-rate request is outside the supported product set." },
    { "index 256",
        [] (auto& s) {
            // Index 256 is refused here, as it is for a physical route source in the "physical
            // channel 256" row.
            s.physicalChannelIntent.indices = { 0, 256 };
        },
        "Physical-channel indices must match their intent kind and be unique, ordered, and within the supported "
        "range." },
    { "inactive all with index",
        [] (auto& s) {
            // Indices given with the default intent kind, which the row labels "all", are refused
            // with the same sentence as an out-of-range index.
            s.inactivePhysicalChannelIntent = { {}, { 1 } };
        },
        "Physical-channel indices must match their intent kind and be unique, ordered, and within the supported "
        "range." },
    { "explicit without device",
        [] (auto& s) {
            // With acquisition off, the missing UID is reported by the explicit-intent rule
            // instead of the acquisition rule of the row above.
            s.acquisitionIntentEnabled = false;
            s.selectedDeviceUid = "";
        },
        "Explicit physical-channel intent is incomplete." },
    { "routing invalid", [] (auto& s) { s.routing.processorSlots.push_back (uuidOf (51)); },
        "The project routing intent is invalid: Phase 3 supports at most one processor slot." },
    { "257 links",
        [] (auto& s) {
            // 257 extra links in the inactive routing exceed the bounded state limits.
            for (int i = 0; i < 257; ++i)
                s.inactiveSourceRouting.logicalChannels.push_back (makeLink (5000 + i));
        },
        "The project routing intent exceeds the bounded state limits." },
    { "physical channel 256", [] (auto& s) { s.routing.connections[0].source = physicalIn (256); },
        "A physical route contains no persistent device identity or has an invalid channel identity." },
    { "inactive invalid", [] (auto& s) { s.inactiveSourceRouting.logicalChannels.push_back (makeLink (3)); },
        "The inactive-source routing intent is invalid: The routing configuration contains a duplicate Audio Link "
        "UUID." },
    { "hosted invalid", [] (auto& s) { s.hosted.lastNegotiatedInputCount = -1; },
        "The project hosted intent is invalid: The saved hosted plug-in input count is invalid." },
    { "slot without plug-in", [] (auto& s) { s.hosted = {}; },
        "Hosted routing exists without an exact saved processor identity." },
    { "inactive slot without plug-in",
        [] (auto& s) {
            // Clearing the hosted setup and the active routing leaves only the inactive routing's
            // slot, which must then trip the inactive-source rule.
            s.hosted = {};
            s.routing = {};
            s.inactiveSourceRouting.processorSlots = { uuidOf (50) };
        },
        "Inactive-source hosted routing exists without an exact saved processor identity." },
};

TEST (PluginProjectState, EachValidationRuleRefusesWithItsOwnSentence)
{
    // If the base state were invalid, every row would fail for a reason other than its own change,
    // so the test stops here.
    ASSERT_TRUE (fullProjectState().validate().wasOk()) << fullProjectState().validate().getErrorMessage();

    for (const auto& row : validationCases)
    {
        auto state = fullProjectState();
        row.change (state);
        // Each row starts from a fresh full state, so earlier changes never carry over.
        EXPECT_EQ (messageOf (state.validate()), row.message) << row.what;

        // Nothing invalid is ever written.
        juce::MemoryBlock encoded ("untouched", 9);
        juce::String error;
        // Encoding validates first and reports the same sentence validate() gave.
        EXPECT_FALSE (encodePluginProjectState (state, encoded, error)) << row.what;
        EXPECT_EQ (error, row.message) << row.what;
        // The destination was filled with "untouched" beforehand, so this shows a failed encode
        // leaves earlier contents in place.
        EXPECT_EQ (encoded.toString(), "untouched") << row.what;
        // toValueTree also refuses an invalid state, returning an invalid tree rather than a
        // partial one.
        EXPECT_FALSE (state.toValueTree().isValid()) << row.what;
    }
}

TEST (PluginProjectState, SupportedRequestsAreTheProductSet)
{
    // Exactly the powers of two from 16 to 512 are accepted; 0, 8, 100, 1024 and negatives are
    // not.
    for (const int frames : { 16, 32, 64, 128, 256, 512 })
        EXPECT_TRUE (isSupportedPhysicalBufferSize (frames)) << frames;
    for (const int frames : { 0, 8, 100, 1024, -128 })
        EXPECT_FALSE (isSupportedPhysicalBufferSize (frames)) << frames;

    // A rate is accepted within less than half a hertz of a supported rate: 44,100.4 and 44,099.6
    // pass, 44,100.5 fails, and 0.0 also passes.
    for (const double rate : { 0.0, 44100.4, 44099.6, 48000.0, 88200.0, 96000.49 })
        EXPECT_TRUE (isSupportedPhysicalSampleRate (rate)) << rate;
    // Unsupported rates (22,050 and 192,000), a negative value, NaN and infinity are all refused.
    for (const double rate : { 44100.5, 22050.0, 192000.0, -0.0001, std::nan (""), HUGE_VAL })
        EXPECT_FALSE (isSupportedPhysicalSampleRate (rate)) << rate;
}

TEST (PluginProjectState, EqualityComparesEveryFieldWithRatesWithinHalfAHertz)
{
    const auto base = fullProjectState();
    auto close = base;
    // 0.4 Hz apart still compares equal; the "rate" entry below shows that 0.5 Hz apart does not.
    close.requestedPhysicalSampleRate += 0.4;
    EXPECT_TRUE (base == close);

    // Each entry changes one field of a copy, so a failure names the field equality ignored.
    const std::vector<std::pair<const char*, std::function<void (PluginProjectState&)>>> differences = {
        { "rate", [] (auto& s) { s.requestedPhysicalSampleRate += 0.5; } },
        { "live name", [] (auto& s) { s.liveSelectedDeviceLastKnownDisplayName = "Other"; } },
        { "inactive intent", [] (auto& s) { s.inactivePhysicalChannelIntent.indices = { 2 }; } },
        { "no preset", [] (auto& s) { s.activeRoutingPresetUuid.reset(); } },
        { "migration", [] (auto& s) { s.legacyIdentityRoutingMigrationPending = false; } },
        { "hosted version", [] (auto& s) { s.hosted.identity->version = "9"; } },
        { "hosted bounds", [] (auto& s) { s.hosted.editorBounds->x += 1; } },
        { "hosted state",
            [] (auto& s) {
                auto bytes = s.hosted.processorState.toMemoryBlock();
                // Flips the lowest bit of the first byte, which requires the full state's hosted
                // processor state to be non-empty.
                bytes[0] ^= 1;
                s.hosted.processorState = std::move (bytes);
            } },
        { "mapping", [] (auto& s) { s.hosted.outputMappings.pop_back(); } },
        { "bus set", [] (auto& s) { s.hosted.topology.outputBuses[1].channelSet = "C"; } },
        { "MIDI", [] (auto& s) { s.midiOutput.persistentIdentifier = "other"; } },
        { "inactive routing", [] (auto& s) { s.inactiveSourceRouting = {}; } },
        { "bypass", [] (auto& s) { s.bypassed = ! s.bypassed; } },
    };

    for (const auto& [what, change] : differences)
    {
        auto other = base;
        change (other);
        EXPECT_FALSE (base == other) << what;
        // Both operators are checked, so != cannot drift from ==.
        EXPECT_TRUE (base != other) << what;
    }

    // Mapping labels are display data and take no part.
    auto labelled = base;
    // A changed bus label must leave the states equal.
    labelled.hosted.outputMappings[0].source.lastKnownBusLabel = "Main";
    EXPECT_TRUE (base == labelled);
}

TEST (PluginProjectState, TheSavedTreeHasTheCurrentKeysInOrderAndThreeChildren)
{
    const auto tree = fullProjectState().toValueTree();
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "audioQuorvelinProjectState");

    const char* const keys[] = { "schemaVersion", "instanceUuid", "inputSourceMode", "selectedDeviceUid",
        "liveSelectedDeviceUid", "liveSelectedDeviceLastKnownDisplayName", "reampSelectedDeviceUid",
        "reampSelectedDeviceLastKnownDisplayName", "physicalChannelIntentKind", "physicalChannelIndices",
        "inactivePhysicalChannelIntentKind", "inactivePhysicalChannelIndices", "acquisitionIntentEnabled",
        "autoAcquisitionEnabled", "requestedPhysicalSampleRate", "requestedPhysicalBufferSize", "midiOutputKind",
        "midiOutputPersistentIdentifier", "midiOutputLastKnownDisplayName", "activeRoutingPresetUuid",
        "legacyIdentityRoutingMigrationPending" };
    // The count is checked before the loop indexes keys[0..20], and the order must match exactly,
    // not just the set.
    ASSERT_EQ (tree.getNumProperties(), 21);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), keys[i]);

    // The stored types are checked too: an int version, a bool flag and a double rate, not text
    // versions of them.
    EXPECT_TRUE (tree["schemaVersion"].isInt());
    // The instance UUID is saved as 32 hex digits without dashes.
    EXPECT_EQ (tree["instanceUuid"].toString(), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_EQ (tree["physicalChannelIntentKind"].toString(), "explicit");
    EXPECT_EQ (tree["physicalChannelIndices"].toString(), "0,1");
    EXPECT_TRUE (tree["acquisitionIntentEnabled"].isBool());
    EXPECT_TRUE (tree["requestedPhysicalSampleRate"].isDouble());
    EXPECT_EQ (tree["midiOutputKind"].toString(), "externalDestination");

    // Two routingConfiguration children come first, then the hosted setup.
    ASSERT_EQ (tree.getNumChildren(), 3);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "routingConfiguration");
    EXPECT_EQ (tree.getChild (1).getType().toString(), "routingConfiguration");
    EXPECT_EQ (tree.getChild (2).getType().toString(), "hostedPluginConfiguration");
}

void expectRoundTrip (const char* what, const PluginProjectState& state)
{
    juce::MemoryBlock encoded;
    juce::String error;
    ASSERT_TRUE (encodePluginProjectState (state, encoded, error)) << what << ": " << error;
    EXPECT_EQ (error, "");

    const auto decoded = decode (encoded, error);
    ASSERT_TRUE (decoded.has_value()) << what << ": " << error;
    EXPECT_EQ (decoded->sourceCode, 9) << what;
    // Equality here tolerates rate differences under half a hertz and ignores mapping labels, so
    // those cannot make a round trip fail.
    EXPECT_TRUE (decoded->state == state) << what;
}

TEST (PluginProjectState, FullStatesSurviveEncodeAndDecodeAtTheLimits)
{
    expectRoundTrip ("full", fullProjectState());
    expectRoundTrip ("routing limits", stateAtLimits());
}

TEST (PluginProjectState, TheBypassIsWrittenLastAndOnlyWhenItIsOn)
{
    // Off, the tree is what every earlier version wrote (above), so that they can read it.
    auto bypassed = fullProjectState();
    bypassed.bypassed = true;
    const auto tree = bypassed.toValueTree();
    // Bypass on adds a 22nd property, placed after all 21 earlier keys at index 21.
    ASSERT_EQ (tree.getNumProperties(), 22);
    EXPECT_EQ (tree.getPropertyName (21).toString(), "bypassed");
    EXPECT_TRUE (tree["bypassed"].isBool());
    EXPECT_TRUE (bool (tree["bypassed"]));
    expectRoundTrip ("bypassed", bypassed);
}

TEST (PluginProjectState, TheLargestHostedStateSurvivesEncodeAndDecode)
{
    // The 90 MB state makes this test too slow under sanitizers, so it is skipped there.
    if (sanitizerBuild())
        GTEST_SKIP() << "a 90 MB state takes half a minute under the sanitizers";
    expectRoundTrip ("largest hosted state", stateWithLargestHostedState());
}

TEST (PluginProjectState, AHostedStateOneByteBeyondItsBoundIsRefusedWhenWrittenAndWhenRead)
{
    if (sanitizerBuild())
        GTEST_SKIP() << "a 90 MB state takes half a minute under the sanitizers";

    constexpr auto oneByteTooMany = HostedPluginConfiguration::maximumProcessorStateSize + 1;
    // A zero-filled block one byte past maximumProcessorStateSize, which the messages give as 64
    // MiB.
    const juce::MemoryBlock oversized (oneByteTooMany, true);
    auto state = fullProjectState();
    state.hosted.processorState = oversized;
    juce::MemoryBlock destination ("kept", 4);
    juce::String error;
    EXPECT_FALSE (encodePluginProjectState (state, destination, error));
    EXPECT_EQ (error, "The project hosted intent is invalid: The hosted processor state exceeds the 64 MiB limit.");
    // The destination still holds "kept", so a refused write changes nothing.
    EXPECT_EQ (destination.toString(), "kept");

    // What a writer without the bound would save: well inside the project's own size bound, so
    // the hosted reader's bound alone refuses it, and says so.
    auto tree = fullProjectState().toValueTree();
    auto hosted = tree.getChildWithName ("hostedPluginConfiguration");
    // The size and the base64 text are set by hand, going round the encoder's bound, to build
    // bytes that only the reader's bound can refuse.
    hosted.setProperty ("processorStateSize", juce::String (oneByteTooMany), nullptr);
    hosted.setProperty (
        "processorStateBase64", StandardBase64::encode (oversized.getData(), oversized.getSize()), nullptr);
    juce::MemoryOutputStream saved;
    tree.writeToStream (saved);
    // The asserted size keeps the project's overall bound from being what refuses, so the expected
    // sentence must come from the hosted child's reader.
    ASSERT_LT (saved.getDataSize(), PluginProjectState::maximumEncodedSize);
    EXPECT_FALSE (decodePluginProjectState (saved.getData(), saved.getDataSize(), juce::Uuid(), error).has_value());
    EXPECT_EQ (error, "The project hosted child is invalid: The saved processor state exceeds the 64 MiB limit.");
}

TEST (PluginProjectState, AnEncodingBeyondTheBoundIsRefusedAndTheDestinationKept)
{
    if (sanitizerBuild())
        GTEST_SKIP() << "a 100 MB encoding takes a minute under the sanitizers";

    // Both routing intents at their limits beside the largest hosted state pass validation, but
    // together they are beyond what a saved state may take.
    auto state = stateWithLargestHostedState();
    state.routing = routingAtLimits();
    state.inactiveSourceRouting = state.routing;
    // Validation passes, so the refusal below can only come from the bound on the encoded size.
    ASSERT_TRUE (state.validate().wasOk());

    juce::MemoryBlock destination ("kept", 4);
    juce::String error;
    EXPECT_FALSE (encodePluginProjectState (state, destination, error));
    EXPECT_EQ (error, "The encoded project state exceeds its bounded limit.");
    EXPECT_EQ (destination.toString(), "kept");
}

} // namespace
} // namespace audio_quorvelin
