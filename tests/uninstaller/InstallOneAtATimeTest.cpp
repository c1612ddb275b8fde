// Root's install and the removal change a destination one at a time: a second run waits for the
// first, or refuses naming it, and never touches the first's staging folder. The lock lives only
// where no other user can plant, replace or hold it.
#include "UninstallerTestSupport.h"

#include <functional>
#include <iostream>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
/** A folder of root's for the test, a prefix in it holding an install of the stand-in build
    "older", two more stand-in builds ("first", "second"), and a step hook that holds an install at
    its first move until it is released. */
struct TwoRuns
{
    TemporaryFolder folder { "zq-install-twice-" };
    juce::File top = folder.getFile();
    juce::File prefix = top.getChildFile ("prefix");
    juce::File lib = prefix.getChildFile ("usr/local/lib");
    juce::File first = tinyBuild (top.getChildFile ("first"), "first\n");
    juce::File second = tinyBuild (top.getChildFile ("second"), "second\n");
    juce::File hook = top.getChildFile ("hold-at-first-move");

    TwoRuns()
    {
        ::chmod (top.getFullPathName().toRawUTF8(), 0755);
        hook.replaceWithText ("#!/bin/sh\n"
                              "[ \"$2 $3\" = \"move before\" ] || exit 0\n"
                              ": > \"$0.held\"\n"
                              "while [ ! -e \"$0.released\" ]; do sleep 0.01; done\n",
            false, false, "\n");
        hook.setExecutePermission (true);
        const auto older = runInstall (tinyBuild (top.getChildFile ("older"), "older\n"));
        EXPECT_EQ (older.exitStatus, 0) << older.standardError;
    }

    ScriptRunResult runInstall (const juce::File& build, const std::vector<std::string>& environment = {}) const
    {
        return runProgram ("/bin/bash", installArguments (build), environment);
    }

    std::vector<std::string> installArguments (const juce::File& build) const
    {
        return { ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix", prefix.getFullPathName().toStdString(), "--build",
            build.getFullPathName().toStdString() };
    }

    /** The staging folders below the destination. */
    juce::StringArray stagingFolders() const
    {
        juce::StringArray names;
        for (const auto& f : lib.findChildFiles (juce::File::findDirectories, false, ".zyk-quorvelin-install.*"))
            names.add (f.getFileName());
        return names;
    }
};

struct Raced
{
    int firstProcess = 0;
    ScriptRunResult first, second;
    juce::StringArray stagingWhileTheFirstWasHeld;
    juce::String stoppedWhileItWaited; // the status and standard error of a run stopped as it waited, if any
};

/** Installs `first` with its first move held; meanwhile runs `second` (a command, with
    ZQ_INSTALL_LOCK_WAIT `wait`) and lets the first go once the second says that it waits, or has
    ended. What each run said, and the staging folders there were while the first was held. */
