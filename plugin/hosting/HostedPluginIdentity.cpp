/*
 * Builds plug-in identities and inventory entries from JUCE plug-in descriptions, and validates
 * and compares them. isValid rejects any ill-formed text before it looks at content, then requires
 * one of the two supported format names and non-blank key strings. Identity equality looks only at
 * the three key fields; entry equality adds the entry's own fields. makeHostedPluginInventoryEntry
 * fills the identity part through makeHostedPluginIdentity and then copies the display fields.
 */
#include "hosting/HostedPluginIdentity.h"

#include "formats/HostedPluginFormatNames.h"
#include "untrusted/UntrustedText.h"

namespace audio_quorvelin
{

bool HostedPluginIdentity::isValid() const
{
    // The texts' bytes first: trim() reads past the end of a malformed text.
    for (const auto* text :
        { &identifierString, &formatName, &fileOrIdentifier, &name, &manufacturer, &version, &category })
        if (! isWellFormedString (*text))
            return false;

    // trim() is reached only once all seven texts have passed the check; a key string made only of
    // white space counts as blank.
    return (formatName == audioUnitFormatName || formatName == vst3FormatName) &&
        identifierString.trim().isNotEmpty() && fileOrIdentifier.trim().isNotEmpty();
}

bool HostedPluginIdentity::operator== (const HostedPluginIdentity& other) const
{
    // juce::String's == compares exactly, case included.
    return identifierString == other.identifierString && formatName == other.formatName &&
        fileOrIdentifier == other.fileOrIdentifier;
}

HostedPluginIdentity makeHostedPluginIdentity (const juce::PluginDescription& description)
{
    HostedPluginIdentity identity;
    identity.identifierString = description.createIdentifierString();
    identity.formatName = description.pluginFormatName;
    identity.fileOrIdentifier = description.fileOrIdentifier;
    identity.name = description.name;
    identity.manufacturer = description.manufacturerName;
    identity.version = description.version;
    identity.category = description.category;
    identity.uniqueId = description.uniqueId;
    identity.deprecatedUid = description.deprecatedUid;
    return identity;
}

bool HostedPluginInventoryEntry::operator== (const HostedPluginInventoryEntry& other) const
{
    return identity() == other.identity() && descriptiveName == other.descriptiveName &&
        displayCategory == other.displayCategory && numInputChannels == other.numInputChannels &&
        numOutputChannels == other.numOutputChannels && isInstrument == other.isInstrument &&
        hasSharedContainer == other.hasSharedContainer && available == other.available;
}

HostedPluginInventoryEntry makeHostedPluginInventoryEntry (const juce::PluginDescription& description)
{
    HostedPluginInventoryEntry entry;
    // Assigning through the base reference replaces all nine identity fields at once; the entry's
    // own fields are set afterwards and are not touched by it.
    static_cast<HostedPluginIdentity&> (entry) = makeHostedPluginIdentity (description);
    entry.descriptiveName = description.descriptiveName;
    // Entry equality compares displayCategory but not the identity's category, so this copy is
    // what makes two entries that differ only in category unequal.
    entry.displayCategory = description.category;
    entry.numInputChannels = description.numInputChannels;
    entry.numOutputChannels = description.numOutputChannels;
    entry.isInstrument = description.isInstrument;
    entry.hasSharedContainer = description.hasSharedContainer;
    // Every entry made from a description starts available, whatever the description holds.
    entry.available = true;
    return entry;
}

} // namespace audio_quorvelin
