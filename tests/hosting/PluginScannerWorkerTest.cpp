// Full scans through the real scan worker process over fixture bundles.
#include "ScanTestSupport.h"
#include "hosting/DeadMansPedal.h"
#include "hosting/ScanWorkerLocation.h"
#include "hosting/ScanWorkerProtocol.h"

#include <dlfcn.h>

namespace audio_quorvelin::test
{
namespace
{
// Each test gets a fresh ScanFolder, a temporary folder holding the candidate bundles, the cache
// and the dead man's pedal. TearDown removes every Audio Unit a test registered, so a later test's
// scan does not publish them too.
struct PluginScannerWorkerTest : ::testing::Test
{
    void TearDown() override { audiocomponent::unregisterAllAudioComponents(); }
    ScanFolder folder;
};

// Formats each entry as "manufacturer | name | format | N in", so a whole inventory compares as
// one StringArray, order included.
juce::StringArray inventoryLines (const std::vector<HostedPluginInventoryEntry>& inventory)
{
    juce::StringArray lines;
    for (const auto& e : inventory)
        lines.add (
            e.manufacturer + " | " + e.name + " | " + e.formatName + " | " + juce::String (e.numInputChannels) + " in");
    return lines;
}

// Searches linearly by full path and returns null when the candidate has no issue. The pointer
// points into snapshot.issues, so it is valid only while that snapshot lives.
const PluginScanIssue* issueFor (const PluginScanSnapshot& snapshot, const juce::File& candidate)
{
    for (const auto& issue : snapshot.issues)
        if (issue.fileOrIdentifier == candidate.getFullPathName())
            return &issue;
    return nullptr;
}

// The link named Zyk Quorvelin yields neither an inventory entry nor an issue, as the five entries
// and three issues below show.
TEST_F (PluginScannerWorkerTest, AFullScanPublishesTheGoodPluginsAndBlacklistsTheCrashingAndHangingOnes)
{
    registerAudioUnit ("Gain", "ZQ Fixtures: ZQ Gain AU", fixtures::makeGainFixture);
    registerAudioUnit ("NoIn", "Another Maker: Tone", fixtures::makeNoInputFixture);
    folder.link ("ZQ Gain Fixture");
    folder.link ("ZQ MIDI Fixture");
    folder.link ("ZQ No Editor Fixture");
    const auto crashing = folder.link ("ZQ Crashing Fixture");
    const auto hanging = folder.link ("ZQ Hanging Fixture");
    const auto corrupt = folder.corrupt ("ZQ Corrupt");
    folder.link ("Zyk Quorvelin");

    // The short watchdog lets the hanging fixture time out within seconds, while the well-behaved
    // ones finish well inside it.
    auto scanner = folder.scanner (shortWatchdog());
    const auto snapshot = scanToCompletion (*scanner);

    EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
    // The expected lines run alphabetically by manufacturer, then name, and the comparison checks
    // that order as well as the contents.
    EXPECT_EQ (inventoryLines (scanner->getInventory()),
        juce::StringArray ({ "Another Maker | Tone | AudioUnit | 0 in", "ZQ Fixtures | ZQ Gain AU | AudioUnit | 0 in",
            "ZQ Fixtures | ZQ Gain Fixture | VST3 | 8 in", "ZQ Fixtures | ZQ MIDI Fixture | VST3 | 2 in",
            "ZQ Fixtures | ZQ No Editor Fixture | VST3 | 2 in" }));
    EXPECT_EQ (snapshot.status.publishedPluginCount, 5);

    struct Expected
    {
        juce::File candidate;
        HostedPluginErrorCode code;
        const char* message;
        bool blacklisted;
    };
    // Only the crash and the timeout blacklist their candidate. The corrupt bundle loads and
    // returns nothing, so it is reported without a blacklist entry, which gives
    // blacklistedPluginCount 2 out of 3 issues.
    const Expected expected[] = {
        { crashing, HostedPluginErrorCode::scanWorkerConnectionFailed,
            "Scan worker connection was lost; the candidate was blacklisted.", true },
        { hanging, HostedPluginErrorCode::scanWorkerTimedOut,
            "The bounded candidate watchdog expired; the candidate was blacklisted.", true },
        { corrupt, HostedPluginErrorCode::scanCandidateFailed, "Candidate returned no valid plug-in descriptions.",
            false },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.candidate.getFileName());
        const auto* issue = issueFor (snapshot, e.candidate);
        // ASSERT_NE is fatal and ends the whole test body, not just this pass of the loop, so the
        // next line never dereferences null.
        ASSERT_NE (issue, nullptr);
        EXPECT_EQ (issue->code, e.code);
        EXPECT_EQ (issue->message, e.message);
        EXPECT_EQ (issue->formatName, "VST3");
        EXPECT_EQ (issue->generation, snapshot.status.generation);
    }
    EXPECT_EQ (snapshot.issues.size(), 3u);
    EXPECT_EQ (snapshot.status.blacklistedPluginCount, 2);
    EXPECT_EQ (snapshot.status.errorCode, snapshot.issues.front().code) << "the first issue is the scan's error";
    // The pedal is expected to list exactly the crashing and the hanging candidate, in that order;
    // the corrupt one is absent.
    EXPECT_EQ (
        readDeadMansPedal (folder.pedal), juce::StringArray (crashing.getFullPathName(), hanging.getFullPathName()));
    // The complete scan wrote the cache; compare the next test, where a failed scan leaves none.
    EXPECT_TRUE (folder.cache.existsAsFile());
}

TEST_F (PluginScannerWorkerTest, AMissingWorkerFailsTheLaunchAndBlacklistsNothing)
{
    const auto gain = folder.link ("ZQ Gain Fixture");
    // The worker path names a file that does not exist under the temporary root, so the launch
    // fails before any candidate is scanned.
    auto scanner = folder.scanner (std::chrono::milliseconds (3000), folder.root.getChildFile ("no such worker"));
    const auto snapshot = scanToCompletion (*scanner);

    EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::failed);
    EXPECT_EQ (snapshot.status.errorCode, HostedPluginErrorCode::scanWorkerLaunchFailed);
    EXPECT_EQ (snapshot.workerState, PluginScanWorkerState::launchFailed);
    // One issue reports the launch failure; the second reports that scanning stopped and kept the
    // prior state.
    ASSERT_EQ (snapshot.issues.size(), 2u);
    EXPECT_EQ (snapshot.issues[0].message, "The same-executable scan worker could not be launched.");
    EXPECT_EQ (snapshot.issues[1].message,
        "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained.");
    EXPECT_EQ (snapshot.status.blacklistedPluginCount, 0);
    // No candidate ran, so nothing reached the pedal. No cache existed before, and a failed scan
    // writes none.
    EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
    EXPECT_FALSE (folder.cache.exists());
}

