/*
 * Tests of UserInterfacePreferences, a key-to-value store saved as one line per key holding two
 * std::quoted strings, in key order. Each test makes a ScratchFolder, writes or reads the file
 * directly with writeWholeFile and readWholeFile, and builds preferences on it, sometimes through
 * ScriptedFileOperations so that reads fail or one step of a save fails. They check that awkward
 * values survive a save and a load, and that damaged or hand-edited records are read one record at
 * a time. They also check that a file that cannot be read is never overwritten, that stored labels
 * are accepted only when valid, and that an interrupted save leaves the old file or the new one,
 * whole.
 */
#include "state/UserInterfacePreferences.h"
#include "files/ScriptedFileOperations.h"
#include "support/ScopedHome.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using test::readWholeFile;
using test::ScratchFolder;
using test::ScriptedFileOperations;
using test::writeWholeFile;

using Labels = std::array<std::string, 8>;

TEST (UserInterfacePreferences, AwkwardValuesSurviveASaveAndALoad)
{
    // Each pair holds something the quoted form must escape or keep: quotes and backslashes in
    // keys and values, line ends and outer blanks that only quoting keeps, an empty value, and
    // multi-byte UTF-8 in a key and a value.
    const std::pair<std::string, std::string> records[] = {
        { "quote\"key", "say \"hi\"" },
        { "back\\slash", "C:\\path\\" },
        { "lines", "first\nsecond\n" },
        { "spaces", "  padded value  " },
        { "empty", "" },
        { "utf8 \xc3\xa9", "\xe2\x99\xaa" },
        { "\"", "\\" },
    };

    ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    {
        // The inner scope ends the writing object before a second object on the same file reads it
        // back, so the values must come from disk.
        UserInterfacePreferences preferences (file);
        for (const auto& [key, value] : records)
            preferences.set (key, value);
    }

    UserInterfacePreferences reloaded (file);
    for (const auto& [key, value] : records)
        EXPECT_EQ (reloaded.get (key), value) << key;
}

TEST (UserInterfacePreferences, WritesOneQuotedRecordPerKeyInKeyOrder)
{
    ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    UserInterfacePreferences preferences (file);

    // No save is called; the expectation below finds both records on disk, so each set writes the
    // file itself.
    preferences.set ("b", "say \"x\"");
    preferences.set ("a\\", "two words");

    // Records come in key order, since 'a' sorts before 'b'. The backslash of key "a\" is written
    // doubled and the quotes of say "x" become \", so the line reads "a\\" "two words".
    EXPECT_EQ (readWholeFile (file), "\"a\\\\\" \"two words\"\n\"b\" \"say \\\"x\\\"\"\n");
}

TEST (UserInterfacePreferences, TheLaterOfTwoRecordsOfOneKeyWinsAndIsWrittenOnce)
{
    ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    // Key k appears twice; the later "second" must win, and the next save writes k once, still
    // ahead of "other" in key order.
    writeWholeFile (file, "\"k\" \"first\"\n\"other\" \"x\"\n\"k\" \"second\"\n");

    UserInterfacePreferences preferences (file);
    EXPECT_EQ (preferences.get ("k"), "second");

    preferences.save();
    EXPECT_EQ (readWholeFile (file), "\"k\" \"second\"\n\"other\" \"x\"\n");
}

TEST (UserInterfacePreferences, RecordsBeforeDamageAreKeptAndTheRestIgnored)
{
    const std::string intact = "\"a\" \"1\"\n\"b\" \"2\"\n";
    // Each tail is a last record cut short in a different place; the two intact records before it
    // must still load, and c must read as empty.
    const std::string tails[] = {
        "\"c\"", // key without value
        "\"c\" \"3", // value without its closing quote
        "\"c\" \"3\\", // cut inside an escape
        "\"c", // cut inside the key
        "\"c\" ", // value missing after the blank
    };

    for (const auto& tail : tails)
    {
        SCOPED_TRACE (tail);
        ScratchFolder folder;
        const auto file = folder / "ui-preferences.txt";
        writeWholeFile (file, intact + tail);

        UserInterfacePreferences preferences (file);
        EXPECT_EQ (preferences.get ("a"), "1");
        EXPECT_EQ (preferences.get ("b"), "2");
        EXPECT_EQ (preferences.get ("c"), "");

        preferences.save();
        // Saving writes only what was read, so the damaged tail is dropped from the file.
        EXPECT_EQ (readWholeFile (file), intact);
    }
}

