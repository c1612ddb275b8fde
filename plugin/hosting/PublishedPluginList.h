#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>
#include <string>
#include <vector>

namespace audio_quorvelin
{

/** The plug-ins the scanner publishes and the files it blacklists, exactly as a
    juce::KnownPluginList holds them after the same additions, but made in time n log n in
    their number. JUCE's list compares each plug-in it is given with every one it holds and
    moves them all to put the new one first, and looks through its whole blacklist for each file
    it is given: a restored plug-in list of a few thousand entries took seconds, and one at the
    size bound hours. The message thread's; a value. */
class PublishedPluginList
{
public:
    PublishedPluginList() = default;

    /** The list a new juce::KnownPluginList is after addType of each of `types` in turn and
        addToBlacklist of each of `blacklistedFiles` in turn: a plug-in that duplicates one
        before it (the same file or identifier and the same two ids) takes that one's place, the
        others come first, the last one first; each file is blacklisted once. */
    static PublishedPluginList afterAdding (
        std::vector<juce::PluginDescription> types, const juce::StringArray& blacklistedFiles);

    const juce::Array<juce::PluginDescription>& getTypes() const noexcept { return types; }
    const juce::StringArray& getBlacklistedFiles() const noexcept { return blacklistedFiles; }

    /** What juce::KnownPluginList::createXml writes for the same list. */
    std::unique_ptr<juce::XmlElement> createXml() const;

private:
    juce::Array<juce::PluginDescription> types;
    juce::StringArray blacklistedFiles;
};

/** The files as a set of their UTF-8 bytes, for lookups in time log n. */
std::set<std::string> blacklistedFileSet (const juce::StringArray& files);

} // namespace audio_quorvelin
