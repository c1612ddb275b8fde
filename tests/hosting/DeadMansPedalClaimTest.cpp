// What a pedal line is, as every process of the user reads it: a crash record, or a scan under
// way. The claims here live in this process; each holds its own open file description, so a
// reading here sees them exactly as another process would (the scanner's process tests show it
// across processes).
#include "hosting/DeadMansPedalClaim.h"

#include "files/GuardedPlacement.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
const juce::String a = "/plug-ins/A.vst3";
const juce::String b = "/plug-ins/B.vst3";

struct PedalFolder
{
    test::TemporaryFolder scratch { "zq-claims-" };
    juce::File pedal = scratch.getFile().getChildFile ("Zyk Quorvelin/hosted-plugin-scan-dead-mans-pedal.txt");
    std::list<DeadMansPedalClaim> claims; // the scans under way here

    DeadMansPedalClaim& claim (const juce::String& line) { return claims.emplace_back (pedal, line); }

    int claimFiles() const
    {
        return pedal.getParentDirectory().getNumberOfChildFiles (
            juce::File::findFiles, pedal.getFileName() + ".*.claim");
    }
};

TEST (DeadMansPedalClaim, ALineIsUnderWayOnlyWhileEveryClaimOnItIsHeld)
{
    struct Case
    {
        const char* what;
        std::function<void (PedalFolder&)> happen;
        juce::StringArray pedal, crashed, underWay;
        int claimFiles;
    };
    const Case cases[] = {
        { "a line no scan claims (an earlier version's, or planted)",
            [] (PedalFolder& f) { addDeadMansPedalEntry (f.pedal, a); }, { a }, { a }, {}, 0 },
        { "a scan under way", [] (PedalFolder& f) { f.claim (a); }, { a }, {}, { a }, 1 },
        { "a scan whose worker crashed or was killed", [] (PedalFolder& f) { f.claim (a).leaveAsCrashRecord(); }, { a },
            { a }, {}, 0 },
        { "a scan that was answered", [] (PedalFolder& f) { f.claim (a).takeOut(); }, {}, {}, {}, 0 },
        { "two scans of one candidate, one answered",
            [] (PedalFolder& f) {
                f.claim (a);
                f.claim (a).takeOut();
            },
            { a }, {}, { a }, 1 },
        { "two scans of one candidate, both answered",
            [] (PedalFolder& f) {
                auto& first = f.claim (a);
                f.claim (a).takeOut();
                first.takeOut();
            },
            {}, {}, {}, 0 },
        { "two scans of one candidate, one crashed while the other goes on",
            [] (PedalFolder& f) {
                f.claim (a);
                f.claim (a).leaveAsCrashRecord();
            },
            { a }, { a }, {}, 2 },
        { "two scans of one candidate, one crashed, then the other answered",
            [] (PedalFolder& f) {
                auto& first = f.claim (a);
                f.claim (a).leaveAsCrashRecord();
                first.takeOut();
            },
            { a }, { a }, {}, 0 },
        { "a crash record and another candidate under way",
            [] (PedalFolder& f) {
                f.claim (a).leaveAsCrashRecord();
                f.claim (b);
            },
            { a, b }, { a }, { b }, 1 },
        { "a crash record whose line was taken out since",
            [] (PedalFolder& f) {
                f.claim (a).leaveAsCrashRecord();
                removeDeadMansPedalEntry (f.pedal, a);
            },
            {}, {}, {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PedalFolder folder;
        c.happen (folder);
        const auto lines = readDeadMansPedalLines (folder.pedal);
        EXPECT_EQ (readDeadMansPedal (folder.pedal), c.pedal) << "the pedal's own form, as earlier versions read it";
        EXPECT_EQ (lines.crashed, c.crashed);
        EXPECT_EQ (lines.underWay, c.underWay);
        EXPECT_EQ (folder.claimFiles(), c.claimFiles);
    }
}

TEST (DeadMansPedalClaim, AResetForgetsCrashRecordsAndKeepsTheScansUnderWay)
{
    PedalFolder folder;
    addDeadMansPedalEntry (folder.pedal, "/planted.vst3");
    folder.claim (a).leaveAsCrashRecord();
    auto& underWay = folder.claim (b);

    ASSERT_TRUE (resetDeadMansPedal (folder.pedal));
    EXPECT_EQ (readDeadMansPedal (folder.pedal), juce::StringArray (b));
    EXPECT_EQ (folder.claimFiles(), 1) << "the claim of the scan under way";

    underWay.leaveAsCrashRecord(); // its worker crashes after the reset: still caught
    EXPECT_EQ (readDeadMansPedalLines (folder.pedal).crashed, juce::StringArray (b));

    ASSERT_TRUE (resetDeadMansPedal (folder.pedal));
    EXPECT_FALSE (folder.pedal.exists()) << "no scan under way: the pedal is deleted";
    EXPECT_EQ (folder.claimFiles(), 0);
}

TEST (DeadMansPedalClaim, AClaimFileThatIsNoClaimOfOursNamesNothingAndIsLeftAlone)
{
    PedalFolder folder;
    addDeadMansPedalEntry (folder.pedal, a);
    const auto beside = [&] (const juce::String& name) {
        return folder.pedal.getSiblingFile (folder.pedal.getFileName() + "." + name + ".claim");
    };
    ASSERT_TRUE (beside ("folder").createDirectory());
    ASSERT_TRUE (beside ("too-large").replaceWithText (a + juce::String::repeatedString (" ", 70000)));
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (beside ("link"), true));
    ASSERT_TRUE (beside ("bytes").replaceWithData ("\xff\xfe", 2));

    const auto lines = readDeadMansPedalLines (folder.pedal);
    EXPECT_EQ (lines.crashed, juce::StringArray (a));
    EXPECT_TRUE (lines.underWay.isEmpty());
    for (const auto* name : { "folder", "too-large", "link", "bytes" })
        EXPECT_TRUE (beside (name).exists() || beside (name).isSymbolicLink()) << name;
}

/** The real file operations, doing `meanwhile` once, right after a file is first read. */
struct AfterTheFirstRead final : FileReplacementOperations
{
    std::function<void()> meanwhile;

    FileReadResult readWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, std::string& contents) override
    {
        const auto read = FileReplacementOperations::readWholeFile (file, rules, contents);
        if (const auto once = std::exchange (meanwhile, nullptr))
            once();
        return read;
    }
};