TEST (UserInterfacePreferences, ADamagedRecordIsSkippedAloneAndTheNextOnesKeepTheirMeaning)
{
    // Unlike the cut tails above, each damaged record is followed by good ones. The reader must
    // drop just that record and pick up again at the next line; the last case shows an open quote
    // does not run on into the next record.
    const std::string damagedRecords[] = {
        "\"b\"\n", // a record without its value
        "\"b\" \"2\" \"x\"\n", // more after the value
        "\"b\" \"\xe9\"\n", // a value that is not well-formed UTF-8
        "\"b\xc0\x80\" \"2\"\n", // a key holding an overlong NUL
        "\"b\" \"cut\n", // a value without its closing quote, before the next record's line
    };

    for (const auto& damaged : damagedRecords)
    {
        SCOPED_TRACE (damaged);
        ScratchFolder folder;
        const auto file = folder / "ui-preferences.txt";
        writeWholeFile (file, "\"a\" \"1\"\n" + damaged + "\"c\" \"3\"\n\"d\" \"4\"\n");

        UserInterfacePreferences preferences (file);
        EXPECT_EQ (preferences.get ("a"), "1");
        EXPECT_EQ (preferences.get ("b"), "");
        EXPECT_EQ (preferences.get ("c"), "3");
        EXPECT_EQ (preferences.get ("d"), "4");
    }
}

// Records a person might type by hand, without quotes, with tabs, or with a CR before the line
// end, are read as std::quoted reads each word.
TEST (UserInterfacePreferences, AHandEditedRecordOfBareWordsReadsAsStdQuotedReadsIt)
{
    // std::quoted reads a token that does not begin with a quote as one word.
    const std::pair<std::string, std::string> records[] = {
        { "b 2\n", "2" },
        { "b \"two words\"\n", "two words" },
        { "\"b\" 2\n", "2" },
        { "  b\t2  \n", "2" },
        { "b 2\r\n", "2" }, // a line end from another system
        { "b \xe2\x99\xaa\n", "\xe2\x99\xaa" },
    };

    for (const auto& [record, value] : records)
    {
        SCOPED_TRACE (record);
        ScratchFolder folder;
        const auto file = folder / "ui-preferences.txt";
        writeWholeFile (file, "\"a\" \"1\"\n" + record + "\"c\" \"3\"\n");

        UserInterfacePreferences preferences (file);
        EXPECT_EQ (preferences.get ("a"), "1");
        EXPECT_EQ (preferences.get ("b"), value);
        EXPECT_EQ (preferences.get ("c"), "3");

        // The next save writes it in the quoted form.
        preferences.save();
        // After the save, the record is quoted and sits in key order between a and c, whatever
        // form it was read in.
        EXPECT_EQ (readWholeFile (file), "\"a\" \"1\"\n\"b\" \"" + value + "\"\n\"c\" \"3\"\n");
    }
}

