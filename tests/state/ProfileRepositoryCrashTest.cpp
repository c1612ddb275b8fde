// A writer process killed at random moments, over and over: after every kill a fresh
// repository finds each preset at the content it had or at a later one the writer saved, never
// lost and never torn, and the Quarantine that takes the interrupted writes keeps only what may
// still recover a preset, each content once.

#include "ProfileRepositoryTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Under the sanitizers every fork copies their large shadow mappings, so fewer kills keep the
// run short there; the normal build makes all 300.
constexpr int killCount = sanitizerBuild() ? 40 : 300;

const juce::Uuid crashUuids[] = { juce::Uuid ("a0000000000000000000000000000001"),
    juce::Uuid ("b0000000000000000000000000000002"), juce::Uuid ("c0000000000000000000000000000003") };

int versionOf (const RoutingPreset& preset)
{
    return static_cast<int> (preset.modifiedTimestampMs - preset.createdTimestampMs);
}

/** The child's whole life: say it is ready, then save ever newer versions of every preset
    until it is killed, telling the parent of each completed write. */
[[noreturn]] void writeUntilKilled (const juce::File& directory, int firstVersion, int pipeToParent)
{
    ProfileRepository repository (directory, {});
    const char tick = 1;
    if (::write (pipeToParent, &tick, 1) != 1)
        ::_exit (1);
    for (int version = firstVersion;; ++version)
        for (const auto& uuid : crashUuids)
        {
            repository.writeProfile (uuid, presetVersion (version, uuid));
            [[maybe_unused]] const auto told = ::write (pipeToParent, &tick, 1);
        }
}

/** How many writes the child completed before it died. */
int completedWrites (int pipeFromChild)
{
    int count = 0;
    char buffer[256];
    for (ssize_t got; (got = ::read (pipeFromChild, buffer, sizeof (buffer))) > 0;)
        count += static_cast<int> (got);
    return count;
}

TEST (ProfileRepositoryCrash, AWriterKilledAtRandomMomentsNeverLosesAPreset)
{
    // Killed processes lose no data the kernel holds, so the folder may live in memory; the
    // durability test covers what reaches the disk.
    ProfileFolder folder (ScratchMedium::memory);
    std::map<juce::String, int> lastSeen;
    {
        auto repository = folder.repository();
        for (const auto& uuid : crashUuids)
        {
            ASSERT_EQ (
                repository.writeProfile (uuid, presetVersion (1, uuid)).code, ProfileRepositoryWriteCode::committed);
            lastSeen[uuid.toString()] = 1;
        }
    }

    // The kill comes a random time after the writer is ready, within a window that adapts to
    // how fast writers run on this machine: wide enough that some writes complete, narrow
    // enough that most kills land in the middle of one.
    std::mt19937 random (12345);
    double windowMicroseconds = 5000.0;
    int nextVersion = 2;
    int advanced = 0;
    std::size_t strayTemporaries = 0;
    int kills = 0;
    int mostQuarantined = 0;
    std::int64_t mostQuarantinedBytes = 0;

    // Both kinds of kill must be seen: ones that land in the middle of a write (leaving
    // temporaries) and ones between writes. A loaded machine shifts the timing, so the run goes on
    // past its planned count, up to five times it, until both have been seen often enough.
    const auto covered = [&] {
        return strayTemporaries > static_cast<std::size_t> (killCount / 4) && advanced > killCount / 10;
    };

    for (int kill = 0; kill < killCount || (! covered() && kill < 5 * killCount); ++kill)
    {
        ++kills;
        int readyPipe[2];
        ASSERT_EQ (::pipe (readyPipe), 0);
        const auto child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
            writeUntilKilled (folder.directory(), nextVersion, readyPipe[1]);

        ::close (readyPipe[1]);
        char ready = 0;
        ASSERT_EQ (::read (readyPipe[0], &ready, 1), 1);
        ::usleep (static_cast<useconds_t> (std::uniform_real_distribution<double> (0.0, windowMicroseconds) (random)));
        ASSERT_EQ (::kill (child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFSIGNALED (status));
        const auto writes = completedWrites (readyPipe[0]);
        ::close (readyPipe[0]);
        windowMicroseconds *= writes == 0 ? 1.2 : (writes > 2 ? 0.8 : 1.0);

        for (const auto& name : folder.fileNames())
            strayTemporaries += name.endsWith (".tmp") ? 1 : 0;
        auto repository = folder.repository();
        const auto report = repository.initialiseAndRecover();
        ASSERT_TRUE (report.corrupt.empty()) << "kill " << kill << ": " << report.corrupt[0].message;
        ASSERT_TRUE (report.failures.empty()) << "kill " << kill << ": " << report.failures[0];
        ASSERT_EQ (report.entries.size(), std::size (crashUuids)) << "kill " << kill;
        // Renames are atomic, so a kill never leaves a canonical file that needs its backup.
        ASSERT_TRUE (report.restoredFromBackup.empty()) << "kill " << kill;
        std::int64_t quarantinedBytes = 0;
        const auto quarantined = folder.quarantine().findChildFiles (juce::File::findFiles, false, "*");
        std::set<juce::String> contents;
        for (const auto& uuid : crashUuids)
            for (const auto& kept : { folder.canonical (uuid), folder.backup (uuid) })
                contents.insert (kept.loadFileAsString());
        for (const auto& file : quarantined)
        {
            quarantinedBytes += file.getSize();
            juce::String error;
            EXPECT_TRUE (deserialiseRoutingPresetFromXml (file.loadFileAsString(), error).has_value())
                << "kill " << kill << ": a quarantined temporary that can recover nothing: " << error;
            EXPECT_TRUE (contents.insert (file.loadFileAsString()).second)
                << "kill " << kill << ": a quarantined temporary whose content is kept elsewhere";
        }
        mostQuarantined = std::max (mostQuarantined, quarantined.size());
        mostQuarantinedBytes = std::max (mostQuarantinedBytes, quarantinedBytes);

        for (const auto& uuid : crashUuids)
        {
            juce::String error;
            const auto preset = repository.readProfile (uuid, error);
            ASSERT_TRUE (preset.has_value()) << "kill " << kill << ": " << error;
            const auto version = versionOf (*preset);
            ASSERT_GE (version, lastSeen[uuid.toString()]) << "kill " << kill;
            EXPECT_TRUE (*preset == presetVersion (version, uuid)) << "kill " << kill;
            advanced += version > lastSeen[uuid.toString()] ? 1 : 0;
            lastSeen[uuid.toString()] = version;
            nextVersion = std::max (nextVersion, version + 1);
        }
        // Versions the writer saved but did not finish may be seen later; start above them all.
        nextVersion += 1000;
    }

    // Kills landed in the middle of writes (leaving temporaries), and writes completed between
    // kills.
    SCOPED_TRACE (testing::Message() << kills << " kills");
    std::printf ("%d kills, %zu interrupted writes' temporaries, %d advances; Quarantine at most %d files, %lld bytes; "
                 "%d files now\n",
        kills, strayTemporaries, advanced, mostQuarantined, static_cast<long long> (mostQuarantinedBytes),
        folder.quarantine().getNumberOfChildFiles (juce::File::findFiles));
    EXPECT_GT (strayTemporaries, static_cast<std::size_t> (killCount / 4));
    EXPECT_GT (advanced, killCount / 10);
}

} // namespace
} // namespace audio_quorvelin
