/*
 * Checks the plain records the plug-in scanner keeps about candidates. It covers which
 * fingerprints count as usable and that fingerprint equality compares every field exactly. It also
 * checks how a candidate's key is built from its format and its normalised identity, and which
 * formats each scan mode admits. Each test builds a known-good value, changes one thing and checks
 * the single expected outcome, so a failing case names the rule that moved.
 */
#include "hosting/PluginScanRecords.h"

#include "support/OutsideInput.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
// A VST3 fingerprint that passes every rule: a path, empty bundle metadata, binary metadata, an
// architecture and a size and time that were read.
PluginCandidateFingerprint usableVst3()
{
    PluginCandidateFingerprint f;
    f.version = 1;
    f.formatName = "VST3";
    f.identity = "/plugins/Echo.vst3";
    f.path = "/plugins/Echo.vst3";
    f.size = 1024;
    f.modified = 1700000000000;
    f.bundleMetadata = "";
    f.binaryMetadata = "sha:abcd";
    f.architecture = "x86_64";
    return f;
}

// An Audio Unit fingerprint that passes the rules: no path but bundle metadata. Its size and time
// of 0 still count as read, since only -1 marks them unread.
PluginCandidateFingerprint usableAudioUnit()
{
    PluginCandidateFingerprint f;
    f.version = 1;
    f.formatName = "AudioUnit";
    f.identity = "AudioUnit:Effects/aufx,echo,Mkr1";
    f.size = 0;
    f.modified = 0;
    f.bundleMetadata = "com.maker.echo 1.0";
    f.binaryMetadata = "sha:ef01";
    f.architecture = "x86_64";
    return f;
}

TEST (PluginCandidateFingerprint, UsableRule)
{
    using Edit = std::function<void (PluginCandidateFingerprint&)>;
    // Each case starts from a usable base and changes one field. "vst3" failing shows the format
    // name is compared case-sensitively, and the last three cases show the path and
    // bundle-metadata rules differ per format.
    const std::tuple<const char*, PluginCandidateFingerprint, Edit, bool> cases[] = {
        { "VST3", usableVst3(), [] (auto&) {}, true },
        { "Audio Unit", usableAudioUnit(), [] (auto&) {}, true },
        { "version 2", usableVst3(), [] (auto& f) { f.version = 2; }, false },
        { "format in other case", usableVst3(), [] (auto& f) { f.formatName = "vst3"; }, false },
        { "no identity", usableVst3(), [] (auto& f) { f.identity = ""; }, false },
        { "no architecture", usableVst3(), [] (auto& f) { f.architecture = ""; }, false },
        { "no binary metadata", usableAudioUnit(), [] (auto& f) { f.binaryMetadata = ""; }, false },
        { "unread size", usableVst3(), [] (auto& f) { f.size = -1; }, false },
        { "unread time", usableVst3(), [] (auto& f) { f.modified = -1; }, false },
        { "VST3 without path", usableVst3(), [] (auto& f) { f.path = ""; }, false },
        { "VST3 with bundle metadata", usableVst3(), [] (auto& f) { f.bundleMetadata = "x"; }, true },
        { "Audio Unit with a path", usableAudioUnit(), [] (auto& f) { f.path = "/x.component"; }, false },
        { "Audio Unit without bundle metadata", usableAudioUnit(), [] (auto& f) { f.bundleMetadata = ""; }, false },
    };
    for (const auto& [what, base, edit, usable] : cases)
    {
        // The edit works on a copy, so the shared base in the table stays unchanged for the check.
        auto fingerprint = base;
        edit (fingerprint);
        EXPECT_EQ (fingerprint.isUsable(), usable) << what;
    }

    // A default-constructed fingerprint starts with -1 size and time, so it can never pass the
    // rule by accident.
    const PluginCandidateFingerprint unread;
    EXPECT_EQ (unread.size, -1);
    EXPECT_EQ (unread.modified, -1);
    EXPECT_FALSE (unread.isUsable());
}

TEST (PluginCandidateFingerprint, EqualityTakesEveryFieldExactly)
{
    using Edit = std::function<void (PluginCandidateFingerprint&)>;
    // Each edit changes exactly one field. The identity and binary-metadata edits differ from the
    // base only in letter case, so any case folding in the comparison would fail here.
    const Edit edits[] = {
        [] (auto& f) { f.version = 2; },
        [] (auto& f) { f.formatName = "AudioUnit"; },
        [] (auto& f) { f.identity = "/plugins/echo.vst3"; }, // only the case differs
        [] (auto& f) { f.path = "/p"; },
        [] (auto& f) { f.size += 1; },
        [] (auto& f) { f.modified += 1; },
        [] (auto& f) { f.bundleMetadata = "b"; },
        [] (auto& f) { f.binaryMetadata = "sha:ABCD"; },
        [] (auto& f) { f.architecture = "arm64"; },
    };
    EXPECT_EQ (usableVst3(), usableVst3());
    for (const auto& edit : edits)
    {
        auto changed = usableVst3();
        edit (changed);
        EXPECT_NE (changed, usableVst3());
    }
}

