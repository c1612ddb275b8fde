// Where the scanner lists no gain fixture, the headless host says why, as the scanner knows it:
// blacklisted after a time-out or a crash now, or by an earlier scan, and how to scan it again.

#include "host/GainFixtureScan.h"
#include "hosting/DeadMansPedal.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{

// A path that appears only in the strings compared below: the cases put it into issues and
// blacklists and expect it back inside the sentence.
const juce::String fixture = "/home/u/.vst3/ZQ Gain Fixture.vst3";
// A second plug-in: an issue or blacklist entry for it alone must not be read as the fixture's, so
// with only it timed out the fixture is reported as not found.
const juce::String other = "/home/u/.vst3/ZQ Hanging Fixture.vst3";

// Settings with a cache file and a dead-man's pedal file set. With these, the expected sentence
// names both files as what keeps the blacklist. Default settings hold neither, and then the
// sentence says the blacklist lasts only for this process.
PluginScanner::Settings settingsWithFiles()
{
    PluginScanner::Settings settings;
    settings.cacheFile = juce::File ("/home/u/.local/share/Zyk Quorvelin/hosted-plugin-inventory.xml");
    // getSiblingFile puts the pedal in the cache file's folder, so the reset sentence names two
    // files in one folder.
    settings.deadMansPedalFile = settings.cacheFile.getSiblingFile ("hosted-plugin-scan-dead-mans-pedal.txt");
    return settings;
}

// The tail that every case with files expects: both files are given by full path, cache file
// first, then pedal.
const juce::String resetFiles =
    "It is not scanned again until the plug-in list is reset: remove /home/u/.local/share/Zyk "
    "Quorvelin/hosted-plugin-inventory.xml and /home/u/.local/share/Zyk Quorvelin/hosted-plugin-scan-dead-mans-pedal.txt "
    "(Reset Plug-in List in the plug-in's browser does the same), then run the host again.";

TEST (GainFixtureScan, TheHostSaysWhyTheScannerListsNoGainFixtureAndHowToScanItAgain)
{
    // One scenario: the snapshot's issues, the scanner's blacklist, whether the settings carry the
    // files and whether the scan ended in time. The exact sentence whyNoGainFixture must return
    // goes with them.
    struct Case
    {
        const char* what;
        std::vector<PluginScanIssue> issues;
        juce::StringArray blacklisted;
        bool withFiles;
        bool scanEnded;
        juce::String expected;
    };
    // Every issue is a VST3 one with the same last field; only the code, the path and the message
    // vary between cases.
    const auto issue = [] (HostedPluginErrorCode code, const juce::String& file, const juce::String& message = {}) {
        return PluginScanIssue { code, "VST3", file, message, 1 };
    };
    // The cases cover a time-out and a crash of the fixture's scan now, a blacklist entry with no
    // issue (an earlier scan), and a failed description whose message is passed through. They also
    // cover an issue for the other plug-in only and a scan that did not end. In the earlier-scan
    // case the fixture is second on the blacklist, so it is found anywhere in the list.
    const Case cases[] = {
        { "its scan timed out now", { issue (HostedPluginErrorCode::scanWorkerTimedOut, fixture) }, { fixture }, true,
            true,
            "the scanner blacklisted the ZQ Gain Fixture at " + fixture +
                ": its scan took longer than the scanner's 15 s time-out, as it can on a heavily loaded machine. " +
                resetFiles },
        { "its scan crashed now", { issue (HostedPluginErrorCode::scanWorkerConnectionFailed, fixture) }, { fixture },
            true, true,
            "the scanner blacklisted the ZQ Gain Fixture at " + fixture +
                ": its scan worker ended or stopped answering while it described it (a crash, more memory than the "
                "worker may take, or a worker held up too long to answer). " +
                resetFiles },
        { "an earlier scan blacklisted it", {}, { other, fixture }, true, true,
            "the scanner keeps the ZQ Gain Fixture at " + fixture +
                " on its blacklist: an earlier scan of it crashed or took longer than the scanner's 15 s time-out. " +
                resetFiles },
        { "no files keep the blacklist", { issue (HostedPluginErrorCode::scanWorkerTimedOut, fixture) }, { fixture },
            false, true,
            "the scanner blacklisted the ZQ Gain Fixture at " + fixture +
                ": its scan took longer than the scanner's 15 s time-out, as it can on a heavily loaded machine. It "
                "is not scanned again in this process; run the host again." },
        { "it described nothing", { issue (HostedPluginErrorCode::scanCandidateFailed, fixture, "None here.") }, {},
            true, true, "the scanner could not list the ZQ Gain Fixture at " + fixture + ": None here." },
        { "another plug-in timed out", { issue (HostedPluginErrorCode::scanWorkerTimedOut, other) }, { other }, true,
            true, "the scanner found no ZQ Gain Fixture in the VST3 folders" },
        { "the scan did not end", {}, {}, true, false,
            "the scan of the VST3 folders did not end within 120 s, so the gain fixture is not known" },
    };
    // Each case gets a fresh snapshot holding only its issues, and streams its name into any
    // failure so a mismatch names the scenario.
    for (const auto& c : cases)
    {
        PluginScanSnapshot snapshot;
        snapshot.issues = c.issues;
        // Without files, the reset tail becomes "not scanned again in this process; run the host
        // again".
        const auto settings = c.withFiles ? settingsWithFiles() : PluginScanner::Settings {};
        EXPECT_EQ (host::whyNoGainFixture (snapshot, c.blacklisted, settings, c.scanEnded).toStdString(),
            c.expected.toStdString())
            << c.what;
    }
}

