// The Quarantine is kept bounded without losing what could recover a preset.
#include "ProfileRepositoryTestSupport.h"
#include "state/ProfileQuarantine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

const juce::Uuid kept ("aaaa0000000000000000000000000001"); // has its canonical file
const juce::Uuid absent ("bbbb0000000000000000000000000002"); // only in the Quarantine

juce::String encoded (int version, const juce::Uuid& uuid)
{
    juce::String error;
    return *serialiseRoutingPresetToXml (presetVersion (version, uuid), error);
}

/** A quarantined file as the repository names it, last modified `minutesAgo`. */
juce::String quarantine (const ProfileFolder& folder, const juce::String& originalName, const juce::String& text,
    int minutesAgo)
{
    const auto name = originalName + "." + juce::Uuid().toString() + ".quarantined";
    const auto file = folder.quarantine().getChildFile (name);
    file.replaceWithText (text);
    file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (minutesAgo));
    return name;
}

juce::String temporaryOf (const juce::Uuid& uuid, const char* purpose, bool backup = false)
{
    return uuid.toString() + (backup ? ".zqroutingpreset.bak." : ".zqroutingpreset.") + purpose + "."
         + juce::Uuid().toString() + ".tmp";
}

TEST (ProfileQuarantine, RemovesWhatCannotRecoverAPresetAndCapsTheRestOldestFirst)
{
    ProfileFolder folder;
    folder.quarantine().createDirectory();
    folder.canonical (kept).replaceWithText (encoded (5, kept));
    folder.backup (kept).replaceWithText (encoded (4, kept));

    const auto half = encoded (6, kept).substring (0, 40);
    const auto neverValid = quarantine (folder, temporaryOf (kept, "write"), half, 1);
    const auto sameAsCanonical = quarantine (folder, temporaryOf (kept, "write"), encoded (5, kept), 2);
    const auto sameAsBackup = quarantine (folder, temporaryOf (kept, "backup", true), encoded (4, kept), 3);
    const auto otherVersion = quarantine (folder, temporaryOf (kept, "write"), encoded (6, kept), 40);
    const auto onlyCopyOlder = quarantine (folder, temporaryOf (absent, "write"), encoded (1, absent), 90);
    const auto onlyCopyNewest = quarantine (folder, temporaryOf (absent, "write"), encoded (2, absent), 80);
    const auto damagedCanonical = quarantine (folder, kept.toString() + ".zqroutingpreset", "damaged", 50);
    const auto oldestDamaged = quarantine (folder, kept.toString() + ".zqroutingpreset", "damaged too", 100);
    folder.quarantine().getChildFile ("notes.txt").replaceWithText ("the user's own");
    const auto pipeName = temporaryOf (kept, "write") + "." + juce::Uuid().toString() + ".quarantined";
    ASSERT_EQ (::mkfifo (folder.quarantine().getChildFile (pipeName).getFullPathName().toRawUTF8(), 0644), 0);

    // Capped: otherVersion (40 min), damagedCanonical (50), onlyCopyOlder (90), oldestDamaged
    // (100); two may stay, so the two oldest go.
    const auto removed = pruneProfileQuarantine (folder.directory(), { kept }, { 2, 1 << 20 });

    std::vector<juce::String> expected { damagedCanonical, otherVersion, onlyCopyNewest, pipeName, "notes.txt" };
    std::sort (expected.begin(), expected.end());
    std::vector<juce::String> left;
    for (const auto& file : folder.quarantine().findChildFiles (juce::File::findFiles, false, "*"))
        left.push_back (file.getFileName());
    std::sort (left.begin(), left.end());
    EXPECT_EQ (left, expected);
    EXPECT_EQ (removed.size(), 5u) << "never valid, two duplicates, two oldest of the rest";
    EXPECT_FALSE (folder.quarantine().getChildFile (neverValid).exists());
    EXPECT_FALSE (folder.quarantine().getChildFile (sameAsCanonical).exists());
    EXPECT_FALSE (folder.quarantine().getChildFile (sameAsBackup).exists());
    EXPECT_FALSE (folder.quarantine().getChildFile (onlyCopyOlder).exists());
    EXPECT_FALSE (folder.quarantine().getChildFile (oldestDamaged).exists());
}

TEST (ProfileQuarantine, TheSizeCapRemovesTheOldestUntilTheRestFits)
{
    ProfileFolder folder;
    folder.quarantine().createDirectory();
    const juce::String kilobyte = juce::String::repeatedString ("x", 1024);
    const auto oldest = quarantine (folder, kept.toString() + ".zqroutingpreset", kilobyte, 30);
    const auto middle = quarantine (folder, kept.toString() + ".zqroutingpreset", kilobyte, 20);
    const auto newest = quarantine (folder, kept.toString() + ".zqroutingpreset", kilobyte, 10);

    pruneProfileQuarantine (folder.directory(), { kept }, { 32, 2048 });

    EXPECT_FALSE (folder.quarantine().getChildFile (oldest).exists());
    EXPECT_TRUE (folder.quarantine().getChildFile (middle).exists());
    EXPECT_TRUE (folder.quarantine().getChildFile (newest).exists());
}

} // namespace
} // namespace audio_quorvelin