Raced raceAtTheFirstsMove (
    const TwoRuns& runs, const std::vector<std::string>& second, int wait, bool stopAWaitingRunFirst = false)
{
    const auto out = runs.top.getChildFile ("race");
    out.createDirectory();
    const std::string orchestration =
        "rm -f \"$HOOK.held\" \"$HOOK.released\"\n"
        "ZQ_INSTALL_STEP_HOOK=$HOOK bash \"$INSTALL\" --prefix \"$PREFIX\" --build \"$BUILD\" > \"$OUT/first.out\" "
        "2> \"$OUT/first.err\" & first=$!\n"
        "echo $first > \"$OUT/first.pid\"\n"
        "while [ ! -e \"$HOOK.held\" ] && kill -0 $first 2> /dev/null; do sleep 0.01; done\n"
        "[ -e \"$HOOK.held\" ] || { echo never held >&2; exit 99; }\n"
        // A run that waits and is stopped meanwhile lets go of nothing the first holds.
        "if [ -n \"$STOP_A_WAITING_RUN\" ]; then\n"
        "    ZQ_INSTALL_LOCK_WAIT=60 \"$@\" > /dev/null 2> \"$OUT/stopped.err\" & stopped=$!\n"
        "    while kill -0 $stopped 2> /dev/null && ! grep -q '^Waiting for ' \"$OUT/stopped.err\"; do sleep 0.01; done\n"
        "    kill -TERM $stopped; wait $stopped; echo $? > \"$OUT/stopped.status\"\n"
        "fi\n"
        "ZQ_INSTALL_LOCK_WAIT=$WAIT \"$@\" > \"$OUT/second.out\" 2> \"$OUT/second.err\" & second=$!\n"
        "while kill -0 $second 2> /dev/null && ! grep -q '^Waiting for ' \"$OUT/second.err\"; do sleep 0.01; done\n"
        "for f in \"$PREFIX\"/usr/local/lib/.zyk-quorvelin-install.*; do echo \"${f##*/}\"; done > \"$OUT/staging\"\n"
        ": > \"$HOOK.released\"\n"
        "wait $first; echo $? > \"$OUT/first.status\"\n"
        "wait $second; echo $? > \"$OUT/second.status\"\n";
    std::vector<std::string> arguments { "-c", orchestration, "orchestration" };
    arguments.insert (arguments.end(), second.begin(), second.end());
    const auto ran = runProgram ("/bin/bash", arguments,
        { "HOOK=" + runs.hook.getFullPathName().toStdString(), "INSTALL=" ZQ_SOURCE_DIR "/scripts/install.sh",
            "PREFIX=" + runs.prefix.getFullPathName().toStdString(),
            "BUILD=" + runs.first.getFullPathName().toStdString(), "OUT=" + out.getFullPathName().toStdString(),
            "WAIT=" + std::to_string (wait), stopAWaitingRunFirst ? "STOP_A_WAITING_RUN=1" : "STOP_A_WAITING_RUN=" });
    EXPECT_EQ (ran.exitStatus, 0) << ran.standardError;

    const auto read = [&] (const char* name) { return out.getChildFile (name).loadFileAsString(); };
    Raced raced;
    raced.firstProcess = read ("first.pid").trim().getIntValue();
    for (auto [run, name] : { std::pair { &raced.first, "first" }, std::pair { &raced.second, "second" } })
    {
        run->exitStatus = read ((name + std::string (".status")).c_str()).trim().getIntValue();
        run->standardOutput = read ((name + std::string (".out")).c_str());
        run->standardError = read ((name + std::string (".err")).c_str());
    }
    raced.stagingWhileTheFirstWasHeld = juce::StringArray::fromLines (read ("staging").trim());
    raced.stoppedWhileItWaited = read ("stopped.status").trim() + " " + read ("stopped.err");
    out.deleteRecursively();
    return raced;
}
} // namespace

// A second install into the same place, started while the first is under way, says that it
// waits for the first (by its process), waits, and then installs: both succeed, one after the
// other, and the install is the second's whole. The first's staging folder stays while it runs.
TEST (InstallOneAtATime, ASecondInstallWaitsForTheFirstAndThenInstallsWhole)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "root's install is raced";
    TwoRuns runs;
    auto second = runs.installArguments (runs.second);
    second.insert (second.begin(), "bash");
    const auto raced = raceAtTheFirstsMove (runs, second, 60);

    EXPECT_EQ (raced.first.exitStatus, 0) << raced.first.standardError;
    EXPECT_EQ (raced.second.exitStatus, 0) << raced.second.standardError;
    EXPECT_TRUE (raced.second.standardError.startsWith ("Waiting for the install of process " +
        juce::String (raced.firstProcess) + " to finish changing " + runs.lib.getFullPathName() + " (at most 60 s).\n"))
        << raced.second.standardError;
    EXPECT_EQ (raced.stagingWhileTheFirstWasHeld.size(), 1) << raced.stagingWhileTheFirstWasHeld.joinIntoString (" ");
    EXPECT_EQ (itemsBelow (runs.prefix), itemsAre ("second", "second"));
    EXPECT_TRUE (runs.stagingFolders().isEmpty()) << runs.stagingFolders().joinIntoString (" ");
}

