/*
 * Tests reading, writing, adding and removing lines of the dead man's pedal file, each in a fresh
 * temporary folder. The fixture's helpers work around the pedal code: bytesOf reads the raw file
 * and writeBytes plants exact bytes, so tests can check the stored form and feed foreign input.
 * The pedal is written as UTF-16LE with a byte-order mark and CR LF, and read back from that form
 * or from UTF-8 with or without a mark. Read failures, malformed UTF-8 and a folder at the path
 * are reported as failures and leave what is on disk untouched.
 */
#include "hosting/DeadMansPedal.h"

#include "files/ScriptedFileOperations.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace audio_quorvelin
{
namespace
{
class DeadMansPedalTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }

    // Returns a "<missing>" marker when the load fails, so an absent file never compares equal to
    // an empty or expected byte string.
    std::string bytesOf (const juce::File& f) const
    {
        juce::MemoryBlock data;
        if (! f.loadFileAsData (data))
            return "<missing>";
        // The explicit size keeps the zero bytes of UTF-16 text that a C-string constructor would
        // stop at.
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }

    // Writes bytes directly, bypassing the pedal code, so tests can plant any content, malformed
    // or foreign.
    void writeBytes (const std::string& bytes) { pedal.replaceWithData (bytes.data(), bytes.size()); }

    test::TemporaryFolder scratch { "zq-pedal-" };
    // Members initialise in declaration order, so scratch exists before folder and pedal are taken
    // from it.
    juce::File folder = scratch.getFile();
    juce::File pedal = folder.getChildFile ("hosted-plugin-scan-dead-mans-pedal.txt");
};

// UTF-16LE with byte-order mark, CR LF between lines, nothing after the last line.
const std::string twoLineFixture { "\xff\xfe"
                                   "/\0a\0.\0v\0s\0t\0\x33\0"
                                   "\r\0\n\0"
                                   "A\0U\0:\0e\0\xe9\0",
    2 + 14 + 4 + 10 };

TEST_F (DeadMansPedalTest, WritesTheExactBytes)
{
    writeDeadMansPedal (pedal, { "/a.vst3", juce::String (juce::CharPointer_UTF8 ("AU:e\xc3\xa9")) });
    EXPECT_EQ (bytesOf (pedal), twoLineFixture);
    // Only the pedal itself remains, so whatever the write used on the way was renamed into place
    // or removed.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left behind";
}

TEST_F (DeadMansPedalTest, AnEmptyListWritesOnlyTheByteOrderMark)
{
    writeBytes ("old");
    // An empty list still rewrites the file, replacing "old" with nothing but the mark, and it
    // reads back as no lines.
    writeDeadMansPedal (pedal, {});
    EXPECT_EQ (bytesOf (pedal), std::string ("\xff\xfe"));
    EXPECT_TRUE (readDeadMansPedal (pedal).isEmpty());
}

TEST_F (DeadMansPedalTest, LinesAreTrimmedUniqueAndInFirstOrder)
{
    // Entries are trimmed, blank ones dropped and later repeats dropped; the match is
    // case-sensitive, so "/A.vst3" stays beside "/a.vst3".
    writeDeadMansPedal (pedal, { "  /b.vst3 ", "", "/a.vst3", "\t", "/b.vst3", "/A.vst3", "/a.vst3" });
    EXPECT_EQ (readDeadMansPedal (pedal), juce::StringArray ({ "/b.vst3", "/a.vst3", "/A.vst3" }));

    juce::StringArray raw;
    // JUCE's own line reader decodes the file separately, showing that the stored lines are
    // already clean and not just cleaned when read.
    pedal.readLines (raw);
    EXPECT_EQ (raw, juce::StringArray ({ "/b.vst3", "/a.vst3", "/A.vst3" }));
}

TEST_F (DeadMansPedalTest, ReadsPlainUtf8AndItsOwnForm)
{
    // Plain UTF-8 without a mark: LF and CR LF both end lines, padding is trimmed, and the blank
    // line and the repeated "/x.vst3" are dropped.
    writeBytes ("/x.vst3\n  /y.vst3  \n\n/x.vst3\r\nAU:\xc3\xa9");
    EXPECT_EQ (readDeadMansPedal (pedal),
        juce::StringArray (
            juce::String ("/x.vst3"), juce::String ("/y.vst3"), juce::String (juce::CharPointer_UTF8 ("AU:\xc3\xa9"))));

    // With a UTF-8 mark, the mark does not become part of the first entry.
    writeBytes ("\xef\xbb\xbf/marked.vst3\r\n");
    EXPECT_EQ (readDeadMansPedal (pedal), juce::StringArray ("/marked.vst3"));

    writeBytes (twoLineFixture);
    EXPECT_EQ (readDeadMansPedal (pedal),
        juce::StringArray (juce::String ("/a.vst3"), juce::String (juce::CharPointer_UTF8 ("AU:e\xc3\xa9"))));
}

TEST_F (DeadMansPedalTest, RemovingAnEntryRewritesTheRest)
{
    writeBytes ("/x.vst3\n /y.vst3\n/x.vst3\n/z.vst3\n");
    // Removes every copy of the line and writes the rest back trimmed.
    removeDeadMansPedalEntry (pedal, "/x.vst3");
    EXPECT_EQ (readDeadMansPedal (pedal), juce::StringArray ({ "/y.vst3", "/z.vst3" }));

    // Case-sensitive, and a missing entry still rewrites the pedal in its own form.
    writeBytes ("/b.vst3\n/a.vst3 \n/a.vst3");
    // "/B.vst3" does not match "/b.vst3", so nothing is removed, but the file is still rewritten:
    // converted to UTF-16, the padded "/a.vst3 " trimmed and its repeat dropped.
    removeDeadMansPedalEntry (pedal, "/B.vst3");
    const std::string expected { "\xff\xfe/\0b\0.\0v\0s\0t\0\x33\0\r\0\n\0/\0a\0.\0v\0s\0t\0\x33\0", 2 + 14 + 4 + 14 };
    EXPECT_EQ (bytesOf (pedal), expected);

    const auto missing = folder.getChildFile ("missing.txt");
    // Removing from a file that does not exist creates it holding only the mark.
    removeDeadMansPedalEntry (missing, "/a.vst3");
    EXPECT_EQ (bytesOf (missing), std::string ("\xff\xfe"));
}

