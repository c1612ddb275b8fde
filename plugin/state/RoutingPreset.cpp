/*
 * Checks a routing preset against its rules, compares two presets and writes one as a schema "2"
 * tree. validate runs its rules in a fixed order and returns the sentence of the first that fails.
 * toValueTree calls validate first, so a preset that fails never becomes a tree. The MIDI rule is
 * not restated here: it is taken from the project state's own validation. Equality covers every
 * field and compares the hosted setup exactly, except that only the presence of editor bounds
 * counts.
 */
#include "state/RoutingPreset.h"

#include "state/HostedSetupComparison.h"
#include "state/PluginProjectState.h"
#include "state/RoutingPresetKeys.h"

namespace audio_quorvelin
{
namespace keys = routing_preset_keys;

namespace
{
// Any code point below 0x20 counts, tab and newline included, as does 0x7f; for example "a\tb"
// gives true.
bool hasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

bool isValidPresetName (const juce::String& name)
{
    return name.isNotEmpty() && name == name.trim() && name.length() <= RoutingPreset::maximumNameLength &&
        name != "." && name != ".." && ! name.containsAnyOf ("/\\:") && ! hasControlCharacter (name);
}

bool isValidDeviceText (const juce::String& text)
{
    // Device text may be empty; only its length, at most 4096, and control characters are checked.
    return text.length() <= RoutingPreset::maximumDeviceTextLength && ! hasControlCharacter (text);
}

bool hasAscendingNonNegativeIndices (const std::vector<int>& indices)
{
    // The order must be strictly ascending, so duplicates fail: {0, 2, 2} fails at i = 2, {-1}
    // fails at i = 0, and an empty list passes.
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (indices[i] < 0 || (i > 0 && indices[i] <= indices[i - 1]))
            return false;
    return true;
}

/** The preset's MIDI choice obeys the project state's rules for it. */
bool isValidMidiSelection (const PluginMidiConfiguration& midi)
{
    // The state gets a fresh non-null UUID and the given MIDI output, and the result of its
    // validation is taken as the verdict on the MIDI choice.
    PluginProjectState state;
    state.instanceUuid = juce::Uuid();
    state.midiOutput = midi;
    return state.validate().wasOk();
}
} // namespace

juce::Result RoutingPreset::validate() const
{
    using juce::Result;

    // The rules run in this order, and the first failure's sentence is returned.
    if (profileUuid.isNull())
        return Result::fail ("The routing preset UUID is missing.");

    if (! isValidPresetName (name))
        return Result::fail ("The routing preset name is invalid.");

    // A created time of 0 or more is needed, and the modified time must not be earlier; equal
    // times pass, but created 1000 with modified 999 fails.
    if (createdTimestampMs < 0 || modifiedTimestampMs < createdTimestampMs)
        return Result::fail ("The routing preset timestamps are invalid.");

    if (! isValidDeviceText (selectedDeviceUid) || ! isValidDeviceText (selectedDeviceLastKnownDisplayName))
        return Result::fail ("The routing preset device identity is invalid.");

    const auto& indices = physicalChannelIntent.indices;

    // The count is checked before the order, so a list of 300 indices reports too many channels
    // whatever its order.
    if (indices.size() > maximumChannelCount)
        return Result::fail ("The routing preset selects too many channels.");

    if (! hasAscendingNonNegativeIndices (indices))
        return Result::fail ("The routing preset physical-channel intent is invalid.");

    // allAvailable must carry no indices, while an explicitSelection with none passes.
    if (physicalChannelIntent.kind == PhysicalChannelIntentKind::allAvailable && ! indices.empty())
        return Result::fail ("An all-available routing preset cannot contain explicit channels.");

    if (auto result = routing.validate(); result.failed())
        return Result::fail ("The routing preset graph is invalid: " + result.getErrorMessage());

    if (auto result = hosted.validate(); result.failed())
        return Result::fail ("The Zyk preset hosted setup is invalid: " + result.getErrorMessage());

    // This runs after hosted.validate, so a hosted setup that breaks its own rules reports that
    // sentence first.
    if (hosted.editorBounds.has_value())
        return Result::fail ("Zyk presets cannot contain hosted editor-window state.");

    // A legacy routing-only preset must have empty hosted processor state; a fullSetup one may
    // have either.
    if (contentKind == legacyRoutingOnly && ! hosted.processorState.isEmpty())
        return Result::fail ("A legacy routing-only preset cannot contain hosted processor state.");

    // An absent MIDI choice is valid.
    if (pluginMidiConfiguration.has_value() && ! isValidMidiSelection (*pluginMidiConfiguration))
        return Result::fail ("The routing preset MIDI intent is invalid.");

    return Result::ok();
}

bool RoutingPreset::operator== (const RoutingPreset& other) const
{
    return profileUuid == other.profileUuid && name == other.name && createdTimestampMs == other.createdTimestampMs &&
        modifiedTimestampMs == other.modifiedTimestampMs && contentKind == other.contentKind &&
        inputSourceMode == other.inputSourceMode && selectedDeviceUid == other.selectedDeviceUid &&
        selectedDeviceLastKnownDisplayName == other.selectedDeviceLastKnownDisplayName &&
        physicalChannelIntent == other.physicalChannelIntent && routing == other.routing &&
        pluginMidiConfiguration == other.pluginMidiConfiguration &&
        hostedSetupsAreExactlyEqual (hosted, other.hosted, EditorBoundsComparison::presenceOnly);
}

juce::ValueTree RoutingPreset::toValueTree() const
{
    // An invalid preset gives a default, invalid tree, which a caller can test with isValid.
    if (validate().failed())
        return {};

    juce::ValueTree tree (keys::root);
    // Every root property is written as a String, the same form the reader requires of root
    // values.
    const auto set = [&tree] (const juce::Identifier& key, const juce::String& value) {
        tree.setProperty (key, value, nullptr);
    };

    set (keys::schemaVersion, "2");
    set (keys::profileUuid, profileUuid.toString());
    set (keys::name, name);
    set (keys::createdTimestampMs, juce::String (createdTimestampMs));
    set (keys::modifiedTimestampMs, juce::String (modifiedTimestampMs));
    // fullSetup is written as its word; any other value is written as the legacy word.
    set (keys::contentKind, contentKind == fullSetup ? keys::fullSetupWord : keys::legacyRoutingOnlyWord);
    set (keys::inputSourceMode, toSavedWord (inputSourceMode));
    set (keys::selectedDeviceUid, selectedDeviceUid);
    set (keys::selectedDeviceLastKnownDisplayName, selectedDeviceLastKnownDisplayName);
    // "1" or "0" tells the reader whether a fourth, MIDI child follows.
    set (keys::hasMidi, pluginMidiConfiguration.has_value() ? "1" : "0");

    juce::ValueTree intent (keys::physicalChannelIntent);
    intent.setProperty (keys::kind,
        physicalChannelIntent.kind == PhysicalChannelIntentKind::allAvailable ? keys::allAvailableWord
                                                                              : keys::explicitSelectionWord,
        nullptr);
    // Each index is its own channel child holding an int; after XML it becomes text, and the
    // reader accepts either form.
    for (const auto index : physicalChannelIntent.indices)
        intent.appendChild (juce::ValueTree (keys::channel, { { keys::index, index } }), nullptr);

    // The reader takes children by position, so this order (intent, routing, hosted setup, then
    // MIDI) must not change.
    tree.appendChild (intent, nullptr);
    tree.appendChild (routing.toValueTree(), nullptr);
    tree.appendChild (hosted.toValueTree(), nullptr);

    if (pluginMidiConfiguration.has_value())
    {
        juce::ValueTree midi (keys::pluginMidiConfiguration);
        midi.setProperty (keys::output, toSavedWord (*pluginMidiConfiguration), nullptr);
        midi.setProperty (keys::externalPersistentIdentifier, pluginMidiConfiguration->persistentIdentifier, nullptr);
        midi.setProperty (keys::externalLastKnownDisplayName, pluginMidiConfiguration->lastKnownDisplayName, nullptr);
        tree.appendChild (midi, nullptr);
    }

    return tree;
}

} // namespace audio_quorvelin
