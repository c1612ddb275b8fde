// The scanner across processes: its cache read by a second process, its pedal surviving a
// process killed mid-scan, a scan under way in one process never taken for a crash in
// another (wherever that process stops), and its workers never left behind.
#include "ScanTestSupport.h"
#include "hosting/DeadMansPedal.h"
#include "hosting/DeadMansPedalClaim.h"
#include "support/HeldChildProcess.h"

#include "hosting/ScanWorkerCoordinator.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace audio_quorvelin::test
{
namespace
{
/** The facts a second process printed, one "name=value" a line, entries in order. */
struct ProbeOutput
{
    juce::StringPairArray facts;
    juce::StringArray entries;
};

juce::StringArray probeArguments (
    const ScanFolder& folder, const juce::File& worker, int timeoutMs, const juce::String& action)
{
    return { juce::String (ZQ_SCAN_PROBE), folder.root.getFullPathName(), worker.getFullPathName(),
        juce::String (timeoutMs), action };
}

ProbeOutput runProbe (const ScanFolder& folder, const juce::File& worker, const juce::String& action)
{
    juce::ChildProcess probe;
    EXPECT_TRUE (probe.start (probeArguments (folder, worker, 3000, action), juce::ChildProcess::wantStdOut));
    const auto output = probe.readAllProcessOutput();
    EXPECT_TRUE (probe.waitForProcessToFinish (60000));
    ProbeOutput result;
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        if (line.startsWith ("entry="))
            result.entries.add (line.fromFirstOccurrenceOf ("=", false, false));
        else if (line.containsChar ('='))
            result.facts.set (
                line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    }
    return result;
}

/** A worker that counts its launches in a file, then becomes the real worker. */
juce::File countingWorker (const ScanFolder& folder, const juce::File& counter)
{
    const auto script = folder.root.getChildFile ("counting worker");
    script.replaceWithText ("#!/bin/sh\necho launch >> '" + counter.getFullPathName() + "'\nexec '" +
            scanWorkerExecutable().getFullPathName() + "' \"$@\"\n",
        false, false, "\n");
    ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    return script;
}

int launches (const juce::File& counter)
{
    juce::StringArray lines;
    counter.readLines (lines);
    lines.removeEmptyStrings();
    return lines.size();
}

TEST (PluginScannerProcesses, ASecondProcessRestoresTheCacheAndReusesUnchangedCandidatesWithoutTheWorker)
{
    ScanFolder folder;
    folder.link ("ZQ Gain Fixture");
    folder.link ("ZQ MIDI Fixture");
    const auto copied = folder.bundles.getChildFile ("ZQ No Editor Fixture.vst3");
    ASSERT_TRUE (fixtureBundle ("ZQ No Editor Fixture").copyDirectoryTo (copied));
    const auto counter = folder.root.getChildFile ("launches.txt");
    const auto worker = countingWorker (folder, counter);
    const juce::StringArray expectedEntries { "ZQ Fixtures|ZQ Gain Fixture|VST3", "ZQ Fixtures|ZQ MIDI Fixture|VST3",
        "ZQ Fixtures|ZQ No Editor Fixture|VST3" };

    const auto scanned = runProbe (folder, worker, "scan");
    EXPECT_EQ (scanned.facts["status"], "Complete");
    EXPECT_EQ (scanned.entries, expectedEntries);
    EXPECT_EQ (launches (counter), 1);

    const auto restored = runProbe (folder, worker, "restore");
    EXPECT_EQ (restored.facts["status"], "Restored");
    EXPECT_EQ (restored.facts["restored"], "1");
    EXPECT_EQ (restored.facts["schema"], "2");
    EXPECT_EQ (restored.entries, expectedEntries);

    const auto reused = runProbe (folder, worker, "scan-mode0");
    EXPECT_EQ (reused.facts["reused"], "3");
    EXPECT_EQ (reused.facts["scheduled"], "0");
    EXPECT_EQ (reused.entries, expectedEntries);
    EXPECT_EQ (launches (counter), 1) << "an unchanged machine needs no worker";

    const auto binary = copied.getChildFile ("Contents/x86_64-linux/ZQ No Editor Fixture.so");
    ASSERT_TRUE (binary.setLastModificationTime (binary.getLastModificationTime() + juce::RelativeTime::seconds (10)));
    const auto touched = runProbe (folder, worker, "scan-mode0");
    EXPECT_EQ (touched.facts["reused"], "2");
    EXPECT_EQ (touched.facts["scheduled"], "1");
    EXPECT_EQ (touched.entries, expectedEntries);
    EXPECT_EQ (launches (counter), 2) << "only the touched bundle is scanned again";

    auto scanner = folder.scanner();
    EXPECT_EQ (scanner->getSnapshot().status.scanStatus, HostedPluginScanStatus::restored);
    ASSERT_TRUE (scanner->resetDiscoveryState());
    EXPECT_TRUE (scanner->getInventory().empty());
    EXPECT_EQ (scanner->getSnapshot().status.message,
        "The plug-in list, scan cache and scan blacklist of Zyk Quorvelin were reset. Installed plug-ins, "
        "projects and audio devices were not changed.");
    EXPECT_FALSE (folder.cache.exists());
    const auto afterReset = runProbe (folder, worker, "restore");
    EXPECT_EQ (afterReset.facts["status"], "Not scanned");
    EXPECT_TRUE (afterReset.entries.isEmpty());
}

/** Waits until the pedal names `candidate`, that is until the worker is scanning it. */
bool waitForPedalEntry (const ScanFolder& folder, const juce::File& candidate, bool pumpMessages)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (readDeadMansPedal (folder.pedal).contains (candidate.getFullPathName()))
            return true;
        if (pumpMessages)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

TEST (PluginScannerProcesses, AProcessKilledMidScanBlacklistsExactlyItsCandidateAtTheNextStart)
{
    ScanFolder folder;
    folder.link ("ZQ Gain Fixture");
    const auto hanging = folder.link ("ZQ Hanging Fixture");
    folder.link ("ZQ MIDI Fixture");

    juce::ChildProcess probe;
    auto arguments = probeArguments (folder, scanWorkerExecutable(), 600000, "scan");
    ASSERT_TRUE (probe.start (arguments, 0));
    ASSERT_TRUE (waitForPedalEntry (folder, hanging, false));
    ASSERT_TRUE (probe.kill());
    probe.waitForProcessToFinish (10000);

    auto scanner = folder.scanner();
    const auto snapshot = scanToCompletion (*scanner);
    EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
    EXPECT_EQ (snapshot.status.blacklistedPluginCount, 1);
    EXPECT_EQ (readDeadMansPedal (folder.pedal), juce::StringArray (hanging.getFullPathName()));
    EXPECT_EQ (scanner->getInventory().size(), 2u) << "the gain and MIDI fixtures";
}

/** A second process's scan of the folder, held once its worker has answered for one bundle:
    the bundle's line is in the pedal and its scan under way, as a scan in another host is while
    its worker describes the bundle. */
class HeldScan
{
public:
    HeldScan (const ScanFolder& scanFolder, const juce::String& bundleName,
        std::chrono::milliseconds timeout = std::chrono::milliseconds (3000))
        : folder (scanFolder)
    {
        started = process.start (probeArguments (folder, scanWorkerExecutable(), static_cast<int> (timeout.count()),
                                     "scan-hold=" + bundleName),
            0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (started && ! isHeld() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ~HeldScan()
    {
        if (process.isRunning())
            release();
    }

    bool isHeld() const { return folder.root.getChildFile ("held").exists(); }

    /** Lets the scan go on and waits for its process to end. */
    bool release()
    {
        folder.root.getChildFile ("release").create();
        return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
    }

    /** Kills the process while it holds, as a host that crashes mid-scan. */
    void kill()
    {
        process.kill();
        process.waitForProcessToFinish (10000);
    }

private:
    const ScanFolder& folder;
    juce::ChildProcess process;
    bool started = false;
};

/** Claim files beside the pedal, and their temporaries while made. */
int claimFilesBeside (const juce::File& pedal)
{
    return pedal.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, pedal.getFileName() + ".*.claim*");
}

TEST (PluginScannerProcesses, ACandidateAnotherProcessIsScanningIsRestoredAndScannedHereNotTakenForACrash)
{
    ScanFolder folder;
    const auto gain = folder.link ("ZQ Gain Fixture");
    folder.link ("ZQ MIDI Fixture");
    const juce::StringArray both { "ZQ Fixtures|ZQ Gain Fixture|VST3", "ZQ Fixtures|ZQ MIDI Fixture|VST3" };
    ASSERT_EQ (runProbe (folder, scanWorkerExecutable(), "scan").entries, both);

    HeldScan other (folder, "ZQ Gain Fixture.vst3");
    ASSERT_TRUE (other.isHeld());
    EXPECT_EQ (readDeadMansPedalLines (folder.pedal).underWay, juce::StringArray (gain.getFullPathName()));

    // A host that starts meanwhile restores the gain fixture from the cache; one that scans
    // describes it itself.
    for (const auto* action : { "restore", "scan" })
    {
        SCOPED_TRACE (action);
        const auto seen = runProbe (folder, scanWorkerExecutable(), action);
        EXPECT_EQ (seen.entries, both);
        EXPECT_EQ (seen.facts["blacklisted"], "0");
    }
    EXPECT_EQ (readDeadMansPedal (folder.pedal), juce::StringArray (gain.getFullPathName()))
        << "the line stays while the other scan of it goes on";

    EXPECT_TRUE (other.release());
    EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
    EXPECT_EQ (claimFilesBeside (folder.pedal), 0);
    const auto after = runProbe (folder, scanWorkerExecutable(), "restore");
    EXPECT_EQ (after.entries, both);
    EXPECT_EQ (after.facts["blacklisted"], "0");
}

// A process stopped between two steps of making or ending its claim (in a debugger, or stalled
// on a slow disk) holds the pedal's lock; the others wait out its patience and go on without it.
// Whatever they do then, a restore, a reading or a reset, none takes its scan for a crash.
TEST (PluginScannerProcesses, AScanStoppedAtAnyStepOfItsClaimIsNeverTakenForACrashByAnotherProcess)
{
    ScanFolder folder;
    const auto gain = folder.link ("ZQ Gain Fixture").getFullPathName();
    folder.link ("ZQ MIDI Fixture");
    const juce::StringArray both { "ZQ Fixtures|ZQ Gain Fixture|VST3", "ZQ Fixtures|ZQ MIDI Fixture|VST3" };
    ASSERT_EQ (runProbe (folder, scanWorkerExecutable(), "scan").entries, both);
    const auto heldMark = folder.root.getChildFile ("held at the step");

    struct Stop
    {
        const char* what;
        DeadMansPedalClaimStep after;
        juce::StringArray underWay; // as the others read the pedal meanwhile
    };
    const Stop stops[] = {
        { "its claim's file made", DeadMansPedalClaimStep::temporaryMade, {} },
        { "that file locked", DeadMansPedalClaimStep::temporaryLocked, {} },
        { "the claim named", DeadMansPedalClaimStep::claimInPlace, {} },
        { "its line added", DeadMansPedalClaimStep::lineAdded, { gain } },
        { "its line taken out", DeadMansPedalClaimStep::lineTakenOut, {} },
        { "its claim's file removed", DeadMansPedalClaimStep::claimFileRemoved, {} },
        { "its claim let go", DeadMansPedalClaimStep::claimReleased, {} },
    };
    for (const auto& stop : stops)
    {
        SCOPED_TRACE (stop.what);
        heldMark.deleteFile();
        // The other process claims the gain fixture, reads its line as under way once claimed,
        // and takes it out, as a scan of it that gets its answer does. No thread runs here yet.
        HeldChildProcess other ([&] (const HeldChildProcess::Hold& hold) {
            DeadMansPedalClaim claim (folder.pedal, gain, FileReplacementOperations::standard(),
                [&, once = true] (DeadMansPedalClaimStep step) mutable {
                    if (step != stop.after || ! std::exchange (once, false))
                        return;
                    heldMark.create();
                    hold.here();
                });
            const auto readAsUnderWay = readDeadMansPedalLines (folder.pedal).underWay == juce::StringArray (gain);
            claim.takeOut();
            return char (readAsUnderWay ? 1 : 0);
        });
        ASSERT_TRUE (other.isHeld() && heldMark.exists()) << "the other process stopped at the step";

        const auto lines = readDeadMansPedalLines (folder.pedal);
        EXPECT_EQ (lines.crashed, juce::StringArray());
        EXPECT_EQ (lines.underWay, stop.underWay);
        const auto restored = runProbe (folder, scanWorkerExecutable(), "restore");
        EXPECT_EQ (restored.entries, both) << "a project hosting the gain fixture restores it";
        EXPECT_EQ (restored.facts["blacklisted"], "0");
        EXPECT_TRUE (resetDeadMansPedal (folder.pedal));

        EXPECT_EQ (other.goOn(), std::optional<char> (1)) << "its line read as under way once claimed";
        EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
        EXPECT_EQ (claimFilesBeside (folder.pedal), 0);
    }
}

TEST (PluginScannerProcesses, ALineLeftByAKilledWorkerOrADeadProcessIsACrashRecordWhileOtherScansGoOn)
{
    ScanFolder folder;
    folder.link ("ZQ Gain Fixture");
    const auto midi = folder.link ("ZQ MIDI Fixture");
    ASSERT_EQ (runProbe (folder, scanWorkerExecutable(), "scan").facts["status"], "Complete");
    const auto hanging = folder.link ("ZQ Hanging Fixture");

    // The other process describes the gain fixture, then the hanging one until its worker is
    // killed at the watchdog, then holds at the MIDI fixture.
    HeldScan other (folder, "ZQ MIDI Fixture.vst3", shortWatchdog());
    ASSERT_TRUE (other.isHeld());

    struct Moment
    {
        const char* what;
        std::function<void()> reach;
        juce::StringArray crashed, underWay, entries;
        const char* blacklisted;
    };
    const Moment moments[] = {
        { "the other process scans on", [] {}, { hanging.getFullPathName() }, { midi.getFullPathName() },
            { "ZQ Fixtures|ZQ Gain Fixture|VST3", "ZQ Fixtures|ZQ MIDI Fixture|VST3" }, "1" },
        { "the other process died mid-candidate", [&] { other.kill(); },
            { hanging.getFullPathName(), midi.getFullPathName() }, {}, { "ZQ Fixtures|ZQ Gain Fixture|VST3" }, "2" },
    };
    for (const auto& moment : moments)
    {
        SCOPED_TRACE (moment.what);
        moment.reach();
        const auto lines = readDeadMansPedalLines (folder.pedal);
        EXPECT_EQ (lines.crashed, moment.crashed);
        EXPECT_EQ (lines.underWay, moment.underWay);
        for (const auto* action : { "restore", "scan" })
        {
            SCOPED_TRACE (action);
            const auto seen = runProbe (folder, scanWorkerExecutable(), action);
            EXPECT_EQ (seen.entries, moment.entries);
            EXPECT_EQ (seen.facts["blacklisted"], moment.blacklisted);
        }
    }
}

TEST (PluginScannerProcesses, AResetKeepsTheLineOfAScanUnderWaySoThatItsProcessDyingIsStillCaught)
{
    ScanFolder folder;
    const auto gain = folder.link ("ZQ Gain Fixture");
    folder.link ("ZQ MIDI Fixture");
    ASSERT_EQ (runProbe (folder, scanWorkerExecutable(), "scan").facts["status"], "Complete");
    ASSERT_TRUE (addDeadMansPedalEntry (folder.pedal, "/crashed/earlier.vst3"));

    HeldScan other (folder, "ZQ Gain Fixture.vst3");
    ASSERT_TRUE (other.isHeld());
    const auto reset = runProbe (folder, scanWorkerExecutable(), "reset");
    EXPECT_EQ (reset.facts["status"], "Not scanned");
    EXPECT_FALSE (folder.cache.exists());
    EXPECT_EQ (readDeadMansPedal (folder.pedal), juce::StringArray (gain.getFullPathName()))
        << "the crash record is forgotten, the scan under way is not";

    other.kill();
    const auto scanned = runProbe (folder, scanWorkerExecutable(), "scan");
    EXPECT_EQ (scanned.entries, juce::StringArray ("ZQ Fixtures|ZQ MIDI Fixture|VST3"));
    EXPECT_EQ (scanned.facts["blacklisted"], "1") << "the gain fixture, whose scan the dead process left";
}

/** The processes whose parent is `parent`, as /proc tells. */
std::vector<int> childrenOf (int parent)
{
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto pid = std::atoi (entry.path().filename().c_str());
        std::ifstream stat (entry.path() / "stat");
        std::string line;
        std::getline (stat, line);
        int parentOfIt = 0;
        char state = 0;
        if (pid > 0 && line.rfind (')') != std::string::npos &&
            std::sscanf (line.c_str() + line.rfind (')') + 1, " %c %d", &state, &parentOfIt) == 2 &&
            parentOfIt == parent)
            children.push_back (pid);
    }
    return children;
}

/** Whether the process runs nothing any more: gone, or ended and not yet reaped by its parent. */
bool hasEnded (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (stat, line) || line.rfind (')') == std::string::npos)
        return true;
    char state = 0;
    return std::sscanf (line.c_str() + line.rfind (')') + 1, " %c", &state) == 1 && (state == 'Z' || state == 'X');
}

// A host stopped between two candidates (Ctrl-Z in a terminal, a debugger's break) for longer
// than its idle worker waits for the host's pings: the worker quits. When the host goes on, the
// next candidate finds the worker gone before it had the request: a new worker describes the
// candidate, and nothing is blamed for the worker that quit.
TEST (PluginScannerProcesses, AHostStoppedBetweenTwoCandidatesUntilItsWorkerQuitBlamesNothing)
{
    ScanFolder folder;
    folder.link ("ZQ Gain Fixture");
    folder.link ("ZQ MIDI Fixture");
    const auto childrenBefore = childProcesses();
    HeldScan host (folder, "ZQ Gain Fixture.vst3");
    ASSERT_TRUE (host.isHeld());
    std::vector<int> started;
    for (const auto child : childProcesses())
        if (childrenBefore.count (child) == 0)
            started.push_back (child);
    ASSERT_EQ (started.size(), 1u) << "the host";
    const auto worker = childrenOf (started.front());
    ASSERT_EQ (worker.size(), 1u) << "the host's idle worker, between the two candidates";

    ASSERT_EQ (::kill (started.front(), SIGSTOP), 0);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return hasEnded (worker.front()); }, std::chrono::minutes (1)))
        << "the worker quit without its host's pings";
    ASSERT_EQ (::kill (started.front(), SIGCONT), 0);
    EXPECT_TRUE (host.release());

    const auto restored = runProbe (folder, scanWorkerExecutable(), "restore");
    EXPECT_EQ (restored.entries,
        juce::StringArray ({ "ZQ Fixtures|ZQ Gain Fixture|VST3", "ZQ Fixtures|ZQ MIDI Fixture|VST3" }));
    EXPECT_EQ (restored.facts["blacklisted"], "0");
    EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
}

