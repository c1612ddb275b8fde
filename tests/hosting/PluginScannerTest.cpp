// The scanner's bookkeeping over a scripted driver: run outcomes and their texts, the
// publication filter, stale completions, lookups of saved plug-ins.
#include "hosting/PluginScanner.h"
#include "hosting/DeadMansPedal.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

namespace audio_quorvelin::test
{
namespace
{
// Builds a VST3 description whose name and descriptiveName match and whose uniqueId and
// deprecatedUid both come from the path's hash code. Different paths therefore normally give
// different ids, and one path always gives the same description.
juce::PluginDescription describedVst3 (
    const juce::String& path, const juce::String& name = "Tone", const juce::String& maker = "Maker")
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = path;
    d.version = "1.0.0";
    d.uniqueId = d.deprecatedUid = path.hashCode();
    return d;
}

// The fingerprint has a fixed size of 10 and a modified time of 20, and binaryMetadata repeats
// both numbers. A candidate counts as changed only when both are altered together, as changedB
// does with 21.
PluginScanCandidate vst3Candidate (const juce::String& path)
{
    PluginCandidateFingerprint f;
    f.version = 1;
    f.formatName = "VST3";
    f.identity = f.path = path;
    f.size = 10;
    f.modified = 20;
    f.binaryMetadata = "Contents/x86_64-linux/a.so:10:20";
    f.architecture = "x86_64";
    return { "VST3", path, f };
}

/** A driver that does what the test says. */
struct ScriptedDriver final : PluginScanDriver
{
    // By default a run finds no candidates and its scan completes without adding anything. Tests
    // replace these two functions to script each outcome.
    std::function<Enumeration()> enumerate = [] { return Enumeration {}; };
    std::function<PluginScanDriverStatus (juce::KnownPluginList&, const Callbacks&)> scanWith =
        [] (juce::KnownPluginList&, const Callbacks&) { return PluginScanDriverStatus::completed; };
    // Holds fileOrIdentifier values: those in gone are reported as no longer existing, and those
    // in asynchronous as needing asynchronous instantiation.
    std::set<juce::String> gone, asynchronous;
    juce::StringArray scheduled; // the candidates handed to the last scan