TEST_F (PluginScannerWorkerTest, EveryPluginOfABundleIsPublishedAndTheBundleIsCachedAsOneCandidate)
{
    // The bundle is copied rather than linked, so that changing its binary's modification time
    // later does not touch the shared fixture.
    const auto multi = folder.bundles.getChildFile ("ZQ Multi Fixture.vst3");
    ASSERT_TRUE (fixtureBundle ("ZQ Multi Fixture").copyDirectoryTo (multi));
    folder.link ("ZQ Gain Fixture");
    const juce::StringArray expected { "ZQ Fixtures | ZQ Gain Fixture | VST3 | 8 in",
        "ZQ Fixtures | ZQ Multi Mono Pass | VST3 | 1 in", "ZQ Fixtures | ZQ Multi Quad Pass | VST3 | 4 in",
        "ZQ Fixtures | ZQ Multi Stereo Pass | VST3 | 2 in" };

    const auto scanned = scanToCompletion (*folder.scanner (shortWatchdog()));
    ASSERT_EQ (scanned.status.scanStatus, HostedPluginScanStatus::complete);
    // Two candidates: the copied multi bundle and the gain link. The three plug-ins inside the
    // bundle do not count separately.
    EXPECT_EQ (scanned.enumeratedCandidates, 2) << "the bundle is one candidate";
    EXPECT_EQ (scanned.scheduledCandidates, 2);
    EXPECT_TRUE (scanned.issues.empty());

    // A second scanner starts from the cache; a worker it cannot launch proves that the
    // unchanged bundle, all three of its plug-ins, is reused without one.
    auto restored = folder.scanner (shortWatchdog(), folder.root.getChildFile ("no such worker"));
    // The restored scanner's inventory is loaded from the cache at construction, before any scan
    // runs.
    EXPECT_EQ (inventoryLines (restored->getInventory()), expected);
    // In allFormats mode, unlike the default allFormatsFull of the first scan, both unchanged
    // candidates are expected to be reused and none scheduled, so the missing worker is never
    // launched.
    const auto reused = scanToCompletion (*restored, PluginScanMode::allFormats);
    EXPECT_EQ (reused.status.scanStatus, HostedPluginScanStatus::complete);
    EXPECT_EQ (reused.reusedCandidates, 2);
    EXPECT_EQ (reused.scheduledCandidates, 0);
    const auto inventory = restored->getInventory();
    EXPECT_EQ (inventoryLines (inventory), expected);
    for (const auto& entry : inventory)
    {
        if (entry.name.startsWith ("ZQ Multi"))
        {
            // Each plug-in of the bundle is recorded against the bundle's path, not the path of
            // its binary.
            EXPECT_EQ (entry.fileOrIdentifier, multi.getFullPathName()) << entry.name;
        }
    }

    // Touching one file of the bundle makes the whole bundle one changed candidate again.
    const auto binary = multi.getChildFile ("Contents/x86_64-linux/ZQ Multi Fixture.so");
    // Moving the time forward by 10 s guarantees that it differs from the cached one.
    ASSERT_TRUE (binary.setLastModificationTime (binary.getLastModificationTime() + juce::RelativeTime::seconds (10)));
    auto rescanning = folder.scanner (shortWatchdog());
    const auto rescanned = scanToCompletion (*rescanning, PluginScanMode::allFormats);
    EXPECT_EQ (rescanned.status.scanStatus, HostedPluginScanStatus::complete);
    // The gain link is reused; only the multi bundle is scheduled, yet the inventory still holds
    // all four plug-ins.
    EXPECT_EQ (rescanned.reusedCandidates, 1);
    EXPECT_EQ (rescanned.scheduledCandidates, 1);
    EXPECT_EQ (inventoryLines (rescanning->getInventory()), expected);
}

