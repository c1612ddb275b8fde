#include "midi/MidiOutputConfiguration.h"

#include "routing/RoutingName.h"

#include <algorithm>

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
    return text.length() <= 128 && isTrimmedTextWithoutControlCharacters (text);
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

    for (std::size_t i = 0; i < physicalDestinations.size(); ++i)
    {
        const auto& destination = physicalDestinations[i];
        const auto earlier = [&] (auto&& matches) {
            return std::any_of (
                physicalDestinations.begin(), physicalDestinations.begin() + (std::ptrdiff_t) i, matches);
        };

        if (destination.persistentIdentifier.isEmpty() || ! isSafeMidiText (destination.persistentIdentifier))
            return refuse (MidiOutputConfigurationErrorCode::invalidDestinationIdentity,
                "A physical MIDI destination has an invalid persistent identity.");

        if (earlier ([&] (const auto& e) { return e.persistentIdentifier == destination.persistentIdentifier; }))
            return refuse (MidiOutputConfigurationErrorCode::duplicateDestinationIdentity,
                "The MIDI output configuration contains a duplicate destination identity.");

        if (destination.order < 0 || earlier ([&] (const auto& e) { return e.order == destination.order; }))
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