    // Ignores the mode and the cancel check and returns exactly what the test scripted.
    Enumeration enumerateCandidates (PluginScanMode, const std::function<bool()>&) override { return enumerate(); }
    PluginScanDriverStatus scan (juce::KnownPluginList& list, const juce::File&,
        const std::vector<PluginScanCandidate>& candidates, const Callbacks& callbacks) override
    {
        // Cleared on every call, so after a run it lists only the candidates the scanner chose to
        // hand over, not the ones it reused or kept off.
        scheduled.clear();
        for (const auto& candidate : candidates)
            scheduled.add (candidate.fileOrIdentifier);
        // Any issue raised, status returned or exception thrown by scanWith reaches the scanner
        // unchanged.
        return scanWith (list, callbacks);
    }
    // Has nothing to stop, because a scripted scan returns as soon as scanWith does.
    void cancel() override {}
    bool doesPluginStillExist (const juce::PluginDescription& d) const override
    {
        return gone.count (d.fileOrIdentifier) == 0;
    }
    bool requiresAsynchronousInstantiation (const juce::PluginDescription& d) const override
    {
        return asynchronous.count (d.fileOrIdentifier) != 0;
    }
    // Gives the driver's own address as its identity.
    const void* formatManagerIdentity() const override { return this; }
};

// Pairs the scanner with a non-owning pointer to its scripted driver, so tests can keep
// rescripting the driver after handing it over.
struct Scanned
{
    std::unique_ptr<PluginScanner> scanner;
    // Taken before the driver is moved into the scanner. It is used only while the scanner in the
    // same pair is alive.
    ScriptedDriver* driver;
};

// Settings are copied, and the cache and pedal paths are always forced into the given folder.
// Other fields the caller set, such as excludedBundlePath, pass through unchanged.
Scanned makeScanner (const juce::File& folder, PluginScanner::Settings settings = {})
{
    settings.cacheFile = folder.getChildFile ("cache.xml");
    settings.deadMansPedalFile = folder.getChildFile ("pedal.txt");
    auto driver = std::make_unique<ScriptedDriver>();
    auto* raw = driver.get();
    // The raw pointer is read before std::move, because the unique_ptr is empty afterwards.
    return { std::make_unique<PluginScanner> (settings, std::move (driver)), raw };
}

// Pumps the message loop until no scan thread runs and the status has left scanning. Both checks
// are needed because the thread ends before its completion is applied on the message thread. On a
// timeout the EXPECT fails, but the snapshot is still returned.
PluginScanSnapshot runToCompletion (PluginScanner& scanner, PluginScanMode mode = PluginScanMode::allFormatsFull)
{
    scanner.startScan (mode);
    EXPECT_TRUE (pumpMessagesUntil ([&] {
        return ! scanner.isScanRunning() && scanner.getSnapshot().status.scanStatus != HostedPluginScanStatus::scanning;
    }));
    return scanner.getSnapshot();
}

TEST (PluginScanner, EveryRunOutcomeHasItsStatusCodeAndText)
{
    using S = PluginScanDriverStatus;
    using Code = HostedPluginErrorCode;
    struct Case
    {
        const char* what;
        std::function<PluginScanDriver::Enumeration()> enumerate;
        std::function<S (juce::KnownPluginList&, const PluginScanDriver::Callbacks&)> scan;
        HostedPluginScanStatus status;
        Code code;
        const char* message;
        std::vector<const char*> issues;
    };
    // One VST3 candidate with a completed enumeration, so the case's scan function is actually
    // reached.
    const auto oneCandidate = [] {
        return PluginScanDriver::Enumeration { S::completed, { vst3Candidate ("/a.vst3") } };
    };
    // Makes a scan that first reports one issue through the callbacks and then returns the given
    // status. The run's own error code then follows the raised issue, as the launch-failure case
    // shows.
    const auto raising = [] (Code code, const char* text, S status) {
        return [=] (juce::KnownPluginList&, const PluginScanDriver::Callbacks& c) {
            c.issue ({ code, "VST3", "/a.vst3", text, 0 });
            return status;
        };
    };
    const Case cases[] = {
        { "enumeration cancelled",
            [] {
                // No scan function is given, so the default scanWith stays in place. It should
                // never run, because enumeration already ended the run.
                return PluginScanDriver::Enumeration { S::cancelled, {} };
            },
            {}, HostedPluginScanStatus::notScanned, Code::scanCancelled,
            "Plug-in scanning was cancelled during candidate enumeration; the prior cache and inventory were retained.",
            { "Plug-in scanning was cancelled during candidate enumeration; the prior cache and inventory were retained." } },
        { "enumeration failed",
            [] {
                return PluginScanDriver::Enumeration { S::failed, {} };
            },
            {}, HostedPluginScanStatus::failed, Code::scanInfrastructureFailed,
            "Candidate enumeration failed; the prior cache and inventory were retained.",
            { "Candidate enumeration failed; the prior cache and inventory were retained." } },
        { "enumeration threw", []() -> PluginScanDriver::Enumeration { throw std::runtime_error ("no"); }, {},
            HostedPluginScanStatus::failed, Code::scanInfrastructureFailed,
            "Candidate enumeration failed; the prior cache and inventory were retained.",
            { "Candidate enumeration failed; the prior cache and inventory were retained." } },
        { "scan cancelled", oneCandidate, [] (auto&, auto&) { return S::cancelled; },
            HostedPluginScanStatus::notScanned, Code::scanCancelled,
            "Plug-in scanning was cancelled; the prior cache and inventory were retained.",
            { "Plug-in scanning was cancelled; the prior cache and inventory were retained." } },
        { "scan failed", oneCandidate, [] (auto&, auto&) { return S::failed; }, HostedPluginScanStatus::failed,
            Code::scanInfrastructureFailed,
            "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained.",
            { "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained." } },
        { "scan threw", oneCandidate, [] (auto&, auto&) -> S { throw std::runtime_error ("no"); },
            HostedPluginScanStatus::failed, Code::scanInfrastructureFailed,
            "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained.",
            { "The scan driver raised an unexpected exception.",
                "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained." } },
        { "worker launch failed", oneCandidate,
            raising (Code::scanWorkerLaunchFailed, "The same-executable scan worker could not be launched.", S::failed),
            HostedPluginScanStatus::failed, Code::scanWorkerLaunchFailed,
            "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained.",
            { "The same-executable scan worker could not be launched.",
                "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained." } },
        { "completed with an issue", oneCandidate,
            raising (Code::scanCandidateFailed, "Candidate returned no valid plug-in descriptions.", S::completed),
            HostedPluginScanStatus::complete, Code::scanCandidateFailed,
            "Candidate returned no valid plug-in descriptions.",
            { "Candidate returned no valid plug-in descriptions." } },
    };
    // Each case uses a fresh folder and scanner, so a cache written by one case cannot affect
    // another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder folder;
        auto [scanner, driver] = makeScanner (folder.getFile());
        driver->enumerate = c.enumerate;
        // Empty only for the enumeration cases; there the scripted default is kept.
        if (c.scan)
            driver->scanWith = c.scan;
        const auto snapshot = runToCompletion (*scanner);
        EXPECT_EQ (toString (snapshot.status.scanStatus), toString (c.status));
        EXPECT_EQ (snapshot.status.errorCode, c.code);
        EXPECT_EQ (snapshot.status.message, c.message);
        std::vector<std::string> issues;
        for (const auto& issue : snapshot.issues)
            issues.push_back (issue.message.toStdString());
        // Order matters. When the driver throws, its own issue comes first and the run's summary
        // is appended after it.
        EXPECT_EQ (issues, std::vector<std::string> (c.issues.begin(), c.issues.end()));
        EXPECT_EQ (snapshot.status.scanIssueCount, static_cast<int> (c.issues.size()));
        // Only the complete status should leave cache.xml behind. Every failed or cancelled run
        // keeps the prior cache, here none.
        EXPECT_EQ (folder.getFile().getChildFile ("cache.xml").exists(), c.status == HostedPluginScanStatus::complete)
            << "only a completed scan writes the cache";
    }
}

