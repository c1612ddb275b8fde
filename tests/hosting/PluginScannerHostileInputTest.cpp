// Outside input the scanner reads: its worker's messages and its cache file.
#include "ScanTestSupport.h"
#include "hosting/DeadMansPedal.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
// The hostile worker's location comes from the build-time macro ZQ_HOSTILE_SCAN_WORKER, read as
// UTF-8.
juce::File hostileWorker() { return juce::File (juce::CharPointer_UTF8 (ZQ_HOSTILE_SCAN_WORKER)); }

/** A process that is not this one's child: a sleep whose parent shell has already ended. */
int startForeignProcess()
{
    juce::ChildProcess shell;
    // The shell puts the sleep in the background and prints its pid. A failed start returns 0,
    // which the test's check of a pid above 1 rejects.
    if (! shell.start (juce::StringArray { "/bin/sh", "-c", "sleep 60 > /dev/null 2>&1 & echo $!" }))
        return 0;
    // getIntValue yields 0 for unreadable output, so a garbled reply also fails the pid check
    // rather than naming a real process.
    const auto pid = shell.readAllProcessOutput().trim().getIntValue();
    // The shell is waited for so that it has ended and the sleep is no longer a child of this
    // process.
    shell.waitForProcessToFinish (5000);
    return pid;
}

/** Scans one fixture with the hostile worker told to lie as `lie`. */
PluginScanSnapshot scanWithLie (ScanFolder& folder, const juce::String& lie)
{
    ::setenv ("ZQ_HOSTILE_WORKER", lie.toRawUTF8(), 1);
    // The environment variable is set before the scanner starts, so every worker it launches
    // inherits the lie. The 10 second watchdog bounds a worker that stops answering.
    auto scanner = folder.scanner (std::chrono::milliseconds (10000), hostileWorker());
    const auto snapshot = scanToCompletion (*scanner);
    ::unsetenv ("ZQ_HOSTILE_WORKER");
    // The variable has already been removed by now, so the next scan in the same test process
    // starts with an honest worker.
    return snapshot;
}

TEST (PluginScannerHostileInput, AWorkersClaimedProcessIdNeverSignalsAProcessThatIsNotItsOwnChild)
{
    const auto foreign = startForeignProcess();
    ASSERT_GT (foreign, 1);
    // The claimed pids cover values with special meaning to kill, where 0 means this process group
    // and -1 every permitted process. They also include pid 1, this process, its parent, the
    // foreign sleep, text that is not a number, a number with trailing junk and a value too big
    // for any integer type.
    const juce::String lies[] = { "4294967295", "-1", "1", "0", juce::String (::getpid()), juce::String (::getppid()),
        juce::String (foreign), "garbage", "12x", "99999999999999999999" };
    for (const auto& lie : lies)
    {
        SCOPED_TRACE (lie.toStdString());
        ScanFolder folder;
        folder.link ("ZQ Gain Fixture");
        const auto snapshot = scanWithLie (folder, "pid=" + lie);
        // The worker answered "no plug-ins", and ending it harmed nobody.
        EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
        ASSERT_EQ (snapshot.issues.size(), 1u);
        EXPECT_EQ (snapshot.issues[0].message, "Candidate returned no valid plug-in descriptions.");
        // Signal 0 only checks that the process exists. A result of 0 shows the foreign sleep and
        // the test's parent were not ended.
        EXPECT_EQ (::kill (foreign, 0), 0) << "the foreign process still runs";
        EXPECT_EQ (::kill (::getppid(), 0), 0);
        EXPECT_EQ (childProcessList(), std::vector<int> {}) << "the lying worker itself was ended and reaped";
    }
    ::kill (foreign, SIGKILL);
}