// Without a limit, a candidate that takes memory without end holds the worker until the
// watchdog and takes the machine's memory meanwhile. Under a tight limit, which the gain
// fixture's scan stays far below, it ends as a crash of the worker long before a watchdog of
// 30 s: that watchdog is what would end it otherwise.
TEST_F (PluginScannerWorkerTest, ACandidateThatTakesMemoryWithoutEndIsEndedAtTheWorkersLimitAndBlacklisted)
{
    folder.link ("ZQ Gain Fixture");
    const auto allocating = folder.link ("ZQ Allocating Fixture");
    auto settings = folder.settings (std::chrono::seconds (30));
    // The limit must be set before the driver is built, since driver() passes
    // s.scanWorkerMemoryLimitBytes on. For the same reason the scanner is built here rather than
    // through folder.scanner(), which sets no limit.
    settings.scanWorkerMemoryLimitBytes = tightWorkerMemoryLimitBytes();
    PluginScanner scanner (settings, folder.driver (settings, settings.scanWorkerExecutable));

    const auto snapshot = scanToCompletion (scanner);

    EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
    EXPECT_EQ (
        inventoryLines (scanner.getInventory()), juce::StringArray ({ "ZQ Fixtures | ZQ Gain Fixture | VST3 | 8 in" }));
    ASSERT_EQ (snapshot.issues.size(), 1u);
    EXPECT_EQ (snapshot.issues[0].fileOrIdentifier, allocating.getFullPathName());
    EXPECT_EQ (snapshot.issues[0].code, HostedPluginErrorCode::scanWorkerConnectionFailed)
        << "ended otherwise: " << snapshot.issues[0].message;
    EXPECT_EQ (snapshot.issues[0].message, "Scan worker connection was lost; the candidate was blacklisted.");
    EXPECT_EQ (snapshot.status.blacklistedPluginCount, 1);
    EXPECT_EQ (readDeadMansPedal (folder.pedal), juce::StringArray (allocating.getFullPathName()));
    // No scan worker child remains afterwards, whether running or ended and not yet reaped.
    EXPECT_EQ (childProcessList(), std::vector<int> {});
}

