/*
 * Builds fingerprints of plug-in candidates without loading them, and describes Audio Units from
 * the component registry. makeCandidateFingerprint picks by format name. An Audio Unit's
 * fingerprint takes its version and description fields from the registry. A VST3's fingerprint
 * takes the sorted relative paths, sizes and modification times of its bundle's files. Each
 * fingerprint starts from startingFingerprint and is returned with only its identity fields when
 * the candidate cannot be read. readAudioUnitRegistryDescription turns registry facts into a
 * juce::PluginDescription through audioUnitCategory and
 * makeProductionAudioUnitRegistryDescription.
 */
#include "hosting/PluginCandidateFingerprints.h"

#include "audiocomponent/AudioUnitPluginFormat.h"
#include "formats/HostedPluginFormatNames.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
namespace ac = audiocomponent;

// bundleFiles returns nothing once the count passes this, so a bundle with 65 files gets no size
// or metadata.
constexpr int maximumBundleFiles = 64;
const juce::String architectureName = "x86_64";
// The folder of a Linux VST3 bundle that holds its binary, where macOS has "MacOS".
const juce::String binaryFolder = "Contents/x86_64-linux";

// Every fingerprint starts at version 1; the other fields keep their defaults until a readable
// candidate fills them.
PluginCandidateFingerprint startingFingerprint()
{
    PluginCandidateFingerprint fingerprint;
    fingerprint.version = 1;
    return fingerprint;
}

ac::AudioComponent findComponent (const juce::String& identifier) { return ac::findAudioUnitComponent (identifier); }

PluginCandidateFingerprint makeAudioUnitFingerprint (const juce::String& identifier)
{
    auto fingerprint = startingFingerprint();
    fingerprint.formatName = audioUnitFormatName;
    fingerprint.identity = normalizeCandidateIdentity (audioUnitFormatName, identifier);
    fingerprint.architecture = architectureName;
    const auto component = findComponent (identifier);
    ac::AudioComponentDescription description;
    ac::UInt32 version = 0;
    // A missing component, a failed description read or a failed version read each leave only
    // format, identity and architecture set.
    if (component == nullptr || ac::AudioComponentGetDescription (component, &description) != ac::noErr ||
        ac::AudioComponentGetVersion (component, &version) != ac::noErr)
        return fingerprint;
    // The component's version takes the place of a size, and modified is 0 because nothing here is
    // read from a file.
    fingerprint.size = static_cast<std::int64_t> (version);
    fingerprint.modified = 0;
    // Flags and mask are written in hex and joined by ':', so flags 0x12 with mask 0 give "12:0".
    fingerprint.bundleMetadata = juce::String::toHexString (static_cast<int> (description.componentFlags)) + ":" +
        juce::String::toHexString (static_cast<int> (description.componentFlagsMask));
    fingerprint.binaryMetadata = juce::String (description.componentType) + ":" +
        juce::String (description.componentSubType) + ":" + juce::String (description.componentManufacturer);
    return fingerprint;
}

/** The bundle's files that a fingerprint reads; none when there are more than the limit. */
juce::Array<juce::File> bundleFiles (const juce::File& bundle)
{
    juce::Array<juce::File> files;
    // A plain file, not a folder, is fingerprinted as its own single file.
    if (! bundle.isDirectory())
    {
        files.add (bundle);
        return files;
    }
    const auto plist = bundle.getChildFile ("Contents/Info.plist");
    if (plist.existsAsFile())
        files.add (plist);
    const auto binaries = bundle.getChildFile (binaryFolder);
    // Searches the binary folder recursively and follows symbolic links.
    if (binaries.isDirectory())
        for (const auto& entry :
            juce::RangedDirectoryIterator (binaries, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::yes))
        {
            files.add (entry.getFile());
            // The check comes after adding and counts the plist too, so 64 files pass and the 65th
            // empties the list.
            if (files.size() > maximumBundleFiles)
                return {};
        }
    return files;
}
} // namespace