TEST (PluginScannerHostileInput, RepliesThatAreNotWellFormedFailTheCandidateWithoutBlacklistingIt)
{
    // Each lie makes the worker answer with a reply that cannot be used: not XML, nested too
    // deeply, too large, an error, or from a stranger.
    for (const auto* lie : { "reply=notxml", "reply=deep", "reply=huge", "reply=error", "reply=stranger" })
    {
        SCOPED_TRACE (lie);
        ScanFolder folder;
        const auto gain = folder.link ("ZQ Gain Fixture");
        const auto snapshot = scanWithLie (folder, lie);
        EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
        ASSERT_EQ (snapshot.issues.size(), 1u);
        EXPECT_EQ (snapshot.issues[0].code, HostedPluginErrorCode::scanCandidateFailed);
        EXPECT_EQ (snapshot.issues[0].message, "Candidate returned no valid plug-in descriptions.");
        EXPECT_EQ (snapshot.issues[0].fileOrIdentifier, gain.getFullPathName());
        // A bad reply counts against the worker's answer, not the plug-in, so nothing is
        // blacklisted.
        EXPECT_EQ (snapshot.status.blacklistedPluginCount, 0);
        // The pedal line for the candidate was removed once the reply came, so no crash record
        // stays behind.
        EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
    }
}

// JUCE's connection would allocate what the header claims and wait for the bytes until the
// watchdog ended the worker; bounded, the claim ends the connection before any allocation.
TEST (PluginScannerHostileInput, AMessageClaimingMoreThanAnyMessageNeedsEndsTheConnection)
{
    // The first two claims are the largest signed and unsigned 32-bit values. Each claim is a
    // message size the worker states in its header.
    for (const auto* claim : { "claim=2147483647", "claim=4294967295", "claim=67108865" })
    {
        SCOPED_TRACE (claim);
        ScanFolder folder;
        const auto gain = folder.link ("ZQ Gain Fixture");
        const auto snapshot = scanWithLie (folder, claim);
        EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
        ASSERT_EQ (snapshot.issues.size(), 1u);
        // These claims fail the connection itself, a different issue code from the bad replies
        // above, which fail the candidate.
        EXPECT_EQ (snapshot.issues[0].code, HostedPluginErrorCode::scanWorkerConnectionFailed)
            << snapshot.issues[0].message;
        EXPECT_EQ (snapshot.issues[0].fileOrIdentifier, gain.getFullPathName());
        EXPECT_EQ (childProcessList(), std::vector<int> {}) << "the worker was ended and reaped";
    }
}

