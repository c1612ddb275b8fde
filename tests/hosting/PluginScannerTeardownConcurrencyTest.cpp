// A host may destroy the scanner (with the last instance of the plug-in) at any moment of a
// scan through the real worker: destruction must end the scan promptly and leave nothing of it
// behind, whatever the scan thread was doing.
#include "ScanTestSupport.h"
#include "hosting/DeadMansPedal.h"

#include <sys/stat.h>
#include <thread>

namespace audio_quorvelin::test
{
namespace
{
enum class Moment
{
    justStarted, // the scan thread may not even have begun its enumeration
    workerLaunching, // the worker process is being started for the first candidate, or later
    midCandidate, // the worker is inside a candidate that never answers
    completionPending // the run has ended; its completion waits for the message thread
};

/** Waits, without running the message loop (so that no completion is applied), until the
    scan has reached `moment`. */
bool reach (Moment moment, PluginScanner& scanner, const ScanFolder& folder, const juce::File& candidate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const auto reached = [&] {
        switch (moment)
        {
            case Moment::justStarted: return true;
            case Moment::workerLaunching:
                // A quick worker may be through its candidate before a look sees it start.
                return scanner.getSnapshot().workerState != PluginScanWorkerState::idle || ! scanner.isScanRunning();
            case Moment::midCandidate: return readDeadMansPedal (folder.pedal).contains (candidate.getFullPathName());
            case Moment::completionPending: return ! scanner.isScanRunning();
        }
        return false;
    };
    while (! reached())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** A worker that starts but never connects, as a real one might on a badly loaded machine.
    JUCE's launch then blocks the scan thread for its whole connection time-out, and again
    when it ends the worker: a wait that no cancel can cut short. */
juce::File silentWorker (const ScanFolder& folder)
{
    const auto script = folder.root.getChildFile ("silent worker");
    script.replaceWithText ("#!/bin/sh\nwhile :; do sleep 0.2; done\n", false, false, "\n");
    ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    return script;
}

struct TeardownCase
{
    const char* name;
    const char* fixture;
    Moment moment;
    bool silentWorker = false; // the scan thread outlives the scanner's bounded wait
};

bool eventually (const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (40);
    while (! done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    return done();
}

TEST (PluginScannerTeardown, DestroyingTheScannerAtAnyMomentOfAWorkerScanEndsItPromptlyAndLeavesNothingBehind)
{
    const TeardownCase cases[] = {
        { "just started", "ZQ Gain Fixture", Moment::justStarted },
        { "worker launching", "ZQ Gain Fixture", Moment::workerLaunching },
        { "inside a hanging candidate", "ZQ Hanging Fixture", Moment::midCandidate },
        { "completion not yet delivered", "ZQ Gain Fixture", Moment::completionPending },
        { "worker not yet connected", "ZQ Gain Fixture", Moment::workerLaunching, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanFolder folder;
        const auto candidate = folder.link (c.fixture);
        // A watchdog that never fires here: only the destruction may end the candidate.
        auto scanner = folder.scanner (
            std::chrono::milliseconds (600000), c.silentWorker ? silentWorker (folder) : scanWorkerExecutable());
        scanner->startScan (PluginScanMode::allFormatsFull);
        ASSERT_TRUE (reach (c.moment, *scanner, folder, candidate));

        const auto start = std::chrono::steady_clock::now();
        scanner.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.silentWorker)
            EXPECT_LT (took, std::chrono::milliseconds (PluginScanner::shutdownWaitMilliseconds + 3000));
        else // generous for a loaded sanitizer build, yet far below the scanner's own wait
            EXPECT_LT (took, std::chrono::seconds (8));

        // A thread left running ends the worker itself once JUCE lets it go.
        const auto noWorker = [] { return childProcessList().empty(); };
        EXPECT_TRUE (c.silentWorker ? eventually (noWorker) : noWorker()) << "the worker is ended and reaped";
        const auto noPedal = [&] { return readDeadMansPedal (folder.pedal).isEmpty(); };
        EXPECT_TRUE (c.silentWorker ? eventually (noPedal) : noPedal()) << "a cancelled candidate blacklists nothing";
        EXPECT_FALSE (folder.cache.exists()) << "an unapplied run writes no cache";
        // Nothing of the destroyed scanner may still be delivered.
        pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (100));
    }
}

} // namespace
} // namespace audio_quorvelin::test