TEST (UserInterfacePreferences, AnUnreadableFileIsKeptReportedAndNotOverwrittenUntilItCanBeRead)
{
    ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    const std::string saved = "\"favourites\" \"Echo\"\n\"crashes\" \"Bad.vst3\"\n";
    writeWholeFile (file, saved);

    // Setting readFails before construction makes the first read of the file fail, so the object
    // starts with nothing loaded.
    ScriptedFileOperations operations;
    operations.readFails = true;
    UserInterfacePreferences preferences (file, operations);

    EXPECT_EQ (preferences.getFileState(), FileReadOutcome::unreadable);
    EXPECT_EQ (preferences.get ("favourites"), "");
    // set returns false because the save is refused while the file's contents are unknown; writing
    // would lose favourites and crashes.
    EXPECT_FALSE (preferences.set ("recent", "Reverb"));
    EXPECT_FALSE (preferences.save());
    EXPECT_EQ (readWholeFile (file), saved) << "nothing written over the file";
    // The refused change still lives in memory, so a later save that is allowed can carry it.
    EXPECT_EQ (preferences.get ("recent"), "Reverb") << "the change is kept in memory";

    // Once the file can be read, its records are kept beneath the change.
    operations.readFails = false;
    // With reads working again, this set first reads the file and then writes it. The on-disk
    // records favourites and crashes are kept alongside the change, and all three are written in
    // key order.
    EXPECT_TRUE (preferences.set ("recent", "Delay"));
    EXPECT_EQ (preferences.getFileState(), FileReadOutcome::read);
    EXPECT_EQ (readWholeFile (file), "\"crashes\" \"Bad.vst3\"\n\"favourites\" \"Echo\"\n\"recent\" \"Delay\"\n");
}

TEST (UserInterfacePreferences, AnUpdateThatFindsTheFileUnreadableWritesNothingUntilItCanBeRead)
{
    ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    // The file starts readable, so the constructor loads recent as Echo.
    writeWholeFile (file, "\"recent\" \"Echo\"\n");
    ScriptedFileOperations operations;
    UserInterfacePreferences preferences (file, operations);
    ASSERT_EQ (preferences.getFileState(), FileReadOutcome::read);

    // Another process adds its entry; then the file cannot be read any more.
    const std::string shared = "\"crashes\" \"Bad.vst3\"\n\"recent\" \"Echo\"\n";
    writeWholeFile (file, shared);
    operations.readFails = true;
    const auto prepend = [] (const std::string& current) { return "Delay," + current; };

    // An update reads the file again before writing. That read now fails, so nothing is written
    // and update returns false, yet prepend is applied to the Echo held in memory.
    EXPECT_FALSE (preferences.update ("recent", prepend));
    EXPECT_EQ (readWholeFile (file), shared) << "the other process's entry is not written over";
    EXPECT_EQ (preferences.getFileState(), FileReadOutcome::unreadable);
    EXPECT_EQ (preferences.get ("recent"), "Delay,Echo") << "the change is kept in memory";
    // Once the state is unreadable, a plain set is refused too, not just the update that found it
    // so.
    EXPECT_FALSE (preferences.set ("favourites", "Reverb")) << "later saves are refused as well";
    EXPECT_EQ (readWholeFile (file), shared);

    operations.readFails = false;
    // Now the file reads again and prepend is applied to its Echo, giving Delay,Echo once, not
    // Delay,Delay,Echo. The favourites value from the refused set is written with it, next to
    // crashes from the other process.
    EXPECT_TRUE (preferences.update ("recent", prepend));
    EXPECT_EQ (preferences.getFileState(), FileReadOutcome::read);
    EXPECT_EQ (
        readWholeFile (file), "\"crashes\" \"Bad.vst3\"\n\"favourites\" \"Reverb\"\n\"recent\" \"Delay,Echo\"\n");
}

TEST (UserInterfacePreferences, MissingFileReadsAsEmpty)
{
    ScratchFolder folder;
    UserInterfacePreferences preferences (folder / "absent.txt");
    EXPECT_EQ (preferences.get ("anything"), "");
    // Reading a missing file creates nothing; the file appears only when something is saved.
    EXPECT_FALSE (std::filesystem::exists (folder / "absent.txt"));
}