/** Puts the worker lookup probe where a plug-in binary sits in `bundle`, loads it there and
    asks it where its bundle's scan worker is. */
juce::File scanWorkerFoundFromInside (const juce::File& bundle)
{
    // Uses the same Contents/x86_64-linux/<name>.so layout that ScanFolder::corrupt uses for a
    // bundle's binary.
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so");
    EXPECT_TRUE (binary.getParentDirectory().createDirectory());
    EXPECT_TRUE (juce::File (ZQ_WORKER_LOOKUP_PROBE).copyFileTo (binary));
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror().
    // RTLD_LOCAL keeps the probe's symbols out of the test process's global namespace.
    auto* module = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        ADD_FAILURE() << ::dlerror();
        // The empty File then fails the caller's comparison with the expected worker path.
        return {};
    }
    juce::File found;
    // The returned string is copied into a juce::File before dlclose, so nothing refers to the
    // unloaded module's memory afterwards.
    if (auto* ask = reinterpret_cast<const char* (*) ()> (::dlsym (module, "zqScanWorkerInThisBundle")))
        found = juce::File (juce::CharPointer_UTF8 (ask()));
    else
        ADD_FAILURE() << "the probe does not export its question";
    ::dlclose (module);
    return found;
}

// Each case checks what the probe finds and then what a scan with that path does.
TEST_F (PluginScannerWorkerTest, ThePluginFindsTheWorkerInItsOwnBundlesHelpersOrFailsTheLaunchWithoutIt)
{
    struct Case
    {
        const char* name;
        bool workerInstalled;
        HostedPluginScanStatus status;
        HostedPluginErrorCode code;
        int published;
    };
    const Case cases[] = {
        { "worker installed", true, HostedPluginScanStatus::complete, HostedPluginErrorCode::none, 1 },
        { "worker missing", false, HostedPluginScanStatus::failed, HostedPluginErrorCode::scanWorkerLaunchFailed, 0 },
    };
    folder.link ("ZQ Gain Fixture");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has its own bundle folder, named after the case, so the helper installed in
        // the first case is absent from the second.
        const auto bundle = folder.root.getChildFile (juce::String (c.name) + "/Zyk Quorvelin.vst3");
        const auto expectedWorker = bundle.getChildFile ("Contents/Helpers").getChildFile (scanWorkerExecutableName);
        if (c.workerInstalled)
        {
            ASSERT_TRUE (expectedWorker.getParentDirectory().createDirectory());
            // The helper is a symbolic link to the built worker rather than a copy.
            ASSERT_TRUE (scanWorkerExecutable().createSymbolicLink (expectedWorker, true));
        }

        const auto found = scanWorkerFoundFromInside (bundle);
        // In the missing case the lookup still returns the expected Helpers path; only the launch
        // then fails.
        EXPECT_EQ (found, expectedWorker);

        // Deleting the cache means each case starts without the inventory that the case before it
        // cached.
        folder.cache.deleteFile();
        const auto snapshot = scanToCompletion (*folder.scanner (shortWatchdog(), found));
        EXPECT_EQ (snapshot.status.scanStatus, c.status);
        EXPECT_EQ (snapshot.status.errorCode, c.code);
        EXPECT_EQ (snapshot.status.publishedPluginCount, c.published);
        EXPECT_EQ (snapshot.status.blacklistedPluginCount, 0);
        EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
    }
    // Called directly in the test process, which holds the lookup itself, the function still
    // yields a non-empty path.
    EXPECT_NE (scanWorkerExecutableInThisBundle(), juce::File()) << "a program that holds the lookup itself has a path";
}

} // namespace
} // namespace audio_quorvelin::test