// The scripted scan adds twelve descriptions; only four survive the filter. The LV2 entry, the
// synthetic identifier, the blacklisted, asynchronous and gone bundles, the Bundled and Self
// entries, and the one inside the excluded bundle are all dropped.
TEST (PluginScanner, PublishesOnlyWhatTheFilterAcceptsSortedByMakerThenName)
{
    TemporaryFolder folder;
    PluginScanner::Settings settings;
    // Anything inside this bundle is excluded. "/bundles/Own.vst3x" only shares its text as a
    // prefix, so it is still published.
    settings.excludedBundlePath = "/bundles/Own.vst3";
    auto [scanner, driver] = makeScanner (folder.getFile(), settings);
    driver->asynchronous = { "/bundles/Async.vst3" };
    driver->gone = { "/bundles/Gone.vst3" };
    auto lv2 = describedVst3 ("/bundles/Other.lv2", "LV2 one");
    lv2.pluginFormatName = "LV2";
    const std::vector<juce::PluginDescription> described {
        describedVst3 ("/bundles/B.vst3", "beta", "maker"),
        describedVst3 ("/bundles/A.vst3", "Alpha", "Maker"),
        describedVst3 ("/bundles/Z.vst3", "Zed", "Another"),
        lv2,
        describedVst3 ("zyk-quorvelin://feasibility/synthetic-eight-v1", "Synthetic"),
        describedVst3 ("/bundles/Blacklisted.vst3", "Blacklisted"),
        describedVst3 ("/bundles/Async.vst3", "Async"),
        describedVst3 ("/bundles/Gone.vst3", "Gone"),
        describedVst3 ("/bundles/com.drennwiltome.zykquorvelin.helper.vst3", "Bundled"),
        describedVst3 ("/bundles/Self.vst3", "zyk quorvelin", "DRENNWILTOME"),
        describedVst3 ("/bundles/Own.vst3/Contents/inner.vst3", "Inside own bundle"),
        describedVst3 ("/bundles/Own.vst3x", "Beside own bundle"),
    };
    driver->enumerate = [] { return PluginScanDriver::Enumeration { {}, { vst3Candidate ("/bundles/A.vst3") } }; };
    // Adds every description whatever candidate was handed over, so publication depends on the
    // filter alone.
    driver->scanWith = [&] (juce::KnownPluginList& list, const PluginScanDriver::Callbacks&) {
        for (const auto& d : described)
            list.addType (d);
        list.addToBlacklist ("/bundles/Blacklisted.vst3");
        return PluginScanDriverStatus::completed;
    };
    runToCompletion (*scanner);
    juce::StringArray published;
    for (const auto& entry : scanner->getInventory())
        published.add (entry.manufacturer + "/" + entry.name);
    // Makers equal but for case: the exact comparison puts "Maker" before "maker".
    EXPECT_EQ (
        published, juce::StringArray ({ "Another/Zed", "Maker/Alpha", "Maker/Beside own bundle", "maker/beta" }));
}

