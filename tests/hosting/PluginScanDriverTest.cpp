// The production scan driver: fingerprints, Audio Units from the registry, and the worker's
// states through one scan.
#include "ScanTestSupport.h"
#include "hosting/PluginCandidateFingerprints.h"

namespace audio_quorvelin::test
{
namespace
{
namespace ac = audiocomponent;

struct PluginScanDriverTest : ::testing::Test
{
    // Every Audio Component registered by a test is removed afterwards, so the registrations in
    // one test never reach the next.
    void TearDown() override { ac::unregisterAllAudioComponents(); }

    /** A bundle with `binaries` files below Contents/x86_64-linux, and an Info.plist. */
    juce::File bundleWith (const juce::String& name, int binaries, bool plist = true)
    {
        const auto bundle = folder.bundles.getChildFile (name + ".vst3");
        // Without the plist, Contents is created only if binaries follow, so PlistOnly and a
        // bundle with no binaries differ in what exists.
        if (plist)
        {
            bundle.getChildFile ("Contents").createDirectory();
            bundle.getChildFile ("Contents/Info.plist").replaceWithText ("plist");
        }
        for (int i = 0; i < binaries; ++i)
        {
            // Binaries are named part00, part01 and so on up to part63, padded to two digits.
            const auto file = bundle.getChildFile ("Contents/x86_64-linux/part" + juce::String (i).paddedLeft ('0', 2));
            file.getParentDirectory().createDirectory();
            // Each binary holds 2 bytes and the plist 5, which gives the sizes expected below: 63
            // * 2 + 5 = 131 for Full.
            file.replaceWithText ("xx");
        }
        return bundle;
    }

