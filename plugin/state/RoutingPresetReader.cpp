// Reading a preset tree. Every property after XML is a String, so values are read from their
// text, and the reader accepts exactly the property and child sets of schemas "1" and "2".

#include "state/RoutingPreset.h"

#include "state/ChannelIndexText.h"
#include "state/FailureRecordingReader.h"
#include "state/RoutingPresetKeys.h"

#include <algorithm>
#include <limits>

namespace audio_quorvelin
{
namespace keys = routing_preset_keys;

namespace
{
// The one sentence shared by every required property that is absent or not a String.
constexpr const char* missingValue = "A required routing-preset value is missing or malformed.";

// The read method returns from fail, and each helper returns false from failed, so a failure sets
// its sentence and stops the read at that point.
class PresetReader : private FailureRecordingReader
{
public:
    explicit PresetReader (juce::String& errorText)
        : FailureRecordingReader (errorText)
    {}

    std::optional<RoutingPreset> read (const juce::ValueTree& tree)
    {
        // A default tree or a tree of another type is refused before anything else is read.
        if (! tree.isValid() || ! tree.hasType (keys::root))
            return fail ("The routing preset has an invalid root.");

        // A later version may add properties and children as it likes: its schema says that it
        // is not damaged, only not for this version.
        const auto schema = readInteger (tree, keys::schemaVersion);
        // This runs before the unknown-property check, so a tree with schema "3" and a new
        // property gets laterVersionMessage. An absent or unparsable schema falls through and is
        // refused below.
        if (schema.has_value() && *schema > RoutingPreset::newestSchema)
            return fail (RoutingPreset::laterVersionMessage);

        // Only names outside rootProperties are refused here; whether each required name is
        // present is checked later, by the reads.
        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (std::find (keys::rootProperties.begin(), keys::rootProperties.end(), tree.getPropertyName (i)) ==
                keys::rootProperties.end())
                return fail ("The routing preset contains an unknown property.");

        // An absent schema, "0" or any value other than 1 or 2 is refused here.
        if (! schema.has_value() || (*schema != 1 && *schema != 2))
            return fail ("The routing preset uses an unsupported schema.");

        // Schema 1 must not hold contentKind; readContentKind then sets legacyRoutingOnly without
        // reading it.
        if (*schema == 1 && tree.hasProperty (keys::contentKind))
            return fail ("A legacy routing-only preset contains an unexpected schema-2 marker.");

        RoutingPreset preset;
        if (! readProfileUuid (tree, preset.profileUuid))
            return std::nullopt;

        juce::String mode, hasMidi;
        // The reads are chained with &&, so the first one that fails leaves its sentence and the
        // later reads are skipped.
        if (! (readString (tree, keys::name, preset.name) &&
                readTimestamp (tree, keys::createdTimestampMs, preset.createdTimestampMs) &&
                readTimestamp (tree, keys::modifiedTimestampMs, preset.modifiedTimestampMs) &&
                readString (tree, keys::inputSourceMode, mode) &&
                readString (tree, keys::selectedDeviceUid, preset.selectedDeviceUid) &&
                readString (
                    tree, keys::selectedDeviceLastKnownDisplayName, preset.selectedDeviceLastKnownDisplayName) &&
                readString (tree, keys::hasMidi, hasMidi) && readContentKind (tree, *schema, preset.contentKind)))
            return std::nullopt;

        // Only these exact words pass: for example, hasMidi "true" or mode "Live" is refused.
        if ((mode != "live" && mode != "reampResynth") || (hasMidi != "0" && hasMidi != "1"))
            return fail ("The routing preset contains an invalid mode or presence marker.");

        preset.inputSourceMode = mode == "live" ? InputSourceMode::live : InputSourceMode::reampResynth;
        const bool withMidi = hasMidi == "1";

        // Children are taken by position: 0 intent, 1 routing, 2 hosted setup and, only with MIDI,
        // 3 MIDI.
        if (tree.getNumChildren() != (withMidi ? 4 : 3))
            return fail ("The routing preset child records are incomplete.");

        if (! readIntent (tree.getChild (0), preset.physicalChannelIntent))
            return std::nullopt;

        // The same error string is passed down, so a failure in the routing or hosted reader
        // leaves that reader's sentence.
        auto routing = RoutingConfiguration::fromValueTree (tree.getChild (1), error);
        if (! routing.has_value())
            return std::nullopt;
        preset.routing = std::move (*routing);

        auto hosted = HostedPluginConfiguration::fromValueTree (tree.getChild (2), error);
        if (! hosted.has_value())
            return std::nullopt;
        preset.hosted = std::move (*hosted);

        if (withMidi && ! readMidi (tree.getChild (3), preset.pluginMidiConfiguration))
            return std::nullopt;

        // Validation runs last, so a structural failure is reported before a rule failure.
        if (auto result = preset.validate(); result.failed())
            return fail (result.getErrorMessage());

        return preset;
    }

private:
    bool readProfileUuid (const juce::ValueTree& tree, juce::Uuid& into)
    {
        const auto* value = tree.getPropertyPointer (keys::profileUuid);
        const char* malformed = "The routing preset UUID is malformed.";

        if (value == nullptr || ! value->isString())
            return failed (malformed);

        const auto text = value->toString();
        // Exactly 32 lowercase hex digits with no hyphens; an uppercase or hyphenated UUID is
        // refused.
        if (text.length() != 32 || ! text.containsOnly ("0123456789abcdef"))
            return failed (malformed);

        // A well-formed all-zero or otherwise unreproducible UUID is refused with the same text.
        const juce::Uuid uuid (text);
        // Reading back through toString must give the same text, so only the form juce::Uuid
        // itself writes is accepted.
        if (uuid.isNull() || uuid.toString() != text)
            return failed (malformed);

        into = uuid;
        return true;
    }

