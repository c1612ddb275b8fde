/*
 * Checks diagnostics export: the default file name and desktop location for a given local time,
 * how a chosen file becomes a .txt target, and writeDiagnosticsReport, which normalises line
 * endings and replaces the target whole. The FileReplacementOperations subclasses keep the real
 * file system but override one step each (create, write or rename), so each failure can be forced
 * and its message checked. An ExportFolder gives each test that writes a temporary folder of its
 * own, deleted afterwards.
 */
#include "core/DiagnosticsExport.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
/** The real file system, with the rename refused. */
struct RefusingRename : FileReplacementOperations
{
    // A refused final rename is reported as a save failure, not a write failure.
    bool rename (const std::filesystem::path&, const std::filesystem::path&) override { return false; }
};

/** A folder that refuses new files, as one without write permission does. */
struct RefusingCreate : FileReplacementOperations
{
    // Fails as a create in a folder without write permission does: errno is set to EACCES and -1
    // is returned.
    int createNewFile (const std::filesystem::path&) override
    {
        errno = EACCES;
        return -1;
    }
};

/** The real file system, with every write refused. */
struct RefusingWrite : FileReplacementOperations
{
    bool writeAll (int, const char*, std::size_t) override { return false; }
};

struct ExportFolder
{
    // TemporaryFile only picks a unique name in the temp directory; the constructor then makes
    // that name a folder.
    juce::TemporaryFile folder { juce::String(), juce::File::tempDirectory };
    ExportFolder() { folder.getFile().createDirectory(); }
    ~ExportFolder() { folder.getFile().deleteRecursively(); }
    juce::File child (const juce::String& name) const { return folder.getFile().getChildFile (name); }
    int fileCount() const { return folder.getFile().getNumberOfChildFiles (juce::File::findFiles); }
};

TEST (DiagnosticsExport, DefaultNameAndPlaceForAFixedLocalTime)
{
    const juce::Time time (2026, 2, 3, 14, 5, 9, 0, true); // 3 March 2026, local time (months count from 0)
    EXPECT_EQ (diagnosticsExportFilename (time), "Zyk Quorvelin Diagnostics - 2026-03-03 14-05-09.txt");
    const auto proposed = diagnosticsDefaultExportFile (time);
    EXPECT_EQ (proposed.getParentDirectory(), juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    EXPECT_EQ (proposed.getFileName(), diagnosticsExportFilename (time));
}

TEST (DiagnosticsExport, TargetTakesTheTextExtension)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    struct Case
    {
        const char* chosen;
        const char* target;
    };
    // A .txt extension is kept in any letter case, and any other extension is replaced by .txt.
    for (const auto& c :
        { Case { "report", "report.txt" }, Case { "report.TXT", "report.TXT" }, Case { "report.log", "report.txt" } })
        EXPECT_EQ (diagnosticsExportTarget (folder.getChildFile (c.chosen)), folder.getChildFile (c.target))
            << c.chosen;
    // An empty file, as a cancelled chooser gives, maps to an empty target.
    EXPECT_EQ (diagnosticsExportTarget (juce::File()), juce::File());
}

TEST (DiagnosticsExport, WritesLineFeedsOnlyAndReplacesAnEarlierFileWhole)
{
    ExportFolder folder;
    const auto target = folder.child ("report.txt");
    // Both CRLF and a lone CR become a single LF.
    ASSERT_TRUE (writeDiagnosticsReport (target, "first\r\nsecond\rthird\n").wasSaved());
    EXPECT_EQ (target.loadFileAsString(), "first\nsecond\nthird\n");

    ASSERT_TRUE (writeDiagnosticsReport (target, "short").wasSaved());
    // A shorter second report leaves none of the first one behind.
    EXPECT_EQ (target.loadFileAsString(), "short");
    EXPECT_EQ (folder.fileCount(), 1); // no temporary left behind
}

TEST (DiagnosticsExport, ACancelledChoiceIsACancelAndWritesNothing)
{
    const auto result = writeDiagnosticsReport (juce::File(), "report");
    EXPECT_FALSE (result.wasSaved());
    EXPECT_EQ (result.outcome, DiagnosticsExportOutcome::cancelled);
    EXPECT_EQ (result.message, "No file was chosen. The diagnostics report was not exported.");
}

TEST (DiagnosticsExport, FailuresKeepTheOldFileAndSayWhatToDo)
{
    ExportFolder folder;
    const auto target = folder.child ("report.txt");
    ASSERT_TRUE (target.replaceWithText ("old"));
    RefusingRename refusingRename;
    RefusingWrite refusingWrite;
    RefusingCreate unwritableFolder;
    struct Case
    {
        juce::File target;
        FileReplacementOperations* operations;
        const char* message;
    };
    // A folder that does not exist is reported as unavailable and is not created. A refused create
    // and a refused write share one message.
    for (const auto& c :
        { Case { folder.child ("gone").getChildFile ("report.txt"), &FileReplacementOperations::standard(),
              "The selected folder is unavailable. Choose another location." },
            Case { target, &unwritableFolder, "The diagnostics file could not be written. Choose another location." },
            Case { target, &refusingWrite, "The diagnostics file could not be written. Choose another location." },
            Case { target, &refusingRename, "The diagnostics file could not be saved. Choose another location." } })
    {
        const auto result = writeDiagnosticsReport (c.target, "new", *c.operations);
        EXPECT_EQ (result.outcome, DiagnosticsExportOutcome::failed);
        EXPECT_EQ (result.message, c.message);
    }
    // Every failure left the earlier content in place, and no temporary file behind.
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (folder.fileCount(), 1);
    EXPECT_FALSE (folder.child ("gone").exists());
}

TEST (DiagnosticsExport, AnUnwritableFolderFailsWithItsMessage)
{
    // Root passes permission checks, so a read-only folder would not refuse the write.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ExportFolder folder;
    folder.folder.getFile().setReadOnly (true);
    const auto result = writeDiagnosticsReport (folder.child ("report.txt"), "report");
    // Write permission is restored before the checks, so the ExportFolder destructor can still
    // delete the folder.
    folder.folder.getFile().setReadOnly (false);
    EXPECT_EQ (result.message, "The diagnostics file could not be written. Choose another location.");
    // Nothing was left in the folder, not even a temporary file.
    EXPECT_EQ (folder.fileCount(), 0);
}

} // namespace
} // namespace audio_quorvelin::test
