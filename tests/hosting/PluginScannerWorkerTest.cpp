// Full scans through the real scan worker process over fixture bundles.
#include "ScanTestSupport.h"
#include "hosting/DeadMansPedal.h"

namespace audio_quorvelin::test
{
namespace
{
struct PluginScannerWorkerTest : ::testing::Test
{
    void TearDown() override { audiocomponent::unregisterAllAudioComponents(); }
    ScanFolder folder;
};

juce::StringArray inventoryLines (const std::vector<HostedPluginInventoryEntry>& inventory)
{
    juce::StringArray lines;
    for (const auto& e : inventory)
        lines.add (
            e.manufacturer + " | " + e.name + " | " + e.formatName + " | " + juce::String (e.numInputChannels) + " in");
    return lines;
}

const PluginScanIssue* issueFor (const PluginScanSnapshot& snapshot, const juce::File& candidate)
{
    for (const auto& issue : snapshot.issues)
        if (issue.fileOrIdentifier == candidate.getFullPathName())
            return &issue;
    return nullptr;
}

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

    auto scanner = folder.scanner (std::chrono::milliseconds (1500));
    const auto snapshot = scanToCompletion (*scanner);

    EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::complete);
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
        ASSERT_NE (issue, nullptr);
        EXPECT_EQ (issue->code, e.code);
        EXPECT_EQ (issue->message, e.message);
        EXPECT_EQ (issue->formatName, "VST3");
        EXPECT_EQ (issue->generation, snapshot.status.generation);
    }
    EXPECT_EQ (snapshot.issues.size(), 3u);
    EXPECT_EQ (snapshot.status.blacklistedPluginCount, 2);
    EXPECT_EQ (snapshot.status.errorCode, snapshot.issues.front().code) << "the first issue is the scan's error";
    EXPECT_EQ (
        readDeadMansPedal (folder.pedal), juce::StringArray (crashing.getFullPathName(), hanging.getFullPathName()));
    EXPECT_TRUE (folder.cache.existsAsFile());
}

TEST_F (PluginScannerWorkerTest, AMissingWorkerFailsTheLaunchAndBlacklistsNothing)
{
    const auto gain = folder.link ("ZQ Gain Fixture");
    auto scanner = folder.scanner (std::chrono::milliseconds (3000), folder.root.getChildFile ("no such worker"));
    const auto snapshot = scanToCompletion (*scanner);

    EXPECT_EQ (snapshot.status.scanStatus, HostedPluginScanStatus::failed);
    EXPECT_EQ (snapshot.status.errorCode, HostedPluginErrorCode::scanWorkerLaunchFailed);
    EXPECT_EQ (snapshot.workerState, PluginScanWorkerState::launchFailed);
    ASSERT_EQ (snapshot.issues.size(), 2u);
    EXPECT_EQ (snapshot.issues[0].message, "The same-executable scan worker could not be launched.");
    EXPECT_EQ (snapshot.issues[1].message,
        "Plug-in scanning stopped because its infrastructure failed; the prior cache and inventory were retained.");
    EXPECT_EQ (snapshot.status.blacklistedPluginCount, 0);
    EXPECT_TRUE (readDeadMansPedal (folder.pedal).isEmpty());
    EXPECT_FALSE (folder.cache.exists());
}

} // namespace
} // namespace audio_quorvelin::test
