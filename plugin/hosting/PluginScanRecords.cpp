/*
 * Implements the rules behind the scan records: which formats a scan mode covers, when a
 * candidate's fingerprint is complete enough to compare, and how an identity is normalised into
 * the key the scanner uses to match candidates, cache records and descriptions across runs.
 */
#include "hosting/PluginScanRecords.h"

#include "formats/HostedPluginFormatNames.h"
#include "untrusted/UntrustedText.h"

namespace audio_quorvelin
{

// Both full modes give one answer. The switch names every enumerator, so the final return only
// serves a value cast from outside the four.
bool isFormatInScanMode (PluginScanMode mode, const juce::String& formatName)
{
    const auto isAudioUnit = formatName == audioUnitFormatName;
    const auto isVst3 = formatName == vst3FormatName;

    switch (mode)
    {
        case PluginScanMode::allFormats:
        case PluginScanMode::allFormatsFull: return isAudioUnit || isVst3;
        case PluginScanMode::audioUnitOnly: return isAudioUnit;
        case PluginScanMode::vst3Only: return isVst3;
    }
    return false;
}

bool PluginCandidateFingerprint::isUsable() const
{
    // A fingerprint of another version or format is refused before any other field is looked at.
    if (version != 1 || (formatName != audioUnitFormatName && formatName != vst3FormatName))
        return false;
    if (identity.isEmpty() || architecture.isEmpty() || binaryMetadata.isEmpty() || size < 0 || modified < 0)
        return false;
    // A VST3 fingerprint must carry a path. An Audio Unit one must leave the path empty and carry
    // bundle metadata instead, so a fingerprint shaped for the other format is refused.
    if (formatName == vst3FormatName)
        return path.isNotEmpty();
    return path.isEmpty() && bundleMetadata.isNotEmpty();
}

bool PluginCandidateFingerprint::operator== (const PluginCandidateFingerprint& other) const
{
    return version == other.version && formatName == other.formatName && identity == other.identity &&
        path == other.path && size == other.size && modified == other.modified &&
        bundleMetadata == other.bundleMetadata && binaryMetadata == other.binaryMetadata &&
        architecture == other.architecture;
}

juce::String normalizeCandidateIdentity (const juce::String& formatName, const juce::String& identifier)
{
    // An identity from a worker's reply or a cache is checked before trim() or juce::File
    // step through it: a malformed one (an overlong NUL, say) makes them overrun the text.
    if (! isWellFormedString (identifier))
        return {};

    // Only a VST3 identity that is an absolute path is resolved as a file. An Audio Unit
    // identifier or a relative text comes back trimmed and otherwise unchanged.
    const auto trimmed = identifier.trim();
    if (formatName != vst3FormatName || ! juce::File::isAbsolutePath (trimmed))
        return trimmed;

    const juce::File file (trimmed);
    // Resolving a symbolic link lets a VST3 named through a link and one named by its target give
    // the same key.
    return (file.isSymbolicLink() ? file.getLinkedTarget() : file).getFullPathName();
}

juce::String PluginScanCandidate::key() const
{
    // For example, format "VST3", an empty fingerprint identity and fileOrIdentifier " /x/A.vst3 "
    // (assuming no link) give "VST3\n/x/A.vst3". The newline separates the format from the
    // identity.
    const auto& named = fingerprint.identity.isNotEmpty() ? fingerprint.identity : fileOrIdentifier;
    return formatName + "\n" + normalizeCandidateIdentity (formatName, named);
}

} // namespace audio_quorvelin