TEST (PluginScanCandidate, KeyNormalisesTheIdentity)
{
    // Alias.vst3 is made a symbolic link to the real Echo.vst3 bundle in a scratch folder, so one
    // bundle has two spellings.
    const test::TemporaryFolder scratch ("zq-scan-");
    const auto& folder = scratch.getFile();
    ASSERT_TRUE (folder.isDirectory());
    const auto bundle = folder.getChildFile ("Echo.vst3");
    ASSERT_TRUE (bundle.createDirectory());
    const auto link = folder.getChildFile ("Alias.vst3");
    ASSERT_TRUE (bundle.createSymbolicLink (link, true));

    PluginScanCandidate direct { "VST3", bundle.getFullPathName(), {} };
    PluginScanCandidate throughLink { "VST3", link.getFullPathName(), {} };
    EXPECT_NE (direct.fileOrIdentifier, throughLink.fileOrIdentifier);
    EXPECT_EQ (direct.key(), throughLink.key());
    // The key is the format, a newline, then the identity with the link resolved. For example,
    // "VST3" and the alias path give "VST3\n" followed by the bundle's full path.
    EXPECT_EQ (direct.key(), "VST3\n" + bundle.getFullPathName());

    // The fingerprint's identity names the candidate when it has one.
    PluginScanCandidate fingerprinted { "VST3", "/elsewhere/Other.vst3", usableVst3() };
    // Pointing the fingerprint's identity at the link makes the key match the direct one;
    // "/elsewhere/Other.vst3" plays no part in it.
    fingerprinted.fingerprint.identity = link.getFullPathName();
    EXPECT_EQ (fingerprinted.key(), direct.key());

    // Leading spaces and a trailing space and tab are trimmed from the identity before it enters
    // the key.
    PluginScanCandidate padded { "AudioUnit", "  AudioUnit:Effects/aufx,echo,Mkr1 \t", {} };
    PluginScanCandidate trimmed { "AudioUnit", "AudioUnit:Effects/aufx,echo,Mkr1", {} };
    EXPECT_EQ (padded.key(), trimmed.key());
    EXPECT_EQ (trimmed.key(), "AudioUnit\nAudioUnit:Effects/aufx,echo,Mkr1");

    // Links are followed for VST3 paths only, and only for absolute ones.
    EXPECT_EQ (normalizeCandidateIdentity ("AudioUnit", link.getFullPathName()), link.getFullPathName());
    // A relative VST3 path is trimmed but not resolved.
    EXPECT_EQ (normalizeCandidateIdentity ("VST3", "relative/Echo.vst3 "), "relative/Echo.vst3");
    // The leading space and the trailing slash are both dropped, leaving the bundle's plain full
    // path.
    EXPECT_EQ (normalizeCandidateIdentity ("VST3", " " + bundle.getFullPathName() + "/"), bundle.getFullPathName());

    // A malformed identity (here an overlong NUL, which juce::File would write past its
    // buffer) names no file.
    for (const auto& bytes : { std::string ("/plugins/\xc0\x80.vst3"),
             std::string ("/plugins/E\x80"
                          "cho.vst3") })
        EXPECT_EQ (normalizeCandidateIdentity ("VST3", test::uncheckedText (bytes)), juce::String()) << bytes;
}

TEST (PluginScanMode, FormatsOfEachMode)
{
    // Modes 0 and 3 admit both formats, 1 only Audio Unit and 2 only VST3. Values outside the
    // enumerators, such as 4 and -1, admit none.
    const std::tuple<int, bool, bool> cases[] = {
        { 0, true, true },
        { 1, true, false },
        { 2, false, true },
        { 3, true, true },
        { 4, false, false },
        { -1, false, false },
    };
    for (const auto& [mode, audioUnit, vst3] : cases)
    {
        EXPECT_EQ (isFormatInScanMode (static_cast<PluginScanMode> (mode), "AudioUnit"), audioUnit) << mode;
        EXPECT_EQ (isFormatInScanMode (static_cast<PluginScanMode> (mode), "VST3"), vst3) << mode;
        // A lower-case format name is never in any mode, matching the case-sensitive usable rule.
        EXPECT_FALSE (isFormatInScanMode (static_cast<PluginScanMode> (mode), "vst3")) << mode;
    }
}

} // namespace
} // namespace audio_quorvelin
