// Reading a saved project state. The bytes come from the host's project file and are treated
// as hostile: their structure is checked before JUCE builds a tree from them, the property set
// of each schema must match exactly, and every value is read with its own typed reader. The
// first failure decides the one sentence reported; nothing partial is ever returned.

#include "state/PluginProjectState.h"

#include "state/ChannelIndexText.h"
#include "state/FailureRecordingReader.h"
#include "state/LegacyFeasibilityHostedState.h"
#include "state/ProjectStateBytes.h"
#include "state/ProjectStateKeys.h"

#include <cmath>
#include <initializer_list>

namespace audio_quorvelin
{
namespace keys = project_state_keys;

namespace
{
/** Exactly the schema's keys: every required one, allowed ones at most, nothing else. The
    names of a tree are unique, so counting the known ones settles it. */
bool hasExactShape (const juce::ValueTree& tree, int schema)
{
    // Each required key that is absent fails at once. Only allowed keys that are present are
    // counted, so any extra or foreign property makes the property total larger than the count.
    // For example, 11 allowed keys plus one unlisted key gives present 11 against 12 properties,
    // and the check fails.
    int present = 0;
    for (const auto& property : keys::schemaProperties)
    {
        if (property.isRequiredAt (schema) && ! tree.hasProperty (property.key))
            return false;
        if (property.isAllowedAt (schema) && tree.hasProperty (property.key))
            ++present;
    }

    // Current records hold the routing child and the hosted child, and schemas with an inactive
    // source add a second routing child. readChildren reads its children by these same positions,
    // so this count keeps its getChild indices in range.
    const int children = schema >= keys::firstSchemaWithInactiveSource ? 3 : 2;
    return present == tree.getNumProperties() && tree.getNumChildren() == children;
}

// Does a linear scan of the short list given at the call site, comparing identifiers.
bool isOneOf (const juce::Identifier& name, std::initializer_list<juce::Identifier> allowed)
{
    for (const auto& candidate : allowed)
        if (candidate == name)
            return true;
    return false;
}

// Shared by readFlag and readBypass, so a wrong-typed flag and a saved bypass of false report the
// same sentence.
const char* const malformedFlag = "A required project-state flag is missing or malformed.";

/** One decoding pass. Each reader returns false after leaving its sentence in the error. */
class ProjectStateReader : private FailureRecordingReader
{
public:
    // The caller's error string is handed to the base. The code below uses its fail for
    // optional-returning steps and failed for bool-returning ones.
    explicit ProjectStateReader (juce::String& errorText)
        : FailureRecordingReader (errorText)
    {}

    std::optional<PluginProjectStateDecoding> readCurrent (const juce::ValueTree& root)
    {
        // Runs before the version is looked at, so a tree with both a foreign key and a bad
        // version reports the unknown property.
        for (int i = 0; i < root.getNumProperties(); ++i)
        {
            const auto name = root.getPropertyName (i);
            if (keys::findSchemaProperty (name) == nullptr)
                return fail ("The project state contains an unknown property.");
        }

        // The version must be stored as an int in 1 to currentSchema. A double or string version
        // is refused before any cast, because of the short-circuit.
        const auto* version = root.getPropertyPointer (keys::schemaVersion);
        if (version == nullptr || ! version->isInt() || static_cast<int> (*version) < 1 ||
            static_cast<int> (*version) > keys::currentSchema)
            return fail ("The project state uses an unsupported schema.");

        // This one value then decides every schemaHolds test, the child count and the source code.
        const int schema = *version;

        if (! hasExactShape (root, schema))
            return fail ("The project state has an invalid record shape.");

        PluginProjectState state;
        // The && stops at the first failing reader, whose sentence is already in the error, so
        // nothing new is written here.
        if (! readProperties (root, schema, state) || ! readChildren (root, schema, state))
            return std::nullopt;

        // Even a fully read state is returned only if validate accepts it.
        return finish (std::move (state), PluginProjectStateDecoding::sourceCodeOfSchema (schema));
    }