// The whole host, its scanner reading a dead-man's pedal that an earlier scan left with the
// fixture on it (as a time-out leaves it): the scanner does not scan it, and the host says so.
TEST (GainFixtureScan, AFixtureAnEarlierScanBlacklistedIsNamedWithTheFilesThatKeepItThere)
{
    // A fresh folder serves as HOME, so the host finds its VST3 folder and pedal there rather than
    // the user's.
    const TemporaryFolder home;
    // The fixture is linked into HOME's .vst3 folder, and the expected sentence names the link's
    // path, not the build path.
    const auto link = home.getFile().getChildFile (".vst3/ZQ Gain Fixture.vst3");
    link.getParentDirectory().createDirectory();
    ASSERT_TRUE (juce::File (ZQ_FIXTURE_GAIN_VST3).createSymbolicLink (link, true));
    const auto pedal =
        home.getFile().getChildFile (".local/share/Zyk Quorvelin/hosted-plugin-scan-dead-mans-pedal.txt");
    // The pedal is written before the host starts, with the link's path on it, so the scanner
    // reads the fixture as blacklisted by an earlier scan.
    ASSERT_TRUE (writeDeadMansPedal (pedal, { link.getFullPathName() }));

    juce::ChildProcess host;
    // HOME is changed only around start, so the child inherits the temporary folder and this
    // process gets its own HOME back at once. started is checked after restoring, so a failed
    // start still leaves HOME as it was.
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    const bool started = host.start (
        juce::StringArray { ZQ_HEADLESS_HOST, "--in-process", "--configure=gain", "--seconds=0.5", "--no-realtime" });
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    ASSERT_TRUE (started);
    // readAllProcessOutput returns once the host stops writing; the whole output is streamed into
    // each failure below.
    const auto output = host.readAllProcessOutput();
    ASSERT_TRUE (host.waitForProcessToFinish (120000)); // its exit code is known only then (a bound for a hang)
    // The host must end with code 2, not 0, when it runs without the fixture.
    EXPECT_EQ (host.getExitCode(), 2u) << output;
    EXPECT_TRUE (
        output.contains ("zq_headless_host: the scanner keeps the ZQ Gain Fixture at " + link.getFullPathName() +
            " on its blacklist: an earlier scan of it crashed or took longer than the scanner's "
            "15 s time-out. It is not scanned again until the plug-in list is reset: remove " +
            pedal.getSiblingFile ("hosted-plugin-inventory.xml").getFullPathName() + " and " + pedal.getFullPathName()))
        << output;
    // No "Played" line may appear: the host stops before playing anything.
    EXPECT_FALSE (output.contains ("Played")) << output;
}

} // namespace
} // namespace audio_quorvelin::test
