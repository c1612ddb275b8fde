#include "hosting/PublishedPluginList.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
juce::PluginDescription description (
    const juce::String& file, int uid, const juce::String& name, const juce::String& version = "1")
{
    juce::PluginDescription d;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    d.name = name;
    d.version = version;
    return d;
}

// The list is JUCE's own after the same additions: its order, which duplicate stays where,
// each blacklisted file once, and its XML.
TEST (PublishedPluginList, HoldsWhatJucesListHoldsAfterTheSameAdditions)
{
    const std::vector<juce::PluginDescription> added {
        description ("/a.vst3", 1, "A"),
        description ("/b.vst3", 1, "B"),
        description ("/a.vst3", 2, "A, another class"), // not a duplicate: another id
        description ("/c.vst3", 1, "C"),
        // A duplicate takes the first one's place; it keeps its name (JUCE asserts that a
        // duplicate's name is the same), and its version tells the two apart.
        description ("/a.vst3", 1, "A", "2"),
        description ("/A.vst3", 1, "A in capitals"), // not a duplicate: texts compare exactly
        description ("/b.vst3", 1, "B", "2"),
    };
    const juce::StringArray blacklisted { "/x.vst3", "/y.vst3", "/x.vst3", "/X.vst3", "/y.vst3" };

    juce::KnownPluginList juces;
    for (const auto& type : added)
        juces.addType (type);
    for (const auto& file : blacklisted)
        juces.addToBlacklist (file);
    const auto ours = PublishedPluginList::afterAdding (added, blacklisted);

    ASSERT_EQ (ours.getTypes().size(), 5);
    for (int i = 0; i < juces.getNumTypes(); ++i)
    {
        EXPECT_EQ (ours.getTypes()[i].name, juces.getTypes()[i].name) << i;
        EXPECT_EQ (ours.getTypes()[i].uniqueId, juces.getTypes()[i].uniqueId) << i;
        EXPECT_EQ (ours.getTypes()[i].version, juces.getTypes()[i].version) << i;
    }
    EXPECT_EQ (ours.getTypes()[0].name, "A in capitals");
    EXPECT_EQ (ours.getTypes()[4].name, "A");
    EXPECT_EQ (ours.getTypes()[4].version, "2");
    EXPECT_EQ (ours.getBlacklistedFiles(), (juce::StringArray { "/x.vst3", "/y.vst3", "/X.vst3" }));
    EXPECT_EQ (ours.getBlacklistedFiles(), juces.getBlacklistedFiles());
    EXPECT_EQ (ours.createXml()->toString(), juces.createXml()->toString());
}

} // namespace
} // namespace audio_quorvelin