// The completion of a run that a reset overtakes must be dropped and reported, not applied.
TEST (PluginScanner, ACompletionOvertakenByAResetIsRejectedAsStale)
{
    TemporaryFolder folder;
    auto [scanner, driver] = makeScanner (folder.getFile());
    scanner->startScan (PluginScanMode::allFormatsFull);
    // Deliberately waits without pumping messages, so the finished run's completion is still
    // queued when the reset happens.
    while (scanner->isScanRunning())
        juce::Thread::sleep (1); // the completion waits for the message loop
    ASSERT_TRUE (scanner->resetDiscoveryState());
    const auto generation = scanner->getSnapshot().status.generation;
    // Pumping now delivers the old completion, which is recorded as an issue instead of changing
    // the inventory.
    pumpMessagesUntil ([&] { return ! scanner->getSnapshot().issues.empty(); });
    const auto snapshot = scanner->getSnapshot();
    ASSERT_EQ (snapshot.issues.size(), 1u);
    EXPECT_EQ (snapshot.issues[0].code, HostedPluginErrorCode::staleCompletion);
    EXPECT_EQ (snapshot.issues[0].message, "A stale scan completion was rejected.");
    EXPECT_EQ (snapshot.issues[0].generation, generation - 1);
    // Because the completion was rejected, the status stays where the reset left it.
    EXPECT_EQ (toString (snapshot.status.scanStatus), "Not scanned");
}

TEST (PluginScanner, ASavedPluginThatIsGoneIsNotFoundAndMarkedUnavailable)
{
    TemporaryFolder folder;
    auto [scanner, driver] = makeScanner (folder.getFile());
    const auto tone = describedVst3 ("/bundles/Tone.vst3");
    driver->enumerate = [] { return PluginScanDriver::Enumeration { {}, { vst3Candidate ("/bundles/Tone.vst3") } }; };
    driver->scanWith = [&] (juce::KnownPluginList& list, const PluginScanDriver::Callbacks&) {
        list.addType (tone);
        return PluginScanDriverStatus::completed;
    };
    runToCompletion (*scanner);
    const auto identity = makeHostedPluginIdentity (tone);
    ASSERT_TRUE (scanner->findPublishedDescription (identity).has_value());
    EXPECT_TRUE (scanner->getInventory().at (0).available);

    // Marked gone only after publication, so each later lookup must ask the driver again.
    driver->gone = { "/bundles/Tone.vst3" };
    // Two rounds show that a failed lookup does not change the answer of the next one.
    for (int call = 0; call < 2; ++call)
    {
        EXPECT_FALSE (scanner->findPublishedDescription (identity).has_value());
        EXPECT_FALSE (scanner->getInventory().at (0).available);
    }
    auto other = identity;
    // Same identity with only the path changed: it must not match the published Tone entry.
    other.fileOrIdentifier = "/bundles/Other.vst3";
    EXPECT_FALSE (scanner->findPublishedDescription (other).has_value());
}