// Labels are kept only if the stored text splits on commas into exactly eight parts, each L, R or
// 1 to 6, compared exactly. Repeats are allowed, and anything else falls back to the defaults.
TEST (UserInterfacePreferences, StoredLabelsAreUsedOnlyWhenExactlyEightValidOnes)
{
    const auto defaults = defaultInputActivitySemanticLabels();
    EXPECT_EQ (defaults, (Labels { "L", "R", "1", "2", "3", "4", "5", "6" }));

    struct Case
    {
        std::string stored;
        Labels expected;
    };
    const Case cases[] = {
        { "6,5,4,3,2,1,R,L", { "6", "5", "4", "3", "2", "1", "R", "L" } },
        { "1,1,1,1,1,1,1,1", { "1", "1", "1", "1", "1", "1", "1", "1" } },
        { "L,R,1,2,3,4,5", defaults }, // seven
        { "L,R,1,2,3,4,5,6,6", defaults }, // nine
        { "L,R,1,2,3,4,5,7", defaults }, // 7 is no label
        { "L,R,1,2,3,4,5, 6", defaults }, // not trimmed
        { "l,R,1,2,3,4,5,6", defaults }, // case-sensitive
        { "L,R,1,2,3,4,5,6,", defaults }, // empty ninth part
        { "L,R,1,,3,4,5,6", defaults }, // empty part
        { "", defaults },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        // An empty path gives an object that has no file; set and get still work on the values in
        // memory.
        UserInterfacePreferences preferences (std::filesystem::path {});
        // Labels are stored under "inputActivityLabels:" followed by the device identifier.
        preferences.set ("inputActivityLabels:device-1", c.stored);
        EXPECT_EQ (preferences.getInputActivitySemanticLabels ("device-1"), c.expected);
    }
}

TEST (UserInterfacePreferences, LabelsAreStoredJoinedUnderTheDeviceKey)
{
    ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    UserInterfacePreferences preferences (file);

    const Labels labels { "R", "L", "6", "5", "4", "3", "2", "1" };
    preferences.setInputActivitySemanticLabels ("uid:1", labels);

    // The eight labels are joined with commas and no blanks. A second object built on the file
    // splits them back into the same array.
    EXPECT_EQ (preferences.get ("inputActivityLabels:uid:1"), "R,L,6,5,4,3,2,1");
    EXPECT_EQ (UserInterfacePreferences (file).getInputActivitySemanticLabels ("uid:1"), labels);
    EXPECT_EQ (preferences.getInputActivitySemanticLabels (""), defaultInputActivitySemanticLabels());
    EXPECT_EQ (preferences.getInputActivitySemanticLabels ("other"), defaultInputActivitySemanticLabels());
}

TEST (UserInterfacePreferences, RefusedLabelsLeaveTheFileUntouched)
{
    ScratchFolder folder;
    const auto file = folder / "ui-preferences.txt";
    writeWholeFile (file, "\"kept\" \"as is\"\n");
    UserInterfacePreferences preferences (file);

    // An empty device identifier is refused even with the default labels, as are a label outside
    // L, R and 1 to 6 and an empty label. None of the three reaches memory or the file.
    preferences.setInputActivitySemanticLabels ("", defaultInputActivitySemanticLabels());
    preferences.setInputActivitySemanticLabels ("uid", { "L", "R", "1", "2", "3", "4", "5", "X" });
    preferences.setInputActivitySemanticLabels ("uid", { "L", "R", "1", "2", "3", "4", "5", "" });

    EXPECT_EQ (readWholeFile (file), "\"kept\" \"as is\"\n");
    EXPECT_EQ (preferences.get ("inputActivityLabels:uid"), "");
    EXPECT_EQ (preferences.get ("inputActivityLabels:"), "");
}