    std::optional<PluginProjectStateDecoding> readLegacy (
        const juce::ValueTree& root, const juce::Uuid& destinationInstanceUuid)
    {
        const auto* version = root.getPropertyPointer (keys::schemaVersion);
        // Legacy containers only have schemas 1 to 3, whatever currentSchema is.
        if (version == nullptr || ! version->isInt() || static_cast<int> (*version) < 1 ||
            static_cast<int> (*version) > 3)
            return fail ("The feasibility project state uses an unsupported schema.");

        const int schema = *version;
        const bool hasUuid = root.hasProperty (keys::instanceUuid);

        // Schema 3 holds the version, device, intent flag and instance UUID (4 properties);
        // schemas 1 and 2 hold the first three. Schema 1 has no child, and schemas 2 and 3 have
        // one hosted child. A UUID is allowed exactly when the schema is 3.
        if (root.getNumProperties() != (schema == 3 ? 4 : 3) || root.getNumChildren() != (schema == 1 ? 0 : 1) ||
            ! root.hasProperty (keys::selectedDeviceUid) || ! root.hasProperty (keys::acquisitionIntentEnabled) ||
            hasUuid != (schema == 3))
            return fail ("The feasibility project state has an invalid record shape.");

        for (int i = 0; i < root.getNumProperties(); ++i)
            if (! isOneOf (root.getPropertyName (i),
                    { keys::schemaVersion, keys::selectedDeviceUid, keys::acquisitionIntentEnabled,
                        keys::instanceUuid }))
                return fail ("The feasibility project state contains an unknown property.");

        PluginProjectState state;
        // Values are strictly typed; a device stored as a number fails readString.
        if (! (readString (root, keys::selectedDeviceUid, state.selectedDeviceUid) &&
                readFlag (root, keys::acquisitionIntentEnabled, state.acquisitionIntentEnabled)))
            return std::nullopt;

        // Schema 3 carries its own identity. Older records take the destination instance's UUID,
        // which must not be null.
        if (schema == 3)
        {
            if (! readUuidProperty (root, keys::instanceUuid, "instance", state.instanceUuid))
                return std::nullopt;
        }
        else if (destinationInstanceUuid.isNull())
        {
            return fail ("The legacy state has no UUID and the destination instance identity is invalid.");
        }
        else
        {
            state.instanceUuid = destinationInstanceUuid;
        }

        // The order matters: reampFromMode reads the mode that modeFromDevice has just set. Legacy
        // states always get the built-in virtual MIDI output and a pending identity-routing
        // migration.
        modeFromDevice (state);
        reampFromMode (state);
        state.midiOutput.kind = PluginMidiConfiguration::builtInVirtual;
        state.legacyIdentityRoutingMigrationPending = true;

        if (schema == 1)
        {
            // Schema 1 has no hosted child, so it gets the default legacy hosted configuration.
            state.hosted = makeLegacyFeasibilityHostedConfiguration();
        }
        else
        {
            // The shape check guaranteed exactly one child here, but its type still has to be
            // checked.
            const auto child = root.getChild (0);
            if (! child.hasType (keys::hostedChild))
                return fail ("The feasibility hosted child is missing or malformed.");
            if (! readHosted (child, "The feasibility hosted child is invalid: ", state.hosted))
                return std::nullopt;
        }

        return finish (std::move (state), PluginProjectStateDecoding::sourceCodeOfLegacySchema (schema));
    }

private:
    bool readProperties (const juce::ValueTree& root, int schema, PluginProjectState& state)
    {
        // The intent kind and index texts are only collected here. They are parsed at the end,
        // after every property has been read, by readIntent.
        juce::String intentKind, intentIndices, inactiveKind, inactiveIndices;

        // The chain stops at the first missing or mistyped property, so that property's sentence
        // is the one reported.
        if (! (readUuidProperty (root, keys::instanceUuid, "instance", state.instanceUuid) &&
                readString (root, keys::selectedDeviceUid, state.selectedDeviceUid) &&
                readString (root, keys::physicalChannelIntentKind, intentKind) &&
                readString (root, keys::physicalChannelIndices, intentIndices) &&
                readFlag (root, keys::acquisitionIntentEnabled, state.acquisitionIntentEnabled) &&
                readMidi (root, schema, state.midiOutput)))
            return false;

        // The mode key marks the schemas that also store the live device and the inactive intent,
        // so those four strings are read together.
        if (keys::schemaHolds (schema, keys::inputSourceMode))
        {
            juce::String mode;
            if (! (readString (root, keys::inputSourceMode, mode) &&
                    readString (root, keys::liveSelectedDeviceUid, state.liveSelectedDeviceUid) &&
                    readString (root, keys::inactivePhysicalChannelIntentKind, inactiveKind) &&
                    readString (root, keys::inactivePhysicalChannelIndices, inactiveIndices)))
                return false;

            // Only the two saved words are accepted; any other text, including an empty one,
            // fails.
            if (mode != "live" && mode != "reampResynth")
                return failed ("The project input-source mode is unsupported.");
            state.inputSourceMode = mode == "live" ? InputSourceMode::live : InputSourceMode::reampResynth;

            if (keys::schemaHolds (schema, keys::liveSelectedDeviceLastKnownDisplayName) &&
                ! readString (
                    root, keys::liveSelectedDeviceLastKnownDisplayName, state.liveSelectedDeviceLastKnownDisplayName))
                return false;

            // The reamp device and its display name are stored as a pair, so both are read when
            // the schema holds the device.
            if (keys::schemaHolds (schema, keys::reampSelectedDeviceUid) &&
                ! (readString (root, keys::reampSelectedDeviceUid, state.reampSelectedDeviceUid) &&
                    readString (root, keys::reampSelectedDeviceLastKnownDisplayName,
                        state.reampSelectedDeviceLastKnownDisplayName)))
                return false;
        }
        else
        {
            // Schemas without a saved mode derive it from the selected device.
            modeFromDevice (state);
        }

        // This covers both branches above: any schema without a saved reamp device gets one
        // derived from the mode.
        if (! keys::schemaHolds (schema, keys::reampSelectedDeviceUid))
            reampFromMode (state);

        // Each of these optional fields is read only where the schema holds it. Otherwise the
        // field keeps the value PluginProjectState gives it.
        if (keys::schemaHolds (schema, keys::activeRoutingPresetUuid) &&
            ! readOptionalPresetUuid (root, state.activeRoutingPresetUuid))
            return false;
        if (keys::schemaHolds (schema, keys::autoAcquisitionEnabled) &&
            ! readFlag (root, keys::autoAcquisitionEnabled, state.autoAcquisitionEnabled))
            return false;
        if (keys::schemaHolds (schema, keys::requestedPhysicalBufferSize) &&
            ! readInt (root, keys::requestedPhysicalBufferSize, state.requestedPhysicalBufferSize))
            return false;
        if (keys::schemaHolds (schema, keys::requestedPhysicalSampleRate) &&
            ! readNumber (root, keys::requestedPhysicalSampleRate, state.requestedPhysicalSampleRate))
            return false;
        // The shape check allowed it only where the schema does.
        if (root.hasProperty (keys::bypassed) && ! readBypass (root, state.bypassed))
            return false;

        // The inactive intent is parsed only where the schema holds it. Otherwise its kind and
        // index texts were never read and stay empty.
        if (! readIntent (intentKind, intentIndices, "The physical-channel intent kind is unsupported.",
                state.physicalChannelIntent))
            return false;

        return ! keys::schemaHolds (schema, keys::inactivePhysicalChannelIntentKind) ||
            readIntent (inactiveKind, inactiveIndices, "The inactive physical-channel intent kind is unsupported.",
                state.inactivePhysicalChannelIntent);
    }

