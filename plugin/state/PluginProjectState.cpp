/*
 * Validates, compares and encodes the plug-in's project state. validate applies its rules in a
 * fixed order and returns the sentence of the first rule that fails. toValueTree builds a tree
 * only from a state that validates, and it writes values only where the schema property table
 * allows them. encodePluginProjectState validates the state, builds the tree, writes it in JUCE's
 * binary form and checks the encoded size before handing it over. Helpers bound the routing sizes
 * and check that the MIDI selection is consistent.
 */
#include "state/PluginProjectState.h"

#include "driver/ZykLoopbackDeviceUid.h"
#include "foundation/PhysicalFormat.h"
#include "state/ChannelIndexText.h"
#include "state/HostedSetupComparison.h"
#include "state/ProjectStateKeys.h"

#include <cmath>

namespace audio_quorvelin
{
namespace keys = project_state_keys;

namespace
{
bool exceedsIdentityLimit (const juce::String& text)
{
    // The limit counts UTF-8 bytes, not characters, so text with multibyte characters reaches it
    // with fewer characters.
    return text.getNumBytesAsUTF8() > static_cast<std::size_t> (PluginProjectState::maximumIdentityBytes);
}

/** The bounds a saved routing intent must keep, beyond its own validity. */
juce::Result checkRoutingEnvelope (const RoutingConfiguration& routing)
{
    // The list sizes are checked first. A group's member count is checked next, and then each
    // connection in turn.
    if (routing.logicalChannels.size() > PluginProjectState::maximumAudioLinks ||
        routing.channelGroups.size() > PluginProjectState::maximumChannelGroups ||
        routing.connections.size() > PluginProjectState::maximumConnections)
        return juce::Result::fail ("The project routing intent exceeds the bounded state limits.");

    for (const auto& group : routing.channelGroups)
        if (group.members.size() > PluginProjectState::maximumGroupMembers)
            return juce::Result::fail ("A project channel group exceeds the bounded state limit.");

    for (const auto& connection : routing.connections)
    {
        // getIf gives null for any source that is not a physical input, so only physical sources
        // are checked here.
        const auto* physical = connection.source.getIf<PhysicalInputEndpoint>();
        if (physical != nullptr &&
            (physical->deviceUid.isEmpty() || physical->physicalChannelIndex < 0 ||
                physical->physicalChannelIndex > PhysicalChannelIntent::highestIndex))
            return juce::Result::fail (
                "A physical route contains no persistent device identity or has an invalid channel identity.");
    }

    return juce::Result::ok();
}

juce::Result checkMidiSelection (const PluginMidiConfiguration& midi)
{
    if (exceedsIdentityLimit (midi.persistentIdentifier) || exceedsIdentityLimit (midi.lastKnownDisplayName))
        return juce::Result::fail ("The MIDI Output identity exceeds the project-state limit.");

    // An external destination needs both the identifier and the name. Every other kind must have
    // both empty. For example, a non-external selection that keeps only a display name fails.
    const auto hasIdentity = midi.persistentIdentifier.isNotEmpty() || midi.lastKnownDisplayName.isNotEmpty();

    if (midi.kind == PluginMidiConfiguration::externalDestination)
    {
        if (midi.persistentIdentifier.isEmpty() || midi.lastKnownDisplayName.isEmpty())
            return juce::Result::fail ("The external MIDI Output selection is incomplete.");
    }
    else if (hasIdentity)
    {
        return juce::Result::fail ("A non-external MIDI Output selection contains an external identity.");
    }

    return juce::Result::ok();
}

juce::Result prefixed (const char* prefix, const juce::Result& result)
{
    // This is used only with failed results; it puts the prefix before the result's own sentence.
    return juce::Result::fail (prefix + result.getErrorMessage());
}

juce::String intentKindWord (const PhysicalChannelIntent& intent)
{
    // Any kind other than allAvailable is saved as "explicit".
    return intent.kind == PhysicalChannelIntentKind::allAvailable ? "allAvailable" : "explicit";
}
} // namespace

juce::String loopbackDeviceUid() { return kZykLoopbackDeviceUid; }

juce::String loopbackDeviceDisplayName() { return "Zyk Quorvelin 8ch"; }

bool isSupportedPhysicalBufferSize (int frames)
{
    for (const auto supported : supportedPhysicalBufferSizes)
        if (frames == supported)
            return true;
    return false;
}

bool isSupportedPhysicalSampleRate (double hertz)
{
    // The value 0 means "the device's own rate" and is accepted exactly. Other values match within
    // half a hertz: a request 0.3 Hz off a supported rate matches it, while one 0.5 Hz off does
    // not.
    if (hertz == 0.0)
        return true;

    // NaN compares false with everything, so it matches no rate.
    for (const auto supported : supportedPhysicalSampleRates)
        if (std::abs (hertz - supported) < 0.5)
            return true;
    return false;
}

juce::Result PluginProjectState::validate() const
{
    using juce::Result;

    // The checks run in a fixed order, and the caller gets only the sentence of the first one that
    // fails.
    if (instanceUuid.isNull())
        return Result::fail ("The project-state instance UUID is missing.");

    if (activeRoutingPresetUuid.has_value() && activeRoutingPresetUuid->isNull())
        return Result::fail ("The active routing-preset UUID is null.");

    // All five device texts are bounded, including those of the mode that is not current.
    for (const auto* device : { &selectedDeviceUid, &liveSelectedDeviceUid, &liveSelectedDeviceLastKnownDisplayName,
             &reampSelectedDeviceUid, &reampSelectedDeviceLastKnownDisplayName })
        if (exceedsIdentityLimit (*device))
            return Result::fail ("A selected device identity exceeds the project-state limit.");

    if (auto midi = checkMidiSelection (midiOutput); midi.failed())
        return midi;

    if (acquisitionIntentEnabled && selectedDeviceUid.isEmpty())
        return Result::fail ("Enabled acquisition intent has no exact selected device UID.");

    if (! isSupportedPhysicalBufferSize (requestedPhysicalBufferSize))
        return Result::fail ("The physical-buffer request is outside the supported product set.");

    if (! isSupportedPhysicalSampleRate (requestedPhysicalSampleRate))
        return Result::fail ("The physical sample-rate request is outside the supported product set.");

    if (! physicalChannelIntent.isWellFormed() || ! inactivePhysicalChannelIntent.isWellFormed())
        return Result::fail ("Physical-channel indices must match their intent kind and be unique, ordered, and "
                             "within the supported range.");

    // Only the current mode's explicit intent needs a selected device; the inactive intent is not
    // checked against one.
    if (physicalChannelIntent.kind == PhysicalChannelIntentKind::explicitSelection && selectedDeviceUid.isEmpty())
        return Result::fail ("Explicit physical-channel intent is incomplete.");

    if (auto result = routing.validate(); result.failed())
        return prefixed ("The project routing intent is invalid: ", result);

    // The envelope of both routings is checked before the inactive routing is validated. An
    // inactive routing that is both too large and invalid therefore reports the envelope sentence.
    for (const auto* intent : { &routing, &inactiveSourceRouting })
        if (auto envelope = checkRoutingEnvelope (*intent); envelope.failed())
            return envelope;

    if (auto result = inactiveSourceRouting.validate(); result.failed())
        return prefixed ("The inactive-source routing intent is invalid: ", result);

    if (auto result = hosted.validate(); result.failed())
        return prefixed ("The project hosted intent is invalid: ", result);

    // Processor slots in either routing need a saved hosted identity to refer to.
    if (! routing.processorSlots.empty() && ! hosted.identity.has_value())
        return Result::fail ("Hosted routing exists without an exact saved processor identity.");

    if (! inactiveSourceRouting.processorSlots.empty() && ! hosted.identity.has_value())
        return Result::fail ("Inactive-source hosted routing exists without an exact saved processor identity.");

    return Result::ok();
}

bool PluginProjectState::operator== (const PluginProjectState& other) const
{
    // Sample rates use the same half-hertz tolerance as isSupportedPhysicalSampleRate. Editor
    // bounds must match by value, not only by presence.
    return instanceUuid == other.instanceUuid && inputSourceMode == other.inputSourceMode &&
        selectedDeviceUid == other.selectedDeviceUid && liveSelectedDeviceUid == other.liveSelectedDeviceUid &&
        liveSelectedDeviceLastKnownDisplayName == other.liveSelectedDeviceLastKnownDisplayName &&
        reampSelectedDeviceUid == other.reampSelectedDeviceUid &&
        reampSelectedDeviceLastKnownDisplayName == other.reampSelectedDeviceLastKnownDisplayName &&
        physicalChannelIntent == other.physicalChannelIntent &&
        inactivePhysicalChannelIntent == other.inactivePhysicalChannelIntent &&
        acquisitionIntentEnabled == other.acquisitionIntentEnabled &&
        autoAcquisitionEnabled == other.autoAcquisitionEnabled &&
        std::abs (requestedPhysicalSampleRate - other.requestedPhysicalSampleRate) < 0.5 &&
        requestedPhysicalBufferSize == other.requestedPhysicalBufferSize && routing == other.routing &&
        inactiveSourceRouting == other.inactiveSourceRouting &&
        hostedSetupsAreExactlyEqual (hosted, other.hosted, EditorBoundsComparison::values) &&
        midiOutput == other.midiOutput && activeRoutingPresetUuid == other.activeRoutingPresetUuid &&
        legacyIdentityRoutingMigrationPending == other.legacyIdentityRoutingMigrationPending &&
        bypassed == other.bypassed;
}

juce::ValueTree PluginProjectState::toValueTree() const
{
    // An invalid tree is the only failure signal here; encodePluginProjectState validates first so
    // that it can report the rule's own sentence.
    if (validate().failed())
        return {};

    const auto routingTree = routing.toValueTree();
    const auto inactiveTree = inactiveSourceRouting.toValueTree();
    const auto hostedTree = hosted.toValueTree();

    // Any one child that fails to build fails the whole tree.
    if (! routingTree.isValid() || ! inactiveTree.isValid() || ! hostedTree.isValid())
        return {};

    // What each key holds; which keys are written, and in what order, is the schema table's.
    juce::NamedValueSet values;
    const auto set = [&values] (const juce::Identifier& key, const juce::var& value) { values.set (key, value); };

    set (keys::schemaVersion, keys::currentSchema);
    set (keys::instanceUuid, instanceUuid.toString());
    set (keys::inputSourceMode, toSavedWord (inputSourceMode));
    set (keys::selectedDeviceUid, selectedDeviceUid);
    set (keys::liveSelectedDeviceUid, liveSelectedDeviceUid);
    set (keys::liveSelectedDeviceLastKnownDisplayName, liveSelectedDeviceLastKnownDisplayName);
    set (keys::reampSelectedDeviceUid, reampSelectedDeviceUid);
    set (keys::reampSelectedDeviceLastKnownDisplayName, reampSelectedDeviceLastKnownDisplayName);
    set (keys::physicalChannelIntentKind, intentKindWord (physicalChannelIntent));
    set (keys::physicalChannelIndices, toChannelIndexText (physicalChannelIntent.indices));
    set (keys::inactivePhysicalChannelIntentKind, intentKindWord (inactivePhysicalChannelIntent));
    set (keys::inactivePhysicalChannelIndices, toChannelIndexText (inactivePhysicalChannelIntent.indices));
    set (keys::acquisitionIntentEnabled, acquisitionIntentEnabled);
    set (keys::autoAcquisitionEnabled, autoAcquisitionEnabled);
    set (keys::requestedPhysicalSampleRate, requestedPhysicalSampleRate);
    set (keys::requestedPhysicalBufferSize, requestedPhysicalBufferSize);
    set (keys::midiOutputKind, toSavedWord (midiOutput));
    set (keys::midiOutputPersistentIdentifier, midiOutput.persistentIdentifier);
    set (keys::midiOutputLastKnownDisplayName, midiOutput.lastKnownDisplayName);
    // An absent preset UUID is saved as empty text.
    set (keys::activeRoutingPresetUuid, activeRoutingPresetUuid.has_value() ? activeRoutingPresetUuid->toString() : "");
    set (keys::legacyIdentityRoutingMigrationPending, legacyIdentityRoutingMigrationPending);
    // The key is written only when bypassed is true, so a state that is not bypassed carries no
    // bypass key at all.
    if (bypassed)
        set (keys::bypassed, true);

    juce::ValueTree tree (keys::root);
    for (const auto& property : keys::schemaProperties)
    {
        // A value that is not allowed at the current schema, or that was not gathered, is skipped.
        // The assertion checks that nothing skipped is required.
        if (! property.isAllowedAt (keys::currentSchema) || ! values.contains (property.key))
        {
            jassert (! property.isRequiredAt (keys::currentSchema));
            continue;
        }
        tree.setProperty (property.key, values[property.key], nullptr);
    }
    // This catches a value gathered under a key the table does not write, because such a value
    // would otherwise be left out without any report.
    jassert (tree.getNumProperties() == values.size());

    // The children are appended in a fixed order: routing, inactive-source routing, then hosted.
    tree.appendChild (routingTree, nullptr);
    tree.appendChild (inactiveTree, nullptr);
    tree.appendChild (hostedTree, nullptr);
    return tree;
}

bool encodePluginProjectState (const PluginProjectState& state, juce::MemoryBlock& destination, juce::String& error)
{
    error.clear();

    if (auto result = state.validate(); result.failed())
    {
        error = result.getErrorMessage();
        return false;
    }

    const auto tree = state.toValueTree();

    if (! tree.isValid())
    {
        error = "The project state could not be encoded.";
        return false;
    }

    // The stream grows by at most 1 MiB at a time, copying what it holds each time; room for the
    // hosted state's base64 text up front keeps writing a large state linear. It writes into a
    // block of its own that then moves into the destination whole, rather than being copied.
    juce::MemoryBlock written;
    {
        juce::MemoryOutputStream stream (written, false);
        // The size reserved is about the base64 length plus 1 MiB. For a 3 MiB processor state, 3
        // MiB / 3 × 4 + 1 MiB reserves 5 MiB.
        stream.preallocate (state.hosted.processorState.getSize() / 3 * 4 + (std::size_t { 1 } << 20));
        tree.writeToStream (stream);
    }

    // An empty result or one above maximumEncodedSize is refused, and destination keeps its old
    // contents.
    if (written.getSize() < 1 || written.getSize() > PluginProjectState::maximumEncodedSize)
    {
        error = "The encoded project state exceeds its bounded limit.";
        return false;
    }

    destination = std::move (written);
    return true;
}

} // namespace audio_quorvelin