    ScanFolder folder;
};

TEST_F (PluginScanDriverTest, Vst3FingerprintsReadAtMost64FilesOfTheBundle)
{
    struct Case
    {
        const char* what;
        juce::File bundle;
        std::int64_t size;
    };
    const auto plainFile = folder.bundles.getChildFile ("Plain.vst3");
    plainFile.replaceWithText ("12345");
    // Full has exactly 64 files and is measured; Over has 65 and gets -1. A bundle with only its
    // plist and a missing path also get -1, while a plain file is measured by its own 5 bytes.
    const Case cases[] = {
        { "63 binaries and the plist: 64 files", bundleWith ("Full", 63), 63 * 2 + 5 },
        { "64 binaries and the plist: 65 files", bundleWith ("Over", 64), -1 },
        { "only the plist", bundleWith ("PlistOnly", 0), -1 },
        { "a plain file", plainFile, 5 },
        { "missing", folder.bundles.getChildFile ("Missing.vst3"), -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto f = makeCandidateFingerprint ("VST3", c.bundle.getFullPathName());
        // Version, format, identity, path and architecture are set even when the size is -1;
        // usability and empty binary metadata follow the size alone.
        EXPECT_EQ (f.version, 1);
        EXPECT_EQ (f.formatName, "VST3");
        EXPECT_EQ (f.identity, c.bundle.getFullPathName());
        EXPECT_EQ (f.path, f.identity);
        EXPECT_EQ (f.architecture, "x86_64");
        EXPECT_EQ (f.size, c.size);
        EXPECT_EQ (f.isUsable(), c.size >= 0);
        EXPECT_EQ (f.binaryMetadata.isEmpty(), c.size < 0);
    }
    const auto full = makeCandidateFingerprint ("VST3", folder.bundles.getChildFile ("Full.vst3").getFullPathName());
    // Metadata entries start with the relative path and the file size, separated by colons; the
    // first binary listed is part00.
    EXPECT_TRUE (full.bundleMetadata.startsWith ("Contents/Info.plist:5:"));
    EXPECT_TRUE (full.binaryMetadata.startsWith ("Contents/x86_64-linux/part00:2:"));
    const auto other = makeCandidateFingerprint ("LV2", "/x.lv2");
    // A format with no fingerprint rule gives version 1, two members of -1, and every other member
    // empty.
    EXPECT_EQ (other, (PluginCandidateFingerprint { 1, {}, {}, {}, -1, -1, {}, {}, {} }));
}

TEST_F (PluginScanDriverTest, AudioUnitFingerprintsAndDescriptionsComeFromTheRegistryWithoutInstantiating)
{
    // Static, so the captureless makeProcessor lambda can count its calls; the count must still be
    // 0 after every lookup below.
    static int instantiated = 0;
    ac::AudioComponentRegistration registration {
        .description = { ac::kAudioUnitType_Effect, ac::fourCharCode ("Gain"), ac::fourCharCode ("Zqfx"), 0x12, 0 },
        .version = 0x00020103,
        .name = " ZQ Fixtures :  ZQ Gain ",
        .makeProcessor =
            [] {
                ++instantiated;
                return fixtures::makeGainFixture();
            },
    };
    // The same registration is reused three times, changing only the subtype, then the name, then
    // the flags.
    ac::registerAudioComponent (registration);
    registration.description.componentSubType = ac::fourCharCode ("Plan");
    // "Plain" has no colon, so the description falls back to the manufacturer code as its
    // manufacturer name.
    registration.name.emplace ("Plain");
    ac::registerAudioComponent (registration);
    registration.description.componentSubType = ac::fourCharCode ("V3v3");
    // Flagged as a V3 Audio Unit, this component gets no description from the registry.
    registration.description.componentFlags = ac::kAudioComponentFlag_IsV3AudioUnit;
    ac::registerAudioComponent (registration);

    const auto f = makeCandidateFingerprint ("AudioUnit", "AudioUnit:Effects/aufx,Gain,Zqfx");
    // The fingerprint's size holds the raw registry version, which the description reads as
    // "2.1.3".
    EXPECT_EQ (f.size, 0x00020103);
    EXPECT_EQ (f.modified, 0);
    EXPECT_EQ (f.bundleMetadata, "12:0");
    // The binary metadata is type, subtype and manufacturer as decimal numbers joined by colons.
    EXPECT_EQ (f.binaryMetadata,
        juce::String (ac::kAudioUnitType_Effect) + ":" + juce::String (ac::fourCharCode ("Gain")) + ":" +
            juce::String (ac::fourCharCode ("Zqfx")));
    EXPECT_TRUE (f.isUsable());
    // Without a manufacturer code the lookup fails: size -1, with the identifier kept as the
    // identity.
    const auto unreadable = makeCandidateFingerprint ("AudioUnit", "AudioUnit:Effects/aufx,Gain");
    EXPECT_EQ (unreadable.size, -1);
    EXPECT_EQ (unreadable.identity, "AudioUnit:Effects/aufx,Gain");

    const auto gain = readAudioUnitRegistryDescription ("AudioUnit:Effects/aufx,Gain,Zqfx");
    ASSERT_TRUE (gain.has_value());
    // The registered name is split at its colon and trimmed into manufacturer and plug-in name.
    EXPECT_EQ (gain->name, "ZQ Gain");
    EXPECT_EQ (gain->manufacturerName, "ZQ Fixtures");
    EXPECT_EQ (gain->version, "2.1.3");
    EXPECT_EQ (gain->category, "Effect");
    const auto plain = readAudioUnitRegistryDescription ("AudioUnit:Effects/aufx,Plan,Zqfx");
    ASSERT_TRUE (plain.has_value());
    EXPECT_EQ (plain->manufacturerName, "Zqfx");
    EXPECT_FALSE (readAudioUnitRegistryDescription ("AudioUnit:Effects/aufx,V3v3,Zqfx").has_value());
    EXPECT_EQ (instantiated, 0);

    // MusicEffect shares the Effect category, and an unlisted type such as "auou" gives an empty
    // text.
    const std::pair<std::uint32_t, const char*> categories[] = {
        { ac::kAudioUnitType_Effect, "Effect" },
        { ac::kAudioUnitType_MusicEffect, "Effect" },
        { ac::kAudioUnitType_Generator, "Generator" },
        { ac::kAudioUnitType_MIDIProcessor, "MidiEffects" },
        { ac::kAudioUnitType_MusicDevice, "Synth" },
        { ac::kAudioUnitType_Mixer, "Mixer" },
        { ac::kAudioUnitType_Panner, "Panner" },
        { ac::fourCharCode ("auou"), "" },
    };
    for (const auto& [type, text] : categories)
        EXPECT_EQ (audioUnitCategory (type), text);
}

TEST_F (PluginScanDriverTest, ABundleNamedTwiceThroughALinkIsOneCandidate)
{
    const auto real = bundleWith ("Real", 1);
    // The link gives the same bundle a second name in the scanned folder.
    ASSERT_TRUE (real.createSymbolicLink (folder.bundles.getChildFile ("Linked.vst3"), true));
    const auto driver = folder.driver (folder.settings(), scanWorkerExecutable());
    const auto listed = driver->enumerateCandidates (PluginScanMode::vst3Only, {});
    ASSERT_EQ (listed.candidates.size(), 1u);
    // The one candidate is identified by the real bundle's path, not by the link.
    EXPECT_EQ (listed.candidates[0].fingerprint.identity, real.getFullPathName());
    // A shouldCancel that answers true makes the enumeration report cancelled.
    EXPECT_EQ (driver->enumerateCandidates (PluginScanMode::vst3Only, [] { return true; }).status,
        PluginScanDriverStatus::cancelled);
}

TEST_F (PluginScanDriverTest, TheWorkerMovesThroughItsStatesAcrossAScan)
{
    folder.link ("ZQ Gain Fixture");
    const auto hanging = folder.link ("ZQ Hanging Fixture");
    // The short watchdog makes the hanging fixture time out quickly instead of stalling the scan.
    auto settings = folder.settings (shortWatchdog());
    const auto driver = folder.driver (settings, scanWorkerExecutable());
    const auto candidates = driver->enumerateCandidates (PluginScanMode::vst3Only, {}).candidates;
    ASSERT_EQ (candidates.size(), 2u);

    std::vector<PluginScanWorkerState> states;
    std::vector<PluginScanIssue> issues;
    PluginScanDriver::Callbacks callbacks;
    callbacks.shouldCancel = [] { return false; };
    callbacks.workerStateChanged = [&] (PluginScanWorkerState s) { states.push_back (s); };
    callbacks.issue = [&] (PluginScanIssue i) { issues.push_back (i); };
    juce::KnownPluginList list;
    EXPECT_EQ (driver->scan (list, folder.pedal, candidates, callbacks), PluginScanDriverStatus::completed);

    using W = PluginScanWorkerState;
    // The worker for the first fixture is reported once through launch and scanning; after the
    // timeout, stopping and idle close the scan.
    EXPECT_EQ (states,
        (std::vector<W> { W::launching, W::launched, W::scanning, // the gain fixture
            W::scanning, W::timedOut, // the hanging one
            W::stopping, W::idle })); // the end of the scan
    ASSERT_EQ (issues.size(), 1u);
    // The timeout is the only issue and carries the hanging bundle's path; that path is then the
    // only blacklisted file.
    EXPECT_EQ (issues[0],
        (PluginScanIssue { HostedPluginErrorCode::scanWorkerTimedOut, "VST3", hanging.getFullPathName(),
            "The bounded candidate watchdog expired; the candidate was blacklisted.", 0 }));
    // Only the gain fixture is added to the list; the timed-out candidate adds no type.
    EXPECT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (hanging.getFullPathName()));
}

TEST_F (PluginScanDriverTest, CandidatesThatNeedNoWorkerGetTheirIssueTexts)
{
    registerAudioUnit ("Gain", "ZQ Fixtures: ZQ Gain", fixtures::makeGainFixture);
    ProductionPluginDiscoveryHooks throwing;
    // Identifiers containing "Thrw" throw, so the registry-lookup failure text can be checked; all
    // other identifiers use the real registry reader.
    throwing.readAudioUnitDescription = [] (const juce::String& id) -> std::optional<juce::PluginDescription> {
        if (id.contains ("Thrw"))
            throw std::runtime_error ("registry");
        return readAudioUnitRegistryDescription (id);
    };
    const auto driver = makeProductionPluginScanDriver (
        {}, std::chrono::milliseconds (300), PluginScanner::Settings().scanWorkerMemoryLimitBytes, throwing);
    const auto blacklisted = folder.link ("ZQ Gain Fixture");
    // None of these candidates is handed to a worker: Audio Units are read from the registry, the
    // blacklisted VST3 is skipped, and LV2 has no format here.
    const std::vector<PluginScanCandidate> candidates {
        { "AudioUnit", "AudioUnit:Effects/aufx,Gain,Zqfx", {} },
        { "AudioUnit", "AudioUnit:Effects/aufx,None,Zqfx", {} },
        { "AudioUnit", "AudioUnit:Effects/aufx,Thrw,Zqfx", {} },
        { "VST3", blacklisted.getFullPathName(), {} },
        { "LV2", "/x.lv2", {} },
    };
    juce::KnownPluginList list;
    list.addToBlacklist (blacklisted.getFullPathName());
    list.addToBlacklist ("AudioUnit:Effects/aufx,Gain,Zqfx"); // Audio Units never stay blacklisted
    std::vector<PluginScanIssue> issues;
    std::vector<std::pair<int, int>> progress;
    PluginScanDriver::Callbacks callbacks;
    callbacks.issue = [&] (PluginScanIssue i) { issues.push_back (i); };
    callbacks.progress = [&] (int done, int total, const juce::String&) { progress.emplace_back (done, total); };
    EXPECT_EQ (driver->scan (list, folder.pedal, candidates, callbacks), PluginScanDriverStatus::completed);

    using Code = HostedPluginErrorCode;
    // The registered Gain unit raises no issue; its earlier blacklist entry does not stop it from
    // being added.
    const std::vector<PluginScanIssue> expected {
        { Code::scanCandidateFailed, "AudioUnit", "AudioUnit:Effects/aufx,None,Zqfx",
            "Audio Unit registry metadata was unavailable; no processor was instantiated.", 0 },
        { Code::scanCandidateFailed, "AudioUnit", "AudioUnit:Effects/aufx,Thrw,Zqfx",
            "Audio Unit registry metadata lookup failed; no processor was instantiated.", 0 },
        { Code::scanCandidateBlacklisted, "VST3", blacklisted.getFullPathName(),
            "Candidate retained on the scan blacklist.", 0 },
        { Code::scanCandidateFailed, "LV2", "/x.lv2", "The candidate format is not available.", 0 },
    };
    EXPECT_EQ (issues, expected);
    // The list gains the Gain unit as its one type, and only the VST3 path stays blacklisted.
    EXPECT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (blacklisted.getFullPathName()));
    // Progress ends at 5 of 5, so candidates that never reach a worker are counted too.
    EXPECT_EQ (progress.back(), std::make_pair (5, 5));
}

} // namespace
} // namespace audio_quorvelin::test