TEST_F (DeadMansPedalTest, APaddedIdentifierRemovesItsTrimmedLine)
{
    writeBytes ("/a.vst3\n/b.vst3\n");
    // The identifier is trimmed before it is compared, so the padded form removes "/a.vst3".
    removeDeadMansPedalEntry (pedal, "  /a.vst3\t");
    EXPECT_EQ (readDeadMansPedal (pedal), juce::StringArray ("/b.vst3"));
}

TEST_F (DeadMansPedalTest, TheFirstWriteMakesThePedalsFolder)
{
    const auto nested = folder.getChildFile ("Zyk Quorvelin/deeper/pedal.txt");
    // Neither folder on the path exists yet; adding creates them.
    EXPECT_TRUE (addDeadMansPedalEntry (nested, "/a.vst3"));
    EXPECT_EQ (readDeadMansPedal (nested), juce::StringArray ("/a.vst3"));
}

TEST_F (DeadMansPedalTest, AddingAnEntryKeepsItOnceAtTheEnd)
{
    addDeadMansPedalEntry (pedal, " /a.vst3 ");
    addDeadMansPedalEntry (pedal, "/b.vst3");
    // Adding an entry already present keeps it at its first position, and the blank entry on the
    // next line adds nothing.
    addDeadMansPedalEntry (pedal, "/a.vst3");
    addDeadMansPedalEntry (pedal, "  ");
    EXPECT_EQ (readDeadMansPedal (pedal), juce::StringArray ("/a.vst3", "/b.vst3"));
}

TEST_F (DeadMansPedalTest, CharactersBeyondTheBasicPlaneSurviveAsSurrogatePairs)
{
    const auto path = juce::String (juce::CharPointer_UTF8 ("/plug-ins/\xf0\x9f\x8e\xb8.vst3"));
    writeDeadMansPedal (pedal, { path });

    const auto bytes = bytesOf (pedal);
    EXPECT_NE (bytes.find (std::string ("\x3c\xd8\xb8\xdf", 4)), std::string::npos); // U+1F3B8 as D83C DFB8
    EXPECT_EQ (readDeadMansPedal (pedal), juce::StringArray (path));
}

TEST_F (DeadMansPedalTest, AnEmptyPathWritesNothing)
{
    // A default juce::File has an empty path; writing and removing do nothing there, so the folder
    // stays empty.
    writeDeadMansPedal (juce::File(), { "/a.vst3" });
    removeDeadMansPedalEntry (juce::File(), "/a.vst3");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (DeadMansPedalTest, APedalThatCannotBeReadIsKeptAndTheFailureReported)
{
    const std::string saved = twoLineFixture;

    // The file is there but its read fails, as for a pedal of another owner or mode 000.
    test::ScriptedFileOperations operations;
    // The scripted operations make the read fail while the file itself stays intact on disk.
    operations.readFails = true;
    writeBytes (saved);
    EXPECT_FALSE (tryReadDeadMansPedal (pedal, operations).has_value());
    EXPECT_FALSE (addDeadMansPedalEntry (pedal, "/crashing.vst3", operations));
    EXPECT_FALSE (removeDeadMansPedalEntry (pedal, "/a.vst3", operations));
    // A failed read makes add and remove return false rather than write a pedal holding only the
    // new entry.
    EXPECT_EQ (bytesOf (pedal), saved);

    operations.readFails = false;
    EXPECT_TRUE (addDeadMansPedalEntry (pedal, "/crashing.vst3", operations));
    // With reads working again, the same operations let the add go through: the fixture's two
    // lines plus the new one make 3.
    EXPECT_EQ (readDeadMansPedal (pedal).size(), 3);

    // UTF-8 that is not well-formed is refused, never decoded, and kept as it is.
    for (const auto& malformed : { std::string ("/a.vst3\r\n/E\x80"
                                                "cho.vst3"),
             std::string ("/Low E\xc3"), std::string ("/\xc0\x80.vst3"), std::string ("/a\0b.vst3", 10) })
    {
        // The last sample is built with an explicit length so that its zero byte is kept.
        writeBytes (malformed);
        EXPECT_FALSE (tryReadDeadMansPedal (pedal).has_value());
        EXPECT_FALSE (addDeadMansPedalEntry (pedal, "/crashing.vst3"));
        EXPECT_EQ (bytesOf (pedal), malformed);
    }
}

TEST_F (DeadMansPedalTest, AMissingPedalIsNoLinesAndAFolderInItsPlaceIsUnreadable)
{
    // A missing pedal reads as an empty list, not as a failure, unlike an unreadable one.
    EXPECT_EQ (tryReadDeadMansPedal (pedal), juce::StringArray());
    ASSERT_TRUE (pedal.createDirectory());
    EXPECT_FALSE (tryReadDeadMansPedal (pedal).has_value());
    EXPECT_FALSE (addDeadMansPedalEntry (pedal, "/a.vst3"));
    // The refused add leaves the folder at the pedal's path in place.
    EXPECT_TRUE (pedal.isDirectory());
}

} // namespace
} // namespace audio_quorvelin