TEST (PluginScanner, ResetIsRefusedWhileTheCacheCannotBeDeleted)
{
    TemporaryFolder folder;
    auto [scanner, driver] = makeScanner (folder.getFile());
    const auto cache = folder.getFile().getChildFile ("cache.xml");
    // A non-empty folder cannot be removed like a file, so deleting the cache fails.
    ASSERT_TRUE (cache.createDirectory()); // a non-empty folder where the cache should be
    ASSERT_TRUE (cache.getChildFile ("inside").create().wasOk());
    // The reset is refused instead of leaving a half-reset state, and the folder stays in place.
    EXPECT_FALSE (scanner->resetDiscoveryState());
    EXPECT_TRUE (cache.exists());
}

// An Audio Unit candidate is identified by its identifier, not by a path. Its size and metadata
// are fixed, so the same identifier always gives an unchanged fingerprint.
PluginScanCandidate audioUnitCandidate (const juce::String& identifier)
{
    PluginCandidateFingerprint f;
    f.version = 1;
    f.formatName = "AudioUnit";
    f.identity = identifier;
    f.size = 1;
    f.bundleMetadata = "0:0";
    f.binaryMetadata = "1635083896:1416588901:1516398200";
    f.architecture = "x86_64";
    return { "AudioUnit", identifier, f };
}

// Sorted case-sensitively, so the comparisons do not depend on the inventory's own order.
juce::StringArray publishedFiles (const PluginScanner& scanner)
{
    juce::StringArray files;
    for (const auto& entry : scanner.getInventory())
        files.add (entry.fileOrIdentifier);
    files.sort (false);
    return files;
}