// A scan that ends between the reading of the pedal and the look at its claims, its process
// having gone on without the pedal's lock (the reading holds it): its line is read, its claim
// is gone. The reading sees that the pedal changed meanwhile and reads again.
TEST (DeadMansPedalClaim, AScanThatEndsWhileThePedalIsReadIsNotTakenForACrash)
{
    PedalFolder folder;
    auto& endsMeanwhile = folder.claim (a);
    folder.claim (b);
    AfterTheFirstRead operations;
    operations.meanwhile = [&] { EXPECT_TRUE (endsMeanwhile.takeOut()); };

    const auto lines = readDeadMansPedalLines (folder.pedal, operations);
    EXPECT_EQ (lines.crashed, juce::StringArray());
    EXPECT_EQ (lines.underWay, juce::StringArray (b));
}

/** Runs `meanwhile` once, on the thread of the first pedal change to reach its rename, while
    that change stands between its last look at the pedal and its move: a writer whose disk, or a
    debugger, stalls it inside the rename. */
class StalledAtTheRename
{
public:
    explicit StalledAtTheRename (std::function<void()> meanwhileToRun)
        : meanwhile (std::move (meanwhileToRun))
    {
        setBeforePlacementMoveForTesting ([this] {
            if (auto now = std::exchange (meanwhile, nullptr))
                now();
        });
    }
    ~StalledAtTheRename() { setBeforePlacementMoveForTesting ({}); }

private:
    std::function<void()> meanwhile; // the changes made meanwhile reach their renames too
};