PluginCandidateFingerprint makeVst3Fingerprint (const juce::String& fileOrIdentifier)
{
    auto fingerprint = startingFingerprint();
    fingerprint.formatName = vst3FormatName;
    // Identity and path are both the normalized form of the argument.
    fingerprint.identity = fingerprint.path = normalizeCandidateIdentity (vst3FormatName, fileOrIdentifier);
    fingerprint.architecture = architectureName;
    // A non-absolute identifier cannot be looked up on disk, so the fingerprint stays
    // identity-only.
    if (! juce::File::isAbsolutePath (fingerprint.path))
        return fingerprint;
    const juce::File bundle (fingerprint.path);
    if (! bundle.exists())
        return fingerprint;

    auto files = bundleFiles (bundle);
    if (files.isEmpty())
        return fingerprint;
    // Paths are taken relative to the bundle folder, or as the bare file name for a plain file, so
    // the metadata does not change with where the bundle is installed.
    const auto relative = [&] (const juce::File& f) {
        return bundle.isDirectory() ? f.getRelativePathFrom (bundle) : f.getFileName();
    };
    // Sorting keeps the joined metadata independent of the directory iteration order.
    std::sort (files.begin(), files.end(),
        [&] (const juce::File& a, const juce::File& b) { return relative (a).compare (relative (b)) < 0; });

    juce::StringArray plistEntries, otherEntries;
    std::int64_t totalSize = 0, newest = 0;
    for (const auto& f : files)
    {
        // Each entry is "path:size:millis", for example "Contents/x86_64-linux/a.so:1024:5000".
        const auto path = relative (f);
        const auto size = f.getSize();
        const auto modified = f.getLastModificationTime().toMilliseconds();
        (path.endsWithIgnoreCase ("Info.plist") ? plistEntries : otherEntries)
            .add (path + ":" + juce::String (size) + ":" + juce::String (modified));
        totalSize += size;
        // The fingerprint's modified value is the latest modification time among all the files.
        newest = std::max<std::int64_t> (newest, modified);
    }
    // A bundle holding only an Info.plist has no binary entries and keeps an identity-only
    // fingerprint.
    if (otherEntries.isEmpty())
        return fingerprint;
    fingerprint.size = totalSize;
    fingerprint.modified = newest;
    fingerprint.bundleMetadata = plistEntries.joinIntoString ("|");
    fingerprint.binaryMetadata = otherEntries.joinIntoString ("|");
    return fingerprint;
}

PluginCandidateFingerprint makeCandidateFingerprint (
    const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    if (formatName == audioUnitFormatName)
        return makeAudioUnitFingerprint (fileOrIdentifier);
    if (formatName == vst3FormatName)
        return makeVst3Fingerprint (fileOrIdentifier);
    // Any other format name gets only the starting fingerprint.
    return startingFingerprint();
}

juce::String audioUnitCategory (std::uint32_t type)
{
    // Both effect types map to "Effect". Any unlisted type yields empty, which
    // readAudioUnitRegistryDescription refuses.
    if (type == ac::kAudioUnitType_Effect || type == ac::kAudioUnitType_MusicEffect)
        return "Effect";
    if (type == ac::kAudioUnitType_Generator)
        return "Generator";
    if (type == ac::kAudioUnitType_MIDIProcessor)
        return "MidiEffects";
    if (type == ac::kAudioUnitType_MusicDevice)
        return "Synth";
    if (type == ac::kAudioUnitType_Mixer)
        return "Mixer";
    if (type == ac::kAudioUnitType_Panner)
        return "Panner";
    return {};
}

std::optional<juce::PluginDescription> readAudioUnitRegistryDescription (const juce::String& fileOrIdentifier)
{
    const auto component = findComponent (fileOrIdentifier);
    const auto facts = component != nullptr ? ac::readAudioUnitComponentFacts (component) : std::nullopt;
    // Needs readable facts with a name, and refuses version 3 Audio Units by their component flag.
    if (! facts || ! facts->nameRead ||
        (facts->description.componentFlags & ac::kAudioComponentFlag_IsV3AudioUnit) != 0)
        return std::nullopt;
    ProductionAudioUnitRegistryMetadata metadata;
    metadata.fileOrIdentifier = fileOrIdentifier;
    metadata.name = facts->name;
    metadata.manufacturer = facts->manufacturer;
    metadata.version = facts->version;
    metadata.category = audioUnitCategory (facts->description.componentType);
    metadata.uniqueId = facts->uniqueId;
    // Only the MusicDevice type counts as an instrument.
    metadata.isInstrument = facts->description.componentType == ac::kAudioUnitType_MusicDevice;
    if (metadata.category.isEmpty())
        return std::nullopt;
    return makeProductionAudioUnitRegistryDescription (metadata);
}

juce::PluginDescription makeProductionAudioUnitRegistryDescription (const ProductionAudioUnitRegistryMetadata& metadata)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = metadata.name;
    d.pluginFormatName = audioUnitFormatName;
    d.category = metadata.category;
    d.manufacturerName = metadata.manufacturer;
    d.version = metadata.version;
    d.fileOrIdentifier = metadata.fileOrIdentifier;
    // The file modification time is the zero time because the registry gives no file. The info
    // update time is the time of this call.
    d.lastFileModTime = juce::Time();
    d.lastInfoUpdateTime = juce::Time::getCurrentTime();
    // The same registry id fills both the unique and the deprecated id.
    d.uniqueId = d.deprecatedUid = metadata.uniqueId;
    d.isInstrument = metadata.isInstrument;
    // Channel counts stay 0 and the extensions false because the plug-in is never loaded to learn
    // them.
    d.numInputChannels = d.numOutputChannels = 0;
    d.hasSharedContainer = d.hasARAExtension = false;
    return d;
}

} // namespace audio_quorvelin