// A second run that the first keeps waiting longer than it may wait (here not at all) refuses with
// a sentence that names the first run, and changes nothing: an install (also after a run that
// waited was stopped meanwhile, which let go of nothing of the first's), and the removal of the
// install that is there. The first then installs whole.
TEST (InstallOneAtATime, ASecondRunThatWaitsInVainIsRefusedNamingTheFirst)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "root's install is raced";
    struct Case
    {
        const char* name;
        std::function<std::vector<std::string> (const TwoRuns&)> second;
        const char* end; // of its standard error
        bool stopAWaitingRunFirst = false;
    };
    const auto anInstall = [] (const TwoRuns& runs) {
        auto arguments = runs.installArguments (runs.second);
        arguments.insert (arguments.begin(), "bash");
        return arguments;
    };
    const Case cases[] = {
        { "an install", anInstall, "\nNothing was installed.\n" },
        { "an install, after another that waited was stopped", anInstall, "\nNothing was installed.\n", true },
        { "the removal",
            [] (const TwoRuns& runs) {
                const auto script = runs.lib.getChildFile ("zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh");
                const auto home = runs.top.getChildFile ("home");
                home.createDirectory();
                const std::vector<std::string> plan { "--plan", "--components", "vst3,hal", "--user-home",
                    home.getFullPathName().toStdString() };
                const auto planned = runProgram (script.getFullPathName().toStdString(), plan);
                EXPECT_EQ (planned.exitStatus, 0) << planned.standardError;
                auto arguments = executionOf (plan, planned);
                arguments.insert (arguments.begin(), { "env", "PKEXEC_UID=0", script.getFullPathName().toStdString() });
                return arguments;
            },
            " Nothing was removed.\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TwoRuns runs;
        const auto raced = raceAtTheFirstsMove (runs, c.second (runs), 0, c.stopAWaitingRunFirst);
        if (c.stopAWaitingRunFirst)
        {
            EXPECT_TRUE (raced.stoppedWhileItWaited.startsWith ("143 Waiting for the install of process ") &&
                raced.stoppedWhileItWaited.endsWith ("\nNothing was installed.\n"))
                << raced.stoppedWhileItWaited;
        }

        EXPECT_EQ (raced.second.exitStatus, 1);
        EXPECT_EQ (raced.second.standardError,
            "Another install or removal is changing " + runs.lib.getFullPathName() + ": the install of process " +
                juce::String (raced.firstProcess) +
                " still held it after 0 s of waiting. Run this again once it has ended." + c.end);
        EXPECT_TRUE (raced.second.standardOutput.isEmpty()) << raced.second.standardOutput;
        EXPECT_EQ (raced.stagingWhileTheFirstWasHeld.size(), 1)
            << raced.stagingWhileTheFirstWasHeld.joinIntoString (" ");
        EXPECT_EQ (raced.first.exitStatus, 0) << raced.first.standardError;
        EXPECT_EQ (itemsBelow (runs.prefix), itemsAre ("first", "first"));
        EXPECT_TRUE (runs.stagingFolders().isEmpty()) << runs.stagingFolders().joinIntoString (" ");
    }
}

namespace
{
/** What the lock's rule says of `folder` as a place to keep the locks of the user `uid` in: the
    place it names and why, or "" when it passes; the folder is made when missing. */
juce::String lockFolderRisk (const juce::File& folder, uid_t uid)
{
    const auto said = runProgram ("/bin/bash",
        { "-c",
            "source \"$0\"; source \"$1\"; lock_folder_risk \"$2\" \"$3\"; [ -z \"$risk\" ] || printf '%s %s' \"$risk_place\" \"$risk\"",
            ZQ_SOURCE_DIR "/uninstaller/folder-rule.sh", ZQ_SOURCE_DIR "/uninstaller/destination-lock.sh",
            folder.getFullPathName().toStdString(), std::to_string (uid) });
    EXPECT_EQ (said.exitStatus, 0) << said.standardError;
    return said.standardOutput;
}
} // namespace