    bool readChildren (const juce::ValueTree& root, int schema, PluginProjectState& state)
    {
        const auto& routingType = keys::routingChild;
        const auto& hostedType = keys::hostedChild;
        const bool hasInactiveSource = schema >= keys::firstSchemaWithInactiveSource;
        // The hosted child is always last: at index 2 with an inactive source, or at 1 without.
        const auto hostedIndex = hasInactiveSource ? 2 : 1;

        // Both the order and the types are checked. For example, a hosted child placed first fails
        // here before any routing is read.
        if (! root.getChild (0).hasType (routingType) ||
            (hasInactiveSource && ! root.getChild (1).hasType (routingType)) ||
            ! root.getChild (hostedIndex).hasType (hostedType))
            return failed ("The project-state child records are missing or out of order.");

        // The record counts are bounded before any routing record is read, so an oversized
        // routing costs no more than a count of its children.
        if (! fitsRoutingEnvelope (root.getChild (0)) ||
            (hasInactiveSource && ! fitsRoutingEnvelope (root.getChild (1))))
            return false;

        // The prefix names which routing child failed, and the routing's own reason follows it.
        if (! readRouting (root.getChild (0), "The project routing child is invalid: ", state.routing))
            return false;

        if (hasInactiveSource &&
            ! readRouting (
                root.getChild (1), "The inactive-source routing child is invalid: ", state.inactiveSourceRouting))
            return false;

        // Schema 1 saved no migration flag. Its migration is pending only when all four routing
        // collections are empty.
        if (schema == 1)
        {
            const auto& routing = state.routing;
            state.legacyIdentityRoutingMigrationPending = routing.logicalChannels.empty() &&
                routing.channelGroups.empty() && routing.processorSlots.empty() && routing.connections.empty();
        }
        else if (root.hasProperty (keys::legacyIdentityRoutingMigrationPending) &&
            ! readFlag (root, keys::legacyIdentityRoutingMigrationPending, state.legacyIdentityRoutingMigrationPending))
        {
            return false;
        }

        // The hosted child is read last, so a routing failure is reported ahead of any hosted one.
        return readHosted (root.getChild (hostedIndex), "The project hosted child is invalid: ", state.hosted);
    }