// A worker that ends after its request was sent but before it had it (it quit just then, its
// host's pings having stopped) was never given the candidate: it is started again, once, and the
// candidate blamed for nothing. One that cannot be kept running stops the scan as a failed
// launch does, again blaming nothing.
TEST (PluginScannerHostileInput, AWorkerGoneBeforeItHadTheRequestIsStartedAgainOnceAndBlamesNothing)
{
    // Two cases: a worker that leaves once, recorded by a mark file, and a worker that leaves
    // every time it is started.
    const struct
    {
        const char* name;
        bool goneEveryTime;
        HostedPluginScanStatus status;
        const char* issue;
    } cases[] = {
        { "the first worker gone", false, HostedPluginScanStatus::complete,
            "Candidate returned no valid plug-in descriptions." },
        { "every worker gone", true, HostedPluginScanStatus::failed,
            "The same-executable scan worker could not be launched." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanFolder folder;
        const auto gain = folder.link ("ZQ Gain Fixture");
        const auto mark = folder.root.getChildFile ("the first worker ended");
        // Only the first case passes the mark's path, so only a worker told that path can leave
        // the mark behind.
        const auto snapshot = scanWithLie (folder, "gone=" + (c.goneEveryTime ? "always" : mark.getFullPathName()));

        EXPECT_EQ (snapshot.status.scanStatus, c.status);
        ASSERT_FALSE (snapshot.issues.empty());
        EXPECT_EQ (snapshot.issues[0].message, c.issue);
        EXPECT_EQ (snapshot.issues[0].fileOrIdentifier, gain.getFullPathName());
        EXPECT_EQ (snapshot.status.blacklistedPluginCount, 0);
        EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
        // The mark exists only in the one-time case. This proves the worker really left before
        // taking the request, rather than the scan succeeding without that happening.
        EXPECT_EQ (mark.exists(), ! c.goneEveryTime) << "a worker ended before it had the request";
        EXPECT_EQ (childProcessList(), std::vector<int> {});
    }
}

/** A valid cache of one published plug-in, as a completed scan writes it. */
std::string validCache (ScanFolder& folder)
{
    // A real scan of the gain fixture writes the cache, so the valid bytes match the current
    // format exactly.
    folder.link ("ZQ Gain Fixture");
    auto scanner = folder.scanner();
    EXPECT_EQ (scanToCompletion (*scanner).status.publishedPluginCount, 1);
    juce::MemoryBlock bytes;
    folder.cache.loadFileAsData (bytes);
    return bytes.toString().toStdString();
}

TEST (PluginScannerHostileInput, AMalformedCacheIsKeptUnappliedWithTheDecodeFailure)
{
    ScanFolder reference;
    const auto good = validCache (reference);
    // Pads the valid cache with trailing spaces up to an exact size; the size must not be below
    // the cache's own size. For example, 16u << 20 gives 16777216 bytes and applies, while
    // 16777217 is refused, so the limit includes 16 MiB itself.
    const auto paddedTo = [&] (std::size_t size) { return good + std::string (size - good.size(), ' '); };
    struct Case
    {
        const char* what;
        std::string bytes;
        bool applies;
    };
    const Case cases[] = {
        { "the cache as written", good, true },
        { "exactly 16 MiB", paddedTo (16u << 20), true },
        { "one byte more", paddedTo ((16u << 20) + 1), false },
        { "truncated", good.substr (0, good.size() / 2), false },
        { "garbage", "\x01\x02garbage\xff", false },
        { "not UTF-8", "<ZYK_QUORVELIN_PLUGIN_CACHE schemaVersion=\"2\">\xc3</ZYK_QUORVELIN_PLUGIN_CACHE>", false },
        { "deeply nested", "<ZYK_QUORVELIN_PLUGIN_CACHE schemaVersion=\"2\">" + std::string (100000, '<') + "a>",
            false },
        { "schema 1", juce::String (good).replace ("schemaVersion=\"2\"", "schemaVersion=\"1\"").toStdString(), false },
        { "no fingerprints", juce::String (good).replace ("CANDIDATE_FINGERPRINTS", "SOMETHING_ELSE").toStdString(),
            false },
        { "a blacklisted entry without id",
            juce::String (good).replace ("<KNOWNPLUGINS>", "<KNOWNPLUGINS><BLACKLISTED/>").toStdString(), false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScanFolder folder;
        // The cache's folder may not exist in a fresh scratch folder, and the file cannot be
        // written without it.
        folder.cache.getParentDirectory().createDirectory();
        // (replaceWithData deletes the file instead of writing nothing.)
        ASSERT_TRUE (c.bytes.empty() ? folder.cache.create().wasOk()
                                     : folder.cache.replaceWithData (c.bytes.data(), c.bytes.size()));
        // A pedal entry written before the scanner starts shows that the pedal is still read even
        // when the cache is refused, giving the expected count of 1.
        writeDeadMansPedal (folder.pedal, juce::StringArray ("/crashed/earlier.vst3"));
        const auto scanner = folder.scanner();
        const auto snapshot = scanner->getSnapshot();
        // A cache that applies is restored with its one plug-in. The remaining checks are about
        // refusal only.
        if (c.applies)
        {
            EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::restored);
            EXPECT_EQ (snapshot.status.publishedPluginCount, 1);
            continue;
        }
        EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::notScanned);
        EXPECT_EQ (snapshot.status.errorCode, HostedPluginErrorCode::pluginCacheDecodeFailed);
        EXPECT_EQ (
            snapshot.status.message, "The saved plug-in cache is malformed and was retained without being applied.");
        // A schema version of 0 shows that nothing from the refused cache was taken up, not even
        // its version.
        EXPECT_EQ (snapshot.cacheSchemaVersion, 0);
        EXPECT_EQ (snapshot.status.blacklistedPluginCount, 1) << "the pedal still blacklists";
        EXPECT_TRUE (scanner->getInventory().empty());
        juce::MemoryBlock after;
        folder.cache.loadFileAsData (after);
        // An empty file is read back as an empty string, so the std::string is never built from
        // the data pointer of an empty block.
        const auto kept = after.getSize() == 0
            ? std::string()
            : std::string (static_cast<const char*> (after.getData()), after.getSize());
        EXPECT_EQ (kept, c.bytes) << "the file is kept as it was";
    }
}

} // namespace
} // namespace audio_quorvelin::test
