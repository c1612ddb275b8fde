#include "midi/MidiOutputConfiguration.h"

#include "routing/RoutingName.h"

#include <algorithm>
#include <set>

namespace audio_quorvelin
{
namespace
{
MidiOutputConfigurationValidation refuse (MidiOutputConfigurationErrorCode code, const char* message)
{
    return { code, message };
}

std::vector<MidiPhysicalDestinationConfiguration> inCanonicalOrder (
    std::vector<MidiPhysicalDestinationConfiguration> list)
{
    std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) {
        if (a.order != b.order)
            return a.order < b.order;
        if (a.persistentIdentifier != b.persistentIdentifier)
            return a.persistentIdentifier < b.persistentIdentifier;
        // Only invalid lists repeat an (order, identifier) pair; the remaining fields keep
        // their comparison independent of the stored order too.
        if (a.lastKnownDisplayName != b.lastKnownDisplayName)
            return a.lastKnownDisplayName < b.lastKnownDisplayName;
        return a.enabled < b.enabled;
    });
    return list;
}
} // namespace

bool MidiEndpointIdentity::operator== (const MidiEndpointIdentity& other) const
{
    return kind == other.kind && identifier == other.identifier;
}

bool MidiEndpointIdentity::operator<(const MidiEndpointIdentity& other) const
{
    if (kind != other.kind)
        return static_cast<std::int32_t> (kind) < static_cast<std::int32_t> (other.kind);
    return identifier < other.identifier;
}

bool MidiEndpointDescriptor::operator== (const MidiEndpointDescriptor& other) const
{
    return kind == other.kind && identifier == other.identifier && displayName == other.displayName &&
        owner == other.owner;
}

bool isSafeMidiText (const juce::String& text)
{
    // The shared rule checks the bytes first: length() would read past a malformed text.
    return isTrimmedTextWithoutControlCharacters (text) && text.length() <= 128;
}

MidiOutputConfiguration MidiOutputConfiguration::allOutputsDisabled()
{
    MidiOutputConfiguration configuration;
    configuration.virtualOutputEnabled = false;
    configuration.virtualOutputName = "Zyk Quorvelin";
    return configuration;
}

MidiOutputConfigurationValidation MidiOutputConfiguration::validate() const
{
    // The name is checked even while the virtual output is off: it is kept and may be switched on.
    if (virtualOutputName.isEmpty() || ! isSafeMidiText (virtualOutputName))
        return refuse (MidiOutputConfigurationErrorCode::invalidVirtualSourceName,
            "The virtual MIDI source name must contain 1 to 128 safe characters.");

    // Every earlier destination passed every rule, so a set of their identities and one of
    // their orders answer "any earlier one with the same ..." without walking them again.
    std::set<juce::String> earlierIdentifiers;
    std::set<std::int32_t> earlierOrders;

    for (const auto& destination : physicalDestinations)
    {
        if (destination.persistentIdentifier.isEmpty() || ! isSafeMidiText (destination.persistentIdentifier))
            return refuse (MidiOutputConfigurationErrorCode::invalidDestinationIdentity,
                "A physical MIDI destination has an invalid persistent identity.");

        if (! earlierIdentifiers.insert (destination.persistentIdentifier).second)
            return refuse (MidiOutputConfigurationErrorCode::duplicateDestinationIdentity,
                "The MIDI output configuration contains a duplicate destination identity.");

        if (destination.order < 0 || ! earlierOrders.insert (destination.order).second)
            return refuse (MidiOutputConfigurationErrorCode::invalidDestinationOrder,
                "Physical MIDI destination order values must be unique and non-negative.");
    }

    return {};
}

bool MidiOutputConfiguration::operator== (const MidiOutputConfiguration& other) const
{
    if (virtualOutputEnabled != other.virtualOutputEnabled || virtualOutputName != other.virtualOutputName ||
        physicalDestinations.size() != other.physicalDestinations.size())
        return false;

    const auto mine = inCanonicalOrder (physicalDestinations);
    const auto theirs = inCanonicalOrder (other.physicalDestinations);
    return std::equal (mine.begin(), mine.end(), theirs.begin(), [] (const auto& a, const auto& b) {
        return a.persistentIdentifier == b.persistentIdentifier && a.lastKnownDisplayName == b.lastKnownDisplayName &&
            a.enabled == b.enabled && a.order == b.order;
    });
}

} // namespace audio_quorvelin