    bool readContentKind (const juce::ValueTree& tree, int schema, std::int32_t& into)
    {
        if (schema == 1)
        {
            into = RoutingPreset::legacyRoutingOnly;
            return true;
        }

        juce::String word;
        // In schema 2, contentKind is required and must be one of the two words.
        if (! readString (tree, keys::contentKind, word))
            return false;

        if (word == keys::fullSetupWord)
            into = RoutingPreset::fullSetup;
        else if (word == keys::legacyRoutingOnlyWord)
            into = RoutingPreset::legacyRoutingOnly;
        else
            return failed ("The Zyk preset content kind is unknown.");
        return true;
    }

    bool readIntent (const juce::ValueTree& child, PhysicalChannelIntent& intent)
    {
        // The intent holds exactly one property, its kind; its children are the channels.
        if (! child.hasType (keys::physicalChannelIntent) || child.getNumProperties() != 1 ||
            ! child.hasProperty (keys::kind))
            return failed ("The routing preset physical-channel intent is malformed.");

        const auto kind = child.getProperty (keys::kind).toString();
        if (kind == keys::allAvailableWord)
            intent.kind = PhysicalChannelIntentKind::allAvailable;
        else if (kind == keys::explicitSelectionWord)
            intent.kind = PhysicalChannelIntentKind::explicitSelection;
        else
            return failed ("The routing preset physical-channel kind is unknown.");

        // Any number of channels is read here; validate later caps the count at 256 and checks
        // their order.
        for (const auto& channel : child)
        {
            // The index's text, whatever its type: after XML it is a String, straight from the
            // writer an int.
            const auto* value = channel.getPropertyPointer (keys::index);
            // A channel with extra properties, no index or unparsable text gets -1, which the next
            // check refuses.
            const auto index = channel.getNumProperties() == 1 && value != nullptr
                ? parseWholeDecimal (value->toString()).value_or (-1)
                : -1;

            // The index must fit a 32-bit int: "2147483647" passes, "2147483648" fails.
            if (! channel.hasType (keys::channel) || channel.getNumChildren() != 0 || index < 0 ||
                index > std::numeric_limits<std::int32_t>::max())
                return failed ("A routing preset physical channel is malformed.");

            intent.indices.push_back (static_cast<int> (index));
        }

        return true;
    }

    bool readMidi (const juce::ValueTree& child, std::optional<PluginMidiConfiguration>& into)
    {
        // The MIDI child has exactly three properties and no children; readString then checks that
        // each is present and a String.
        if (! child.hasType (keys::pluginMidiConfiguration) || child.getNumChildren() != 0 ||
            child.getNumProperties() != 3)
            return failed ("The routing preset MIDI intent is malformed.");

        PluginMidiConfiguration midi;
        juce::String output;

        if (! (readString (child, keys::output, output) &&
                readString (child, keys::externalPersistentIdentifier, midi.persistentIdentifier) &&
                readString (child, keys::externalLastKnownDisplayName, midi.lastKnownDisplayName)))
            return false;

        if (! midiKindFromSavedWord (output, midi.kind))
            return failed ("The routing preset MIDI output kind is unknown.");

        into = midi;
        return true;
    }

    // The text must be a whole decimal; a negative value passes here, and validate refuses a
    // created time below zero.
    bool readTimestamp (const juce::ValueTree& tree, const juce::Identifier& key, std::int64_t& into)
    {
        juce::String text;
        if (! readString (tree, key, text))
            return false;

        const auto value = parseWholeDecimal (text);
        if (! value.has_value())
            return failed ("A required routing-preset integer is malformed.");

        into = *value;
        return true;
    }

    bool readString (const juce::ValueTree& tree, const juce::Identifier& key, juce::String& into)
    {
        // Only String properties pass: a property of any other type reads as missing.
        const auto* value = tree.getPropertyPointer (key);
        if (value == nullptr || ! value->isString())
            return failed (missingValue);
        into = value->toString();
        return true;
    }

    /** A String property holding a whole 64-bit decimal. */
    static std::optional<std::int64_t> readInteger (const juce::ValueTree& tree, const juce::Identifier& key)
    {
        // Unlike readString, this records no failure: an absent or unparsable schema gives
        // nullopt, which read reports as unsupported.
        const auto* value = tree.getPropertyPointer (key);
        if (value == nullptr || ! value->isString())
            return std::nullopt;
        return parseWholeDecimal (value->toString());
    }
};
} // namespace

std::optional<RoutingPreset> RoutingPreset::fromValueTree (const juce::ValueTree& tree, juce::String& error)
{
    // Clearing first leaves the error empty after a successful read.
    error.clear();
    PresetReader reader (error);
    return reader.read (tree);
}

} // namespace audio_quorvelin