// Root keeps its locks only in a folder of its own that no one else may write, below folders
// that no one else may write (as /run is): a user who could make or replace the folder, or a
// file in it, could hold root's lock or lead root's writes elsewhere. A user's locks go in a
// folder of theirs, which in a sticky folder (as /tmp is) someone else could have made first.
TEST (InstallOneAtATime, LocksAreKeptOnlyWhereNoOtherUserCanPlantOrReplaceThem)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the folders belong to root and to the user nobody, whom this test needs";
    struct Case
    {
        const char* name;
        uid_t uid;
        mode_t above; // the mode of the folder that holds the lock folder, root's
        std::function<void (const juce::File& folder)> arrange; // what stands at the lock folder
        juce::String risk; // the place it names (below the test's folder) and why; "" when it passes
    };
    const auto nobodys = [] (const juce::File& f) {
        ASSERT_TRUE (f.createDirectory());
        ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 0700), 0);
        ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    };
    const Case cases[] = {
        { "root's, made below a folder of root's", 0, 0755, [] (const juce::File&) {}, "" },
        { "root's, below a sticky folder open to all", 0, 01777, [] (const juce::File&) {},
            "above may be written by users other than its owner" },
        { "a user's folder where root's should be", 0, 0755, nobodys, "above/folder belongs to nobody (uid 65534)" },
        { "a link of root's where root's should be", 0, 0755,
            [] (const juce::File& f) {
                ASSERT_TRUE (f.getSiblingFile ("elsewhere").createDirectory() &&
                    f.getSiblingFile ("elsewhere").createSymbolicLink (f, true));
            },
            "above/folder is a symbolic link, not a folder" },
        { "a user's own, in a sticky folder open to all", nobody, 01777, nobodys, "" },
        { "root's, where a user's should be", nobody, 01777, [] (const juce::File&) {},
            "above/folder belongs to root (uid 0)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temporary ("zq-lock-folder-");
        const auto above = temporary.getFile().getChildFile ("above");
        ASSERT_TRUE (above.createDirectory());
        ASSERT_EQ (::chmod (temporary.getFile().getFullPathName().toRawUTF8(), 0755), 0);
        ASSERT_EQ (::chmod (above.getFullPathName().toRawUTF8(), c.above), 0);
        const auto folder = above.getChildFile ("folder");
        c.arrange (folder);
        const auto risk = lockFolderRisk (folder, c.uid);
        EXPECT_EQ (risk, c.risk.isEmpty() ? juce::String() : temporary.getFile().getFullPathName() + "/" + c.risk);
    }
}

// By hand (5 to 15 minutes, as busy as the machine is): two installs into one prefix over an older one, the second
// started 0 to 300 ms after the first, 50 times. Each run exits 0 only with a whole install (each
// item from one build), the older install is never mixed in, and no staging folder stays.
TEST (InstallOneAtATime, DISABLED_FiftyRacedInstalls)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "root's install is raced";
    std::mt19937 random (81);
    std::uniform_int_distribution<int> delay (0, 300);
    int bothSucceeded = 0, whole = 0, refused = 0, otherwise = 0;
    const int races = 50;
    for (int race = 0; race < races; ++race)
    {
        TwoRuns runs;
        const auto orchestration =
            "bash \"$INSTALL\" --prefix \"$PREFIX\" --build \"$FIRST\" > /dev/null 2> \"$PREFIX.first\" & "
            "first=$!; sleep \"$DELAY\"; "
            "bash \"$INSTALL\" --prefix \"$PREFIX\" --build \"$SECOND\" > /dev/null 2> \"$PREFIX.second\"; "
            "second=$?; wait $first; echo $? $second";
        const auto ran = runProgram ("/bin/bash", { "-c", orchestration },
            { "INSTALL=" ZQ_SOURCE_DIR "/scripts/install.sh", "PREFIX=" + runs.prefix.getFullPathName().toStdString(),
                "FIRST=" + runs.first.getFullPathName().toStdString(),
                "SECOND=" + runs.second.getFullPathName().toStdString(),
                "DELAY=" + juce::String (delay (random) / 1000.0, 3).toStdString() });
        const auto statuses = juce::StringArray::fromTokens (ran.standardOutput.trim(), " ", "");
        const auto items = itemsBelow (runs.prefix);
        const bool isWhole = runs.stagingFolders().isEmpty() &&
            (items == itemsAre ("first", "first") || items == itemsAre ("second", "second"));
        whole += isWhole ? 1 : 0;
        if (statuses == juce::StringArray { "0", "0" })
            ++bothSucceeded;
        else if (statuses.contains ("1") && statuses.contains ("0"))
            ++refused;
        else
            ++otherwise;
        EXPECT_TRUE (isWhole) << "race " << race << ": " << ran.standardOutput;
        EXPECT_EQ (statuses, (juce::StringArray { "0", "0" })) << "race " << race;
    }
    std::cout << races << " raced pairs of installs: both exited 0 in " << bothSucceeded << ", one refused in "
              << refused << ", otherwise " << otherwise << "; the install was whole after " << whole << "\n";
}

} // namespace audio_quorvelin::test