    std::optional<PluginProjectStateDecoding> finish (PluginProjectState state, int sourceCode)
    {
        // validate checks the assembled state as a whole, and its message becomes the single
        // reported sentence.
        if (auto result = state.validate(); result.failed())
            return fail (result.getErrorMessage());

        return PluginProjectStateDecoding { std::move (state), sourceCode };
    }

    //==============================================================================
    bool readMidi (const juce::ValueTree& root, int schema, PluginMidiConfiguration& midi)
    {
        // Older schemas stored one boolean: true maps to the built-in virtual output with an empty
        // identifier and name, and false maps to off.
        if (keys::schemaHolds (schema, keys::virtualMidiOutputEnabled))
        {
            bool virtualOutput = false;
            if (! readFlag (root, keys::virtualMidiOutputEnabled, virtualOutput))
                return false;
            midi = { virtualOutput ? PluginMidiConfiguration::builtInVirtual : PluginMidiConfiguration::off, {}, {} };
            return true;
        }

        juce::String kind;
        if (! (readString (root, keys::midiOutputKind, kind) &&
                readString (root, keys::midiOutputPersistentIdentifier, midi.persistentIdentifier) &&
                readString (root, keys::midiOutputLastKnownDisplayName, midi.lastKnownDisplayName)))
            return false;

        // If the saved word maps to no kind, failed records the sentence and the || yields false.
        return midiKindFromSavedWord (kind, midi.kind) || failed ("The MIDI Output selection kind is unsupported.");
    }

    bool readIntent (const juce::String& kindWord, const juce::String& indexText, const char* unsupportedKind,
        PhysicalChannelIntent& intent)
    {
        // Only these two words are accepted, and the kind is set before the indices are parsed
        // because channelIndicesFromText checks the text against it.
        if (kindWord == "allAvailable")
            intent.kind = PhysicalChannelIntentKind::allAvailable;
        else if (kindWord == "explicit")
            intent.kind = PhysicalChannelIntentKind::explicitSelection;
        else
            return failed (unsupportedKind);

        juce::String message;
        auto indices = channelIndicesFromText (indexText, intent.kind, message);
        // channelIndicesFromText's own message is passed on unchanged.
        if (! indices.has_value())
            return failed (message);

        intent.indices = std::move (*indices);
        return true;
    }

