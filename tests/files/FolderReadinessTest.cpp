// A folder the product keeps files in, made ready or refused with a sentence that names the folder
// and what stands in the way. The calling thread reaches files as "nobody" (FileAccessAsNobody),
// so that a mode stops it even in a run as root.
#include "files/FolderReadiness.h"
#include "files/ScriptedFileOperations.h"
#include "support/FileAccessAsNobody.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
using test::ScratchFolder;

struct Obstacle
{
    const char* name;
    void (*plant) (const ScratchFolder& scratch); // in a scratch folder everyone may change
    const char* folder; // the folder asked for, below the scratch folder
    FolderProblem problem;
    const char* where; // the path the problem names, below the scratch folder
    const char* sentence; // with <where> for that path
};

const Obstacle obstacles[] = {
    { "missing, with its parents", [] (const ScratchFolder&) {}, "a/b/Presets", FolderProblem::none, "a/b/Presets",
        "The folder \"<where>\" can be used." },
    { "a file in its place", [] (const ScratchFolder& s) { test::writeWholeFile (s / "Presets", "x"); }, "Presets",
        FolderProblem::fileInItsPlace, "Presets", "A file is in the place of the folder \"<where>\"." },
    { "a file in the place of a parent", [] (const ScratchFolder& s) { test::writeWholeFile (s / "a", "x"); },
        "a/b/Presets", FolderProblem::fileInItsPlace, "a", "A file is in the place of the folder \"<where>\"." },
    { "a parent that may not be changed",
        [] (const ScratchFolder& s) {
            std::filesystem::create_directory (s / "a");
            ::chmod ((s / "a").c_str(), 0555);
        },
        "a/Presets", FolderProblem::cannotCreate, "a/Presets",
        "The folder \"<where>\" could not be created (Permission denied)." },
    { "a folder that may not be listed",
        [] (const ScratchFolder& s) {
            std::filesystem::create_directory (s / "Presets");
            ::chmod ((s / "Presets").c_str(), 0300);
        },
        "Presets", FolderProblem::cannotOpen, "Presets",
        "The folder \"<where>\" could not be opened (Permission denied)." },
    { "a folder whose files may not be reached",
        [] (const ScratchFolder& s) {
            std::filesystem::create_directory (s / "Presets");
            ::chmod ((s / "Presets").c_str(), 0666);
        },
        "Presets", FolderProblem::cannotOpen, "Presets",
        "The folder \"<where>\" could not be opened (Permission denied)." },
};

TEST (FolderReadiness, AFolderIsMadeOrWhatStandsInTheWayIsNamed)
{
    for (const auto& obstacle : obstacles)
    {
        SCOPED_TRACE (obstacle.name);
        ScratchFolder scratch;
        ::chmod (scratch.path().c_str(), 0777);
        obstacle.plant (scratch);
        const auto ready = [&] {
            const test::FileAccessAsNobody asNobody;
            return makeFolderReady (scratch / obstacle.folder);
        }();
        EXPECT_EQ (ready.problem, obstacle.problem);
        EXPECT_EQ (ready.where, scratch / obstacle.where);
        EXPECT_EQ (ready.isReady(), obstacle.problem == FolderProblem::none);
        EXPECT_EQ (ready.describe(),
            juce::String (obstacle.sentence).replace ("<where>", (scratch / obstacle.where).string()).toStdString());
        if (ready.isReady())
        {
            EXPECT_TRUE (std::filesystem::is_directory (scratch / obstacle.folder));
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator (scratch.path()))
            ::chmod (entry.path().c_str(), 0777); // so that the scratch folder can be removed
    }
}

} // namespace
} // namespace audio_quorvelin