TEST (UserInterfacePreferences, LivesBelowHomeAndWithoutHomeWritesNothing)
{
    ScratchFolder folder;
    {
        // ScopedHome sets HOME for this scope, and the file is placed at a fixed path below it.
        test::ScopedHome home (folder.path().string());
        UserInterfacePreferences preferences;
        preferences.set ("key", "value");
        EXPECT_EQ (preferences.getFile(), folder.path() / ".local/share/Drennwiltome/Zyk Quorvelin/ui-preferences.txt");
        EXPECT_EQ (readWholeFile (preferences.getFile()), "\"key\" \"value\"\n");
    }

    ScratchFolder emptyHome;
    // HOME unset and HOME empty are both tried, and both must leave the object without a file.
    for (const auto& value : { std::optional<std::string> {}, std::optional<std::string> { "" } })
    {
        test::ScopedHome home (value);
        const auto workingFolder = std::filesystem::current_path();
        // The working folder is moved into an empty scratch folder, so a save to a relative path
        // would show up as a file there, caught at the check after the loop.
        std::filesystem::current_path (emptyHome.path()); // a relative path would land here
        UserInterfacePreferences preferences;
        preferences.set ("key", "value");
        EXPECT_EQ (preferences.get ("key"), "value");
        EXPECT_TRUE (preferences.getFile().empty());
        std::filesystem::current_path (workingFolder);
    }
    EXPECT_TRUE (emptyHome.fileNames().empty());
}

// Interrupt a save at each of its steps: the file on disk must afterwards be the previous
// preferences or the new ones, whole, and never missing.
TEST (UserInterfacePreferences, AnInterruptedSaveLeavesTheOldFileOrTheNewOne)
{
    // Each run fails a different step of replacing the file, from creating the folder through
    // flushing the folder after the rename.
    const FileReplacementStep steps[] = {
        FileReplacementStep::createFolder,
        FileReplacementStep::createTemporary,
        FileReplacementStep::write,
        FileReplacementStep::flush,
        FileReplacementStep::close,
        FileReplacementStep::rename,
        FileReplacementStep::flushFolder,
    };
    const std::string before = "\"theme\" \"dark\"\n";
    const std::string after = "\"theme\" \"light\"\n";

    for (const auto step : steps)
    {
        SCOPED_TRACE (static_cast<int> (step));
        ScratchFolder folder;
        const auto file = folder / "ui-preferences.txt";
        writeWholeFile (file, before);
        ScriptedFileOperations operations;
        operations.failingStep = step;
        // Before every step, the file on disk must be the old contents or the new ones, never half
        // of either.
        operations.beforeEachStep = [&] (FileReplacementStep) {
            const auto now = readWholeFile (file);
            EXPECT_TRUE (now == before || now == after) << now;
        };
        UserInterfacePreferences preferences (file, operations);

        preferences.set ("theme", "light");

        const auto onDisk = readWholeFile (file);
        // Only a failure at flushFolder comes after the rename, so only then is the new contents
        // already in place.
        EXPECT_EQ (onDisk, step == FileReplacementStep::flushFolder ? after : before);
        EXPECT_EQ (preferences.get ("theme"), "light"); // memory keeps the new value
        // Whatever step failed, no temporary file is left beside the preferences.
        EXPECT_EQ (folder.fileNames(), std::vector<std::string> { "ui-preferences.txt" });

        // The next save that goes through writes the values in memory.
        operations.failingStep = FileReplacementStep::none;
        // Memory kept light, so the first save that gets through writes it.
        preferences.save();
        EXPECT_EQ (readWholeFile (file), after);
    }
}

TEST (UserInterfacePreferences, CreatesTheMissingFolders)
{
    ScratchFolder folder;
    // The two folders above the file do not exist yet; the save must create them before it can
    // write.
    const auto file = folder.path() / "Drennwiltome" / "Zyk Quorvelin" / "ui-preferences.txt";
    UserInterfacePreferences preferences (file);
    preferences.set ("k", "v");
    EXPECT_EQ (readWholeFile (file), "\"k\" \"v\"\n");
}

} // namespace
} // namespace audio_quorvelin