    bool fitsRoutingEnvelope (const juce::ValueTree& routing)
    {
        // Built once, on first call. Records of other types are not counted here; they are left to
        // RoutingConfiguration::fromValueTree.
        static const juce::Identifier link { "logicalChannel" }, group { "channelGroup" },
            connection { "channelConnection" };
        std::size_t links = 0, groups = 0, connections = 0;

        // The first pass only counts records by type, so an oversized routing is refused without
        // decoding any record.
        for (const auto& record : routing)
        {
            links += record.hasType (link) ? 1 : 0;
            groups += record.hasType (group) ? 1 : 0;
            connections += record.hasType (connection) ? 1 : 0;
        }

        if (links > PluginProjectState::maximumAudioLinks || groups > PluginProjectState::maximumChannelGroups ||
            connections > PluginProjectState::maximumConnections)
            return failed ("The project routing intent exceeds the bounded state limits.");

        // The second pass bounds each group's members by counting its children only.
        for (const auto& record : routing)
            if (record.hasType (group) &&
                static_cast<std::size_t> (record.getNumChildren()) > PluginProjectState::maximumGroupMembers)
                return failed ("A project channel group exceeds the bounded state limit.");

        return true;
    }

    // into is assigned only on success, so a failed read leaves the target as it was.
    bool readRouting (const juce::ValueTree& child, const char* prefix, RoutingConfiguration& into)
    {
        juce::String message;
        auto routing = RoutingConfiguration::fromValueTree (child, message);
        if (! routing.has_value())
            return failed (prefix + message);
        into = std::move (*routing);
        return true;
    }

    bool readHosted (const juce::ValueTree& child, const char* prefix, HostedPluginConfiguration& into)
    {
        juce::String message;
        // Works the same way as readRouting, for the hosted child.
        auto hosted = HostedPluginConfiguration::fromValueTree (child, message);
        if (! hosted.has_value())
            return failed (prefix + message);
        into = std::move (*hosted);
        return true;
    }

    //==============================================================================
    static void modeFromDevice (PluginProjectState& state)
    {
        // With the loopback device the mode is reampResynth and the live device is empty. With any
        // other device the mode is live and the live device is that device.
        const auto isLoopback = state.selectedDeviceUid == loopbackDeviceUid();
        state.inputSourceMode = isLoopback ? InputSourceMode::reampResynth : InputSourceMode::live;
        state.liveSelectedDeviceUid = isLoopback ? juce::String() : state.selectedDeviceUid;
    }

    static void reampFromMode (PluginProjectState& state)
    {
        // Only reampResynth mode sets a reamp device. A loopback selection also gets the loopback
        // display name, and other devices keep whatever name is already there.
        if (state.inputSourceMode != InputSourceMode::reampResynth)
            return;
        state.reampSelectedDeviceUid = state.selectedDeviceUid;
        if (state.selectedDeviceUid == loopbackDeviceUid())
            state.reampSelectedDeviceLastKnownDisplayName = loopbackDeviceDisplayName();
    }

    bool readOptionalPresetUuid (const juce::ValueTree& root, std::optional<juce::Uuid>& into)
    {
        juce::String text;
        if (! readString (root, keys::activeRoutingPresetUuid, text))
            return false;
        // An empty string means no active preset, and into is left untouched.
        if (text.isEmpty())
            return true;

        juce::Uuid uuid;
        if (! uuidFromText (text, "active routing preset", uuid))
            return false;
        into = uuid;
        return true;
    }

    bool readUuidProperty (
        const juce::ValueTree& root, const juce::Identifier& key, const char* label, juce::Uuid& into)
    {
        juce::String text;
        return readString (root, key, text) && uuidFromText (text, label, into);
    }