// What a scan makes of the candidates it finds, against what the scan before it left: a first
// full scan publishes A and blacklists the VST3 B and the Audio Unit U; the second scan then
// finds the candidates of each case and scans whatever it is handed successfully.
TEST (PluginScanner, CandidatesAreReusedRescannedKeptOrRemovedByWhatTheLastScanLeft)
{
    // The first run publishes A and blacklists both B and U; each case then varies what the second
    // run finds. For example, in the first case a full rescan schedules A and U, B stays
    // blacklisted, so the count is 1 and nothing is reused.
    const juce::String a = "/bundles/A.vst3", b = "/bundles/B.vst3", u = "AudioUnit:Effects/aufx,Tone,Zqfx";
    // Both the modified time and binaryMetadata move to 21, so B's fingerprint no longer matches
    // what the first run left.
    auto changedB = vst3Candidate (b);
    changedB.fingerprint.modified = 21;
    changedB.fingerprint.binaryMetadata = "Contents/x86_64-linux/a.so:10:21";
    using Mode = PluginScanMode;
    struct Case
    {
        const char* what;
        Mode mode;
        std::vector<PluginScanCandidate> found;
        bool bInThePedal;
        juce::StringArray scheduled, published;
        int blacklisted, reused, removed;
    };
    const Case cases[] = {
        { "full rescan of an unchanged machine", Mode::allFormatsFull,
            { vst3Candidate (a), vst3Candidate (b), audioUnitCandidate (u) }, false, { a, u }, { a, u }, 1, 0, 0 },
        { "unchanged: reused, and the Audio Unit taken off the blacklist", Mode::allFormats,
            { vst3Candidate (a), vst3Candidate (b), audioUnitCandidate (u) }, false, { u }, { a, u }, 1, 1, 0 },
        { "the blacklisted VST3 changed since: rescanned", Mode::allFormats,
            { vst3Candidate (a), changedB, audioUnitCandidate (u) }, false, { b, u }, { a, b, u }, 0, 1, 0 },
        { "changed, but it crashed the worker before: kept off", Mode::allFormats,
            { vst3Candidate (a), changedB, audioUnitCandidate (u) }, true, { u }, { a, u }, 1, 1, 0 },
        { "Audio Units only: the VST3 state is carried over", Mode::audioUnitOnly, { audioUnitCandidate (u) }, false,
            { u }, { a, u }, 1, 0, 0 },
        { "A and B deleted: removed, B's blacklisting outlives it", Mode::allFormats, { audioUnitCandidate (u) }, false,
            { u }, { u }, 1, 0, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder folder;
        auto [scanner, driver] = makeScanner (folder.getFile());
        // The first run always finds all three candidates, whatever the case lists in found.
        driver->enumerate = [&] {
            return PluginScanDriver::Enumeration { {},
                { vst3Candidate (a), vst3Candidate (b), audioUnitCandidate (u) } };
        };
        driver->scanWith = [&] (juce::KnownPluginList& list, const PluginScanDriver::Callbacks&) {
            list.addType (describedVst3 (a));
            list.addToBlacklist (b);
            list.addToBlacklist (u);
            return PluginScanDriverStatus::completed;
        };
        runToCompletion (*scanner);
        ASSERT_EQ (publishedFiles (*scanner), juce::StringArray (a));
        // B and U together make two.
        ASSERT_EQ (scanner->getSnapshot().status.blacklistedPluginCount, 2);

        // Written between the runs, as if B had crashed the worker during the first run.
        if (c.bInThePedal)
            writeDeadMansPedal (folder.getFile().getChildFile ("pedal.txt"), juce::StringArray (b));
        driver->enumerate = [&] { return PluginScanDriver::Enumeration { {}, c.found }; };
        // Publishes every scheduled candidate, marking U as an Audio Unit so its format matches
        // its candidate.
        driver->scanWith = [&] (juce::KnownPluginList& list, const PluginScanDriver::Callbacks&) {
            for (const auto& file : driver->scheduled)
            {
                auto d = describedVst3 (file);
                if (file == u)
                    d.pluginFormatName = "AudioUnit";
                list.addType (d);
            }
            return PluginScanDriverStatus::completed;
        };
        // A run that never calls scan would otherwise leave the first run's list here.
        driver->scheduled.clear();
        const auto snapshot = runToCompletion (*scanner, c.mode);
        auto scheduled = driver->scheduled;
        scheduled.sort (false);
        EXPECT_EQ (scheduled, c.scheduled);
        EXPECT_EQ (snapshot.scheduledCandidates, c.scheduled.size());
        EXPECT_EQ (publishedFiles (*scanner), c.published);
        EXPECT_EQ (snapshot.status.blacklistedPluginCount, c.blacklisted);
        EXPECT_EQ (snapshot.reusedCandidates, c.reused);
        EXPECT_EQ (snapshot.removedCandidates, c.removed);
        // Every completed run here writes schema 2, whatever the case.
        EXPECT_EQ (snapshot.cacheSchemaVersion, 2);
    }
}

// A bare list, as an earlier version saved it, is restored as schema 1: its plug-ins and its
// blacklist are published, but it has no fingerprints, so the next scan reuses nothing.
TEST (PluginScanner, ALegacyListIsRestoredAsSchemaOneAndItsCandidatesAreScannedAgain)
{
    TemporaryFolder folder;
    juce::KnownPluginList legacy;
    legacy.addType (describedVst3 ("/bundles/A.vst3"));
    legacy.addToBlacklist ("/bundles/B.vst3");
    // Written as a plain KnownPluginList, with no candidate fingerprints beside it.
    ASSERT_TRUE (legacy.createXml()->writeTo (folder.getFile().getChildFile ("cache.xml")));

    // Built only after the file exists, so the restore happens while the scanner is constructed.
    auto [scanner, driver] = makeScanner (folder.getFile());
    const auto restored = scanner->getSnapshot();
    EXPECT_EQ (restored.cacheSchemaVersion, 1);
    EXPECT_EQ (toString (restored.status.scanStatus), "Restored");
    EXPECT_EQ (publishedFiles (*scanner), juce::StringArray ("/bundles/A.vst3"));
    EXPECT_EQ (restored.status.blacklistedPluginCount, 1);

    driver->enumerate = [] { return PluginScanDriver::Enumeration { {}, { vst3Candidate ("/bundles/A.vst3") } }; };
    const auto rescanned = runToCompletion (*scanner, PluginScanMode::allFormats);
    // A is scheduled again even though nothing changed, because schema 1 has no fingerprint to
    // compare against.
    EXPECT_EQ (driver->scheduled, juce::StringArray ("/bundles/A.vst3"));
    EXPECT_EQ (rescanned.reusedCandidates, 0);
    EXPECT_EQ (rescanned.cacheSchemaVersion, 2);
}

TEST (PluginScanner, ACacheThatIsNoFileOfOursIsReportedAndNeverReplaced)
{
    // A malformed regular file is the scanner's to replace; a pipe, a device or a folder there is
    // not: reading it would hang or never end, and replacing it would take away what the user
    // put there.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        const char* reason;
    };
    const Case cases[] = {
        { "FIFO", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0644); },
            "It is a named pipe (FIFO), not a regular file" },
        { "link to /dev/zero", [] (const juce::File& f) { juce::File ("/dev/zero").createSymbolicLink (f, true); },
            "It is a character device, not a regular file" },
        { "empty folder", [] (const juce::File& f) { f.createDirectory(); }, "It is a folder, not a regular file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder folder;
        const auto cache = folder.getFile().getChildFile ("cache.xml");
        c.make (cache);
        // Uses lstat so that a symbolic link is reported as the link itself. Replacing the link
        // with a file would change this type. It returns 0 when nothing is there.
        const auto typeOf = [&] {
            struct stat status
            {};
            return ::lstat (cache.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & S_IFMT : 0u;
        };
        // Taken before the scanner exists, and compared again after a full scan.
        const auto typeBefore = typeOf();
        auto [scanner, driver] = makeScanner (folder.getFile());

        auto snapshot = scanner->getSnapshot();
        EXPECT_EQ (snapshot.status.errorCode, HostedPluginErrorCode::pluginCacheDecodeFailed);
        EXPECT_TRUE (snapshot.status.message.contains ("will not be replaced")) << snapshot.status.message;
        EXPECT_TRUE (snapshot.status.message.contains (c.reason)) << snapshot.status.message;
        // Named apart from the message, which a scan's issues replace, for the status to quote.
        EXPECT_EQ (snapshot.unusableCacheFile, cache.getFullPathName());
        EXPECT_TRUE (snapshot.unusableCacheReason.startsWith (c.reason)) << snapshot.unusableCacheReason;

        snapshot = runToCompletion (*scanner);
        // The unusable cache does not stop a scan from completing.
        EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
        EXPECT_TRUE (snapshot.status.message.contains (c.reason)) << "still said after the scan";
        EXPECT_EQ (snapshot.unusableCacheFile, cache.getFullPathName()) << "still named after the scan";
        EXPECT_EQ (typeOf(), typeBefore) << "written over";

        // A reset, which the user asks for, removes it; the next scan then writes the cache.
        ASSERT_TRUE (scanner->resetDiscoveryState());
        // Once the reset has removed the file, nothing unusable remains to name.
        EXPECT_EQ (scanner->getSnapshot().unusableCacheFile, juce::String());
        runToCompletion (*scanner);
        // With the path now free, the completed run writes a regular cache file there.
        EXPECT_TRUE (cache.existsAsFile());
    }
}

} // namespace
} // namespace audio_quorvelin::test