// A change of the pedal stalls inside its rename for longer than the pedal lock's patience,
// which it holds; another process's scan ends meanwhile, going on without the lock as it then
// does, and takes its line out (or starts, and puts its line in). The stalled change, put in
// place from its earlier reading, would put back the line taken out: a crash record without a
// crash, and its plug-in blacklisted. It is made again from the pedal as it is now instead.
TEST (DeadMansPedalClaim, AChangeStalledAtItsRenameNeverPutsBackALineAnotherTookOut)
{
    struct Case
    {
        const char* what;
        std::vector<juce::String> underWayBefore; // claimed, in this order
        std::function<void (PedalFolder&)> stalled; // the change that stalls
        std::function<void (PedalFolder&)> meanwhile; // the other scan, without the lock
        juce::StringArray pedal, crashed, underWay;
    };
    const auto first = [] (PedalFolder& f) -> DeadMansPedalClaim& { return f.claims.front(); };
    const auto last = [] (PedalFolder& f) -> DeadMansPedalClaim& { return f.claims.back(); };
    const Case cases[] = {
        { "a scan starting, while another's scan is answered", { b }, [] (PedalFolder& f) { f.claim (a); },
            [&] (PedalFolder& f) { EXPECT_TRUE (first (f).takeOut()); }, { a }, {}, { a } },
        { "a scan answered, while another's scan is answered", { b, a },
            [&] (PedalFolder& f) { EXPECT_TRUE (last (f).takeOut()); },
            [&] (PedalFolder& f) { EXPECT_TRUE (first (f).takeOut()); }, {}, {}, {} },
        { "a scan answered, while another scan starts", { b },
            [&] (PedalFolder& f) { EXPECT_TRUE (first (f).takeOut()); }, [] (PedalFolder& f) { f.claim (a); }, { a },
            {}, { a } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PedalFolder folder;
        for (const auto& line : c.underWayBefore)
            folder.claim (line);
        {
            const StalledAtTheRename stall ([&] { c.meanwhile (folder); });
            c.stalled (folder);
        }
        const auto lines = readDeadMansPedalLines (folder.pedal);
        EXPECT_EQ (readDeadMansPedal (folder.pedal), c.pedal);
        EXPECT_EQ (lines.crashed, c.crashed) << "no line without its scan";
        EXPECT_EQ (lines.underWay, c.underWay);
    }
}

TEST (DeadMansPedalClaim, AClaimLeftHalfMadeByADeadProcessIsRemovedAndOneBeingMadeIsNot)
{
    PedalFolder folder;
    folder.claim (b);
    const auto made = [&] (const juce::String& process) {
        const auto file = folder.pedal.getSiblingFile (folder.pedal.getFileName() + "." + process + ".claim.new");
        EXPECT_TRUE (file.replaceWithText (a));
        return file;
    };
    const auto left = made ("dead-0");
    const auto beingMade = made ("live-0");
    const auto descriptor = ::open (beingMade.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ (::flock (descriptor, LOCK_EX), 0);

    const auto lines = readDeadMansPedalLines (folder.pedal);
    ::close (descriptor);
    EXPECT_EQ (lines.crashed, juce::StringArray()) << "a claim not yet named names nothing";
    EXPECT_EQ (lines.underWay, juce::StringArray (b));
    EXPECT_FALSE (left.exists());
    EXPECT_TRUE (beingMade.exists());
}

TEST (DeadMansPedalClaim, AFolderStuffedWithClaimsIsLookedAtOnlyUpToItsBound)
{
    // Claims that no scan holds, as dead processes would leave them: each one looked at is
    // spent and removed, so what is left counts those past the bound.
    PedalFolder folder;
    addDeadMansPedalEntry (folder.pedal, a);
    for (int i = 0; i < 4100; ++i)
        ASSERT_TRUE (folder.pedal.getSiblingFile (folder.pedal.getFileName() + ".dead-" + juce::String (i) + ".claim")
                         .replaceWithText (a));

    EXPECT_EQ (readDeadMansPedalLines (folder.pedal).crashed, juce::StringArray (a));
    EXPECT_EQ (folder.claimFiles(), 4100 - 4096);
}

} // namespace
} // namespace audio_quorvelin
