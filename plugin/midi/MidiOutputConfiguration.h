#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

enum class MidiEndpointKind : std::int32_t
{
    applicationVirtualSource = 0, // the virtual MIDI source this application publishes
    physicalOutput = 1 // a MIDI destination of the system
};

/** A MIDI endpoint named by its kind and the platform's persistent identifier. */
struct MidiEndpointIdentity
{
    MidiEndpointKind kind = MidiEndpointKind::applicationVirtualSource;
    juce::String identifier;

    bool operator== (const MidiEndpointIdentity& other) const;
    bool operator!= (const MidiEndpointIdentity& other) const { return ! operator== (other); }
    /** By kind (as a signed number), then by identifier. */
    bool operator<(const MidiEndpointIdentity& other) const;
};

/** One endpoint as the backend lists it; its identity is (kind, identifier). */
struct MidiEndpointDescriptor
{
    MidiEndpointKind kind = MidiEndpointKind::applicationVirtualSource;
    juce::String identifier; // the platform's persistent identifier
    juce::String displayName;
    juce::String owner; // "Zyk Quorvelin" for our own virtual source, empty for physical outputs

    bool operator== (const MidiEndpointDescriptor& other) const;
};

struct MidiPhysicalDestinationConfiguration
{
    juce::String persistentIdentifier; // the destination's endpoint identifier
    juce::String lastKnownDisplayName; // shown while the destination is absent
    bool enabled = false;
    std::int32_t order = 0;
};

enum class MidiOutputConfigurationErrorCode : std::int32_t
{
    none = 0,
    invalidSchema = 1, // reserved; nothing produces it
    invalidVirtualSourceName = 2,
    invalidDestinationIdentity = 3,
    duplicateDestinationIdentity = 4,
    invalidDestinationOrder = 5
};

struct MidiOutputConfigurationValidation
{
    MidiOutputConfigurationErrorCode code = MidiOutputConfigurationErrorCode::none;
    juce::String message; // empty when valid

    bool succeeded() const noexcept { return code == MidiOutputConfigurationErrorCode::none; }
};

/** Where the hosted plug-in's MIDI output goes: the process-wide virtual source and any number
    of physical destinations. */
struct MidiOutputConfiguration
{
    bool virtualOutputEnabled = true;
    juce::String virtualOutputName = "Zyk Quorvelin";
    std::vector<MidiPhysicalDestinationConfiguration> physicalDestinations;

    /** Nothing enabled, the virtual source named "Zyk Quorvelin", no destinations. */
    static MidiOutputConfiguration allOutputsDisabled();

    /** The first broken rule with its code and sentence, or code none. */
    MidiOutputConfigurationValidation validate() const;

    /** The destinations compare in canonical order (by order, then identifier), so the order
        in which they are stored does not matter. */
    bool operator== (const MidiOutputConfiguration& other) const;
    bool operator!= (const MidiOutputConfiguration& other) const { return ! operator== (other); }
};

/** A MIDI name or identifier is safe when it has no leading or trailing white space, at most
    128 characters and no control character; the empty text counts as safe here. */
bool isSafeMidiText (const juce::String& text);

} // namespace audio_quorvelin