TEST (PluginScannerProcesses, AScanCancelledByShutdownBlacklistsNothingAndLeavesNoWorker)
{
    ScanFolder folder;
    const auto hanging = folder.link ("ZQ Hanging Fixture");
    {
        auto scanner = folder.scanner (std::chrono::milliseconds (600000));
        scanner->startScan (PluginScanMode::allFormatsFull);
        ASSERT_TRUE (waitForPedalEntry (folder, hanging, true));
        EXPECT_TRUE (pumpMessagesUntil ([] { return childProcessList().size() == 1; }, std::chrono::seconds (30)))
            << "the worker, hanging in the candidate, is counted";
    } // the host quits mid-scan
    EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
    EXPECT_TRUE (childProcessList().empty());
    auto next = folder.scanner();
    EXPECT_EQ (next->getSnapshot().status.blacklistedPluginCount, 0);
}

TEST (PluginScannerProcesses, NoWorkerIsLeftBehindAfterTwentyScansOfCrashingAndHangingCandidates)
{
    ScanFolder folder;
    folder.link ("ZQ Gain Fixture");
    folder.link ("ZQ Crashing Fixture");
    folder.link ("ZQ Hanging Fixture");
    for (int scan = 0; scan < 20; ++scan)
    {
        SCOPED_TRACE (scan);
        // A fresh pedal each time, so that both candidates reach the worker again.
        folder.pedal.deleteFile();
        auto scanner = folder.scanner (hastyWatchdog());
        ASSERT_TRUE (scanner->resetDiscoveryState());
        const auto snapshot = scanToCompletion (*scanner);
        // The crashing and the hanging candidate; on a loaded machine the gain fixture may
        // outlast the hasty watchdog too, which changes nothing about the workers.
        ASSERT_GE (snapshot.status.blacklistedPluginCount, 2);
        ASSERT_EQ (childProcessList(), std::vector<int> {});
    }
}

} // namespace
} // namespace audio_quorvelin::test