    bool uuidFromText (const juce::String& text, const char* label, juce::Uuid& into)
    {
        const auto prefix = juce::String ("The project-state ") + label;

        // A UUID must be exactly 32 lowercase hex characters with no hyphens. For example,
        // uppercase letters fail this test.
        if (text.length() != 32 || ! text.containsOnly ("0123456789abcdef"))
            return failed (prefix + " UUID is malformed.");

        const juce::Uuid uuid (text);
        // The round trip through juce::Uuid must give back the same text, so only the canonical
        // form is accepted. A null UUID is refused as well.
        if (uuid.isNull() || uuid.toString() != text)
            return failed (prefix + " UUID is null or malformed.");

        into = uuid;
        return true;
    }

    /** Written only when the plug-in is bypassed, so only as true. */
    bool readBypass (const juce::ValueTree& root, bool& into)
    {
        // A saved bypass can only be true. A stored false passes readFlag but then fails with the
        // malformed-flag sentence.
        if (! readFlag (root, keys::bypassed, into))
            return false;
        return into || failed (malformedFlag);
    }

    bool readString (const juce::ValueTree& tree, const juce::Identifier& key, juce::String& into)
    {
        const auto* value = tree.getPropertyPointer (key);
        // Strings are not converted from other types; a numeric property here fails.
        if (value == nullptr || ! value->isString())
            return failed ("A required project-state string is missing or malformed.");
        into = value->toString();
        return true;
    }

    bool readFlag (const juce::ValueTree& tree, const juce::Identifier& key, bool& into)
    {
        const auto* value = tree.getPropertyPointer (key);
        // Only a stored bool is accepted; an int 1 or the string "true" fails.
        if (value == nullptr || ! value->isBool())
            return failed (malformedFlag);
        into = static_cast<bool> (*value);
        return true;
    }

    bool readInt (const juce::ValueTree& tree, const juce::Identifier& key, int& into)
    {
        const auto* value = tree.getPropertyPointer (key);
        // Only a 32-bit int var is accepted; an int64 property fails.
        if (value == nullptr || ! value->isInt())
            return failed ("A required project-state integer is missing or malformed.");
        into = static_cast<int> (*value);
        return true;
    }

    bool readNumber (const juce::ValueTree& tree, const juce::Identifier& key, double& into)
    {
        const auto* value = tree.getPropertyPointer (key);
        // Accepts an int, int64 or double, converted to double. NaN and infinities are refused.
        if (value == nullptr || ! (value->isDouble() || value->isInt() || value->isInt64()) ||
            ! std::isfinite (static_cast<double> (*value)))
            return failed ("A required project-state number is missing or malformed.");
        into = static_cast<double> (*value);
        return true;
    }
};
} // namespace

std::optional<PluginProjectStateDecoding> decodePluginProjectState (
    const void* data, std::size_t size, const juce::Uuid& destinationInstanceUuid, juce::String& error)
{
    // Cleared first, so a successful decode leaves the error empty.
    error.clear();

    // The size is bounded before any parsing. For example, zero bytes or anything above
    // maximumEncodedSize fails here.
    if (data == nullptr || size < 1 || size > PluginProjectState::maximumEncodedSize)
    {
        error = "The project-state payload size is invalid.";
        return std::nullopt;
    }

    const auto root = readProjectStateTree (data, size);

    // The sentence covers any tree that readProjectStateTree reports as invalid.
    if (! root.isValid())
    {
        error = "The project-state payload is truncated, corrupt, or has trailing data.";
        return std::nullopt;
    }

    // The reader writes its sentences straight into the caller's error.
    ProjectStateReader reader (error);

    // The root type chooses the reader, and the destination UUID is only used for legacy
    // containers.
    if (root.hasType (keys::root))
        return reader.readCurrent (root);

    if (root.hasType (keys::legacyRoot))
        return reader.readLegacy (root, destinationInstanceUuid);

    error = "The project-state container type is unsupported.";
    return std::nullopt;
}

} // namespace audio_quorvelin
