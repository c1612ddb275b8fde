// Root's install, raced by another user at each of its steps, and stopped dead at each move.
// scripts/install.sh runs the program that ZQ_INSTALL_STEP_HOOK names before and after each check,
// folder it makes and move; here that program hands each step to the test, which acts as the user
// nobody (their file rights) before it lets the install go on.
#include "UninstallerTestSupport.h"

#include "support/FileAccessAsNobody.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
/** Everything below `top`, byte for byte, never through a link: each file's content, each link's
    target, each entry's owner and mode. */
std::map<std::string, std::string> contentsBelow (const juce::File& top)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (top.getFullPathName().toStdString()))
    {
        struct stat info
        {};
        ::lstat (entry.path().c_str(), &info);
        auto& noted = contents[entry.path().string()];
        noted = std::to_string (info.st_uid) + " " + std::to_string (info.st_mode) + " ";
        if (S_ISLNK (info.st_mode))
            noted += std::filesystem::read_symlink (entry.path()).string();
        else if (S_ISREG (info.st_mode))
            noted += juce::File (entry.path().string()).loadFileAsString().toStdString();
    }
    return contents;
}

/** The install's step hook: it hands each step ("NUMBER KIND PHASE PATH") to `act`, run on a
    thread of the test's, and goes on once that returns, or kills the install (SIGKILL) when it
    answers "kill". The hook is root's, below root's folders, as the install demands. */
class StepHook
{
public:
    explicit StepHook (const juce::File& folder, std::function<const char*(const juce::String&)> actOnStep)
        : program (folder.getChildFile ("step-hook"))
        , steps (program.getSiblingFile ("step-hook.step").getFullPathName().toStdString())
        , answers (program.getSiblingFile ("step-hook.answer").getFullPathName().toStdString())
        , act (std::move (actOnStep))
    {
        folder.createDirectory();
        EXPECT_EQ (::mkfifo (steps.c_str(), 0600), 0);
        EXPECT_EQ (::mkfifo (answers.c_str(), 0600), 0);
        program.replaceWithText ("#!/bin/sh\n"
                                 "echo \"$1 $2 $3 $4\" > \"$0.step\"\n"
                                 "read answer < \"$0.answer\"\n"
                                 "[ \"$answer\" != kill ] || kill -KILL \"$PPID\"\n",
            false, false, "\n");
        program.setExecutePermission (true);
        thread = std::thread ([this] { serve(); });
    }

    ~StepHook()
    {
        stopping = true;
        // The thread waits for a step: a writer that comes and goes wakes it.
        while (! done)
        {
            if (const int wake = ::open (steps.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); wake >= 0)
                ::close (wake);
            std::this_thread::yield();
        }
        thread.join();
    }

    std::vector<std::string> environment() const
    {
        return { "ZQ_INSTALL_STEP_HOOK=" + program.getFullPathName().toStdString() };
    }

    int stepsServed() const { return served; }

    const juce::File program;

private:
    void serve()
    {
        while (! stopping)
        {
            const int in = ::open (steps.c_str(), O_RDONLY | O_CLOEXEC);
            std::string step;
            char buffer[4096];
            for (ssize_t got; in >= 0 && (got = ::read (in, buffer, sizeof (buffer))) > 0;)
                step.append (buffer, static_cast<size_t> (got));
            if (in >= 0)
                ::close (in);
            if (step.empty())
                continue;
            ++served;
            const std::string answer = act (juce::String (step).trim()) + std::string ("\n");
            // The hook may be gone (a signal ended the install): then no one reads the answer.
            for (;;)
            {
                if (const int out = ::open (answers.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); out >= 0)
                {
                    [[maybe_unused]] const auto written = ::write (out, answer.data(), answer.size());
                    ::close (out);
                    break;
                }
                if (stopping)
                    break;
                std::this_thread::yield();
            }
        }
        done = true;
    }

    const std::string steps, answers;
    const std::function<const char*(const juce::String&)> act;
    std::atomic<bool> stopping { false }, done { false };
    std::atomic<int> served { 0 };
    std::thread thread;
};

ScriptRunResult runInstall (const juce::File& prefix, const juce::File& build, const std::vector<std::string>& env)
{
    return runProgram ("/bin/bash",
        { ZQ_SOURCE_DIR "/scripts/install.sh", "--prefix", prefix.getFullPathName().toStdString(), "--build",
            build.getFullPathName().toStdString() },
        env);
}

/** A folder of root's for the test, that nobody may go through: a stand-in for /tmp in it (root's,
    open to all, sticky), one for /opt (root's), and `elsewhere`, a folder of root's holding a file
    (standing in for /etc/profile.d), where the user's links lead. */
struct RaceLayout
{
    TemporaryFolder folder { "zq-install-race-" };
    juce::File top = folder.getFile();
    juce::File tmp = top.getChildFile ("tmp");
    juce::File opt = top.getChildFile ("opt");
    juce::File elsewhere = top.getChildFile ("profile.d");
    juce::File build = tinyBuild (top);

    RaceLayout()
    {
        for (const auto& f : { tmp, opt, elsewhere })
            f.createDirectory();
        elsewhere.getChildFile ("root.sh").replaceWithText ("root's\n");
        ::chmod (top.getFullPathName().toRawUTF8(), 0755);
        ::chmod (tmp.getFullPathName().toRawUTF8(), 01777);
    }
};

enum class Planted
{
    links, // a link to `elsewhere` at each name
    foldersOfLinks // a folder of nobody's at each name, holding links to `elsewhere` under the names below it
};

/** The user nobody, at a step: takes each name of `names` that is free, as `planted` says; the
    names the file system let them take. */
int takeNames (const std::vector<juce::File>& names, const juce::File& elsewhere, Planted planted)
{
    static const char* below[] = { "usr", "local", "lib", "zyk-quorvelin", "vst3", "HAL", "Standalone", "Helpers" };
    const FileAccessAsNobody asNobody;
    int taken = 0;
    const auto target = elsewhere.getFullPathName().toStdString();
    for (const auto& name : names)
    {
        const auto path = name.getFullPathName().toStdString();
        if (planted == Planted::links)
            taken += ::symlink (target.c_str(), path.c_str()) == 0 ? 1 : 0;
        else if (::mkdir (path.c_str(), 0755) == 0)
        {
            ++taken;
            for (const auto* child : below)
                ::symlink (target.c_str(), (path + "/" + child).c_str());
        }
    }
    return taken;
}

/** What is below `top` now that was not in `before`, but for the step hook's folder. */
std::map<std::string, std::string> newBelow (const juce::File& top, const std::map<std::string, std::string>& before)
{
    auto now = contentsBelow (top);
    for (auto i = now.begin(); i != now.end();)
        i = before.count (i->first) != 0 || i->first.find ("/hooks") != std::string::npos ? now.erase (i)
                                                                                          : std::next (i);
    return now;
}

struct RaceCase
{
    const char* name;
    std::function<juce::File (const RaceLayout&)> arrange; // makes the layout; the prefix
    bool installs;
};

/** When the user nobody acts: at every step, on every name they can take; or right after root
    checked a name (and before it makes or uses it), on that name alone. */
enum class When
{
    atEveryStep,
    rightAfterItsCheck
};

/** The path of a step ("NUMBER KIND PHASE PATH") when it is a check just made, else nothing. */
juce::File checkedAt (const juce::String& step)
{
    const auto kindAndPhase = step.fromFirstOccurrenceOf (" ", false, false);
    return kindAndPhase.startsWith ("check after ")
        ? juce::File (kindAndPhase.fromFirstOccurrenceOf ("check after ", false, false))
        : juce::File();
}
} // namespace

// During root's install, the user nobody takes each name on the way that they can (the prefix,
// each folder down to the items), as a link to a folder of root's or as a folder of theirs holding
// such links: at every step (each check, each folder made, each move, before and after it), and,
// apart, between root's check of a name and its use of it. Root installs only where no one else
// can take a name: a missing prefix in a folder open to all, as /tmp is, or a product folder
// missing from a sticky usr/local/lib, is refused before any step (and nothing is made); a missing
// prefix below a folder of root's in it, or in root's folders, installs, every item where the
// install says, by folders of root's alone, and nowhere else. The folder of root's that the links
// lead to is byte for byte as it was.
TEST (InstallStepRace, RootInstallsOnlyWhereNoOtherUserCanTakeANameAtAnyStep)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "root installs while the user nobody (uid 65534, which this test needs) takes names";
    const RaceCase cases[] = {
        { "a missing prefix in a folder open to all, as /tmp/NEW",
            [] (const RaceLayout& l) { return l.tmp.getChildFile ("NEW"); }, false },
        { "a missing prefix below a folder of root's there, as /tmp/ROOTS/NEW",
            [] (const RaceLayout& l) {
                const auto roots = l.tmp.getChildFile ("ROOTS");
                roots.createDirectory();
                ::chmod (roots.getFullPathName().toRawUTF8(), 0755);
                return roots.getChildFile ("NEW");
            },
            true },
        { "a missing prefix in root's folders, as /opt/NEW",
            [] (const RaceLayout& l) { return l.opt.getChildFile ("NEW"); }, true },
        { "a product folder missing from a sticky usr/local/lib open to all",
            [] (const RaceLayout& l) {
                const auto prefix = l.opt.getChildFile ("sticky");
                prefix.getChildFile ("usr/local/lib").createDirectory();
                ::chmod (prefix.getChildFile ("usr/local/lib").getFullPathName().toRawUTF8(), 01777);
                return prefix;
            },
            false },
    };
    const std::pair<Planted, When> attempts[] = { { Planted::links, When::atEveryStep },
        { Planted::links, When::rightAfterItsCheck }, { Planted::foldersOfLinks, When::rightAfterItsCheck } };
    int runs = 0, steps = 0, taken = 0;
    for (const auto& c : cases)
        for (const auto& [planted, when] : attempts)
        {
            SCOPED_TRACE (juce::String (c.name) + (planted == Planted::links ? ", links" : ", folders of links") +
                (when == When::atEveryStep ? " at every step" : " right after root's check"));
            RaceLayout layout;
            const auto prefix = c.arrange (layout);
            const auto lib = prefix.getChildFile ("usr/local/lib");
            const std::vector<juce::File> names { prefix, prefix.getChildFile ("usr"),
                prefix.getChildFile ("usr/local"), lib, lib.getChildFile ("zyk-quorvelin"), lib.getChildFile ("vst3"),
                lib.getChildFile ("zyk-quorvelin/lib"), lib.getChildFile ("zyk-quorvelin/HAL"),
                lib.getChildFile ("zyk-quorvelin/Standalone"), lib.getChildFile ("zyk-quorvelin/Helpers") };
            const auto elsewhereBefore = contentsBelow (layout.elsewhere);
            const auto before = contentsBelow (layout.top);

            int takenHere = 0;
            ScriptRunResult install;
            {
                StepHook hook (layout.top.getChildFile ("hooks"), [&] (const juce::String& step) {
                    if (when == When::atEveryStep)
                        takenHere += takeNames (names, layout.elsewhere, planted);
                    else if (const auto checked = checkedAt (step); std::count (names.begin(), names.end(), checked))
                        takenHere += takeNames ({ checked }, layout.elsewhere, planted);
                    return "go";
                });
                install = runInstall (prefix, layout.build, hook.environment());
                steps += hook.stepsServed();
                EXPECT_EQ (hook.stepsServed() > 0, c.installs) << "the refusal comes before any step";
            }
            ++runs;
            taken += takenHere;

            EXPECT_EQ (contentsBelow (layout.elsewhere), elsewhereBefore);
            if (! c.installs)
            {
                EXPECT_EQ (install.exitStatus, 1);
                EXPECT_TRUE (install.standardError.startsWith (
                    "Root installs only below folders that no other user can change: " + prefix.getFullPathName()))
                    << install.standardError;
                EXPECT_TRUE (install.standardError.endsWith ("\nNothing was installed.\n")) << install.standardError;
                EXPECT_TRUE (install.standardOutput.isEmpty()) << install.standardOutput;
                // Nothing of root's was made: what is new is nobody's.
                for (const auto& [path, noted] : newBelow (layout.top, before))
                    EXPECT_TRUE (juce::String (noted).startsWith (juce::String (nobody) + " ")) << path;
                continue;
            }
            EXPECT_EQ (install.exitStatus, 0) << install.standardError;
            EXPECT_EQ (takenHere, 0) << "a name on the way could be taken";
            // Each item is where the install says, by a path that holds no link, and root's.
            const auto lines = juce::StringArray::fromLines (install.standardOutput.trim());
            int installed = 0;
            for (const auto& line : lines)
            {
                if (! line.startsWith ("Installed "))
                    continue;
                ++installed;
                const auto path = line.fromFirstOccurrenceOf ("Installed ", false, false);
                struct stat info
                {};
                EXPECT_TRUE (path.startsWith (prefix.getFullPathName() + "/")) << path;
                EXPECT_EQ (::lstat (path.toRawUTF8(), &info), 0) << path;
                EXPECT_EQ (info.st_uid, 0u) << path;
                for (auto folder = juce::File (path).getParentDirectory(); folder != prefix.getParentDirectory();
                     folder = folder.getParentDirectory())
                    EXPECT_TRUE (::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid == 0)
                        << "root's item is in a folder of another user's: " << folder.getFullPathName();
                EXPECT_EQ (juce::File (path).getLinkedTarget(), juce::File (path)) << path;
                char* real = ::realpath (path.toRawUTF8(), nullptr);
                EXPECT_EQ (juce::String (real), path);
                std::free (real);
            }
            EXPECT_EQ (installed, 9) << install.standardOutput;
            const auto uninstaller = lib.getChildFile ("zyk-quorvelin/Uninstall Zyk Quorvelin");
            EXPECT_EQ (
                lines[lines.size() - 1], "To remove Zyk Quorvelin, run \"" + uninstaller.getFullPathName() + "\".");
            EXPECT_EQ (uninstaller.loadFileAsString(), "built\n");
            // Nothing else of the install anywhere: what is new below the test's folder is below the prefix.
            for (const auto& [path, noted] : newBelow (layout.top, before))
                EXPECT_TRUE (juce::String (path).startsWith (prefix.getFullPathName())) << path;
        }
    std::cout << runs << " installs as root, the user nobody taking names at each of " << steps << " steps: they took "
              << taken << " names\n";
}

namespace
{
/** The removal of everything of the install at `prefix` as root runs it (through pkexec, root
    the user who authorised it), with the reviewed plan's digest. */
ScriptRunResult removeEverything (const juce::File& prefix, const juce::File& home)
{
    const auto script = prefix.getChildFile ("usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh")
                            .getFullPathName()
                            .toStdString();
    const std::vector<std::string> planArguments { "--plan", "--components", "vst3,hal", "--user-home",
        home.getFullPathName().toStdString(), "--remove-data", "--remove-support" };
    const auto plan = runProgram (script, planArguments);
    EXPECT_EQ (plan.exitStatus, 0) << plan.standardError;
    return runProgram (script, executionOf (planArguments, plan), { "PKEXEC_UID=0" });
}

/** Whatever of the product is below `prefix`: its folder, its VST3 bundle, a staging folder. */
juce::StringArray productLeftBelow (const juce::File& prefix)
{
    juce::StringArray left;
    const auto lib = prefix.getChildFile ("usr/local/lib");
    for (const auto& entry : juce::RangedDirectoryIterator (lib, false, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName() == "zyk-quorvelin" ||
            entry.getFile().getFileName().startsWith (".zyk-quorvelin-install."))
            left.add (entry.getFile().getFullPathName());
    if (lib.getChildFile ("vst3/Zyk Quorvelin.vst3").exists())
        left.add ("vst3/Zyk Quorvelin.vst3");
    return left;
}
} // namespace

// SIGKILL, which no script can act on, at each move of root's install (the product folder
// exchanged, then the VST3 bundle) and after the last, over an older install and into a fresh
// root. Before anything runs again, the install is the older one whole or the new one whole, but
// for the one moment between the two exchanges, which holds the new product folder beside the
// older plug-in (or none yet), as the README says; its staging folder stays behind. Running the
// install again removes it and installs whole, and the removal then leaves nothing of the
// product. The removal alone, after a kill, removes the staging folder as well.
TEST (InstallStepRace, AKillAtAnyMoveLeavesAWholeInstallAndARerunAndTheRemovalLeaveNothingOfTheProduct)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "root's install is killed, and removed as root";
    RaceLayout layout;
    const auto olderBuild = tinyBuild (layout.top.getChildFile ("older"), "older\n");
    const auto home = layout.top.getChildFile ("home");
    home.createDirectory();
    int counts = 0;
    const auto countMoves = [&] (const juce::File& prefix, const juce::File& build) {
        std::atomic<int> moves { 0 };
        StepHook hook (layout.top.getChildFile ("count " + juce::String (++counts)), [&] (const juce::String& step) {
            moves += step.fromFirstOccurrenceOf (" ", false, false).startsWith ("move before") ? 1 : 0;
            return "go";
        });
        EXPECT_EQ (runInstall (prefix, build, hook.environment()).exitStatus, 0);
        return moves.load();
    };
    const auto copyOf = [] (const juce::File& install, const juce::File& copy) { // as it was made
        return runProgram (
                   "/bin/cp", { "-a", install.getFullPathName().toStdString(), copy.getFullPathName().toStdString() })
                   .exitStatus == 0;
    };
    const auto olderRoot = layout.opt.getChildFile ("older");
    ASSERT_EQ (countMoves (olderRoot, olderBuild), 2) << "into a fresh root: the product folder, then the VST3 bundle";
    ASSERT_EQ (itemsBelow (olderRoot), itemsAre ("older", "older"));
    const auto counting = layout.opt.getChildFile ("counting");
    ASSERT_TRUE (copyOf (olderRoot, counting));
    ASSERT_EQ (countMoves (counting, layout.build), 2) << "over an older install: the same two";
    ASSERT_EQ (itemsBelow (counting), itemsAre ("built", "built"));
    const int moves = 2;

    struct Kill
    {
        bool overAnOlderInstall;
        int move; // killed before this move; one past the last: after the last
        bool rerunFirst;
    };
    // The removal alone first, then each kill with the install run again before the removal.
    std::vector<Kill> kills { { true, 1, false }, { true, moves + 1, false } };
    for (const bool older : { false, true })
        for (int move = 1; move <= moves + 1; ++move)
            kills.push_back ({ older, move, true });

    int run = 0;
    for (const auto& kill : kills)
    {
        SCOPED_TRACE (juce::String (kill.overAnOlderInstall ? "over an older install" : "fresh") + ", killed " +
            (kill.move > moves ? juce::String ("after the last move") : "before move " + juce::String (kill.move)) +
            (kill.rerunFirst ? ", then run again" : ", then removed"));
        const auto prefix = layout.opt.getChildFile ("killed " + juce::String (++run));
        if (kill.overAnOlderInstall)
        {
            ASSERT_TRUE (copyOf (olderRoot, prefix));
        }

        const auto hookFolder = layout.top.getChildFile ("kill " + juce::String (run));
        std::atomic<int> movesMade { 0 };
        const auto killed = [&] {
            StepHook hook (hookFolder, [&] (const juce::String& step) {
                const auto kindAndPhase = step.fromFirstOccurrenceOf (" ", false, false);
                const bool last = kill.move > moves && kindAndPhase.startsWith ("move after") && movesMade == moves;
                const bool before = kindAndPhase.startsWith ("move before") && ++movesMade == kill.move;
                return before || last ? "kill" : "go";
            });
            return runInstall (prefix, layout.build, hook.environment());
        }();
        EXPECT_EQ (killed.exitStatus, 128 + SIGKILL) << killed.standardError;
        EXPECT_FALSE (productLeftBelow (prefix).isEmpty());

        // Before anything runs again: the older install whole, or the new one, or the moment
        // between the two exchanges.
        const juce::String older = kill.overAnOlderInstall ? "older" : "missing";
        const auto left = itemsBelow (prefix);
        if (kill.move == 1)
            EXPECT_EQ (left, itemsAre (older, older));
        else if (kill.move == 2)
            EXPECT_EQ (left, itemsAre ("built", older)) << "the one moment that is not atomic";
        else
            EXPECT_EQ (left, itemsAre ("built", "built"));

        if (kill.rerunFirst)
        {
            const auto rerun = runInstall (prefix, layout.build, {});
            EXPECT_EQ (rerun.exitStatus, 0) << rerun.standardError;
            EXPECT_EQ (itemsBelow (prefix), itemsAre ("built", "built"));
            EXPECT_TRUE (prefix.getChildFile ("usr/local/lib")
                             .findChildFiles (juce::File::findFilesAndDirectories, false, ".zyk-quorvelin-install.*")
                             .isEmpty())
                << "the run again left a staging folder";
        }
        const auto removal = removeEverything (prefix, home);
        EXPECT_EQ (removal.exitStatus, 0) << removal.standardError;
        const auto leftAfterRemoval = productLeftBelow (prefix);
        EXPECT_TRUE (leftAfterRemoval.isEmpty()) << leftAfterRemoval.joinIntoString ("\n") << "\n"
                                                 << removal.standardOutput;
    }
}

// The one moment that is not atomic, with the real build: an install over an older one, killed
// between its two exchanges, holds the new product folder beside the older VST3 bundle, and the
// plug-in, the Standalone, its scan worker and the driver all load: every library each needs is
// found in the install and every symbol resolved, as the loader does it (ldd -r).
TEST (InstallStepRace, KilledBetweenItsTwoExchangesTheInstallStillLoads)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "root's install is killed";
    RaceLayout layout;
    const auto prefix = layout.opt.getChildFile ("real");
    const auto lib = prefix.getChildFile ("usr/local/lib");
    const auto older = runInstall (prefix, juce::File (ZQ_BUILD_DIR), {});
    ASSERT_EQ (older.exitStatus, 0) << older.standardError;
    const auto identityOf = [] (const juce::File& f) {
        struct stat info
        {};
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : ino_t {};
    };
    const auto olderProduct = identityOf (lib.getChildFile ("zyk-quorvelin"));
    const auto olderPlugIn = identityOf (lib.getChildFile ("vst3/Zyk Quorvelin.vst3"));

    int moves = 0;
    const auto killed = [&] {
        StepHook hook (layout.top.getChildFile ("kill"), [&] (const juce::String& step) {
            return step.fromFirstOccurrenceOf (" ", false, false).startsWith ("move before") && ++moves == 2 ? "kill"
                                                                                                             : "go";
        });
        return runInstall (prefix, juce::File (ZQ_BUILD_DIR), hook.environment());
    }();
    ASSERT_EQ (killed.exitStatus, 128 + SIGKILL) << killed.standardError;
    EXPECT_NE (identityOf (lib.getChildFile ("zyk-quorvelin")), olderProduct) << "the product folder is the new one";
    EXPECT_EQ (identityOf (lib.getChildFile ("vst3/Zyk Quorvelin.vst3")), olderPlugIn) << "the plug-in the older";

    for (const auto* binary : { "vst3/Zyk Quorvelin.vst3/Contents/x86_64-linux/Zyk Quorvelin.so",
             "zyk-quorvelin/Standalone/Zyk Quorvelin", "zyk-quorvelin/Helpers/Zyk Quorvelin Plug-in Scanner",
             "zyk-quorvelin/HAL/ZykQuorvelin8ch.driver/Contents/Linux/ZykQuorvelin8ch.so" })
    {
        SCOPED_TRACE (binary);
        const auto loaded =
            runProgram ("/usr/bin/ldd", { "-r", lib.getChildFile (binary).getFullPathName().toStdString() });
        EXPECT_EQ (loaded.exitStatus, 0) << loaded.standardError;
        EXPECT_FALSE (loaded.standardOutput.contains ("not found")) << loaded.standardOutput;
        EXPECT_FALSE ((loaded.standardOutput + loaded.standardError).contains ("undefined symbol"))
            << loaded.standardError;
        int productLibraries = 0;
        for (const auto& line : juce::StringArray::fromLines (loaded.standardOutput))
        {
            if (! line.trim().startsWith ("libzq_"))
                continue;
            ++productLibraries;
            const juce::File found (
                line.fromFirstOccurrenceOf ("=> ", false, false).upToLastOccurrenceOf (" (", false, false));
            EXPECT_EQ (found.getParentDirectory(), lib.getChildFile ("zyk-quorvelin/lib")) << line;
        }
        EXPECT_GT (productLibraries, 0) << loaded.standardOutput;
    }
}

// The step hook is a test seam, not a way into root's install: root runs it only when no one but
// root could have put it there or changed it. Otherwise it refuses before anything is made, and
// the hook never runs.
TEST (InstallStepRace, RootRunsNoStepHookThatAnotherUserCouldChange)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "root is handed hooks that the user nobody could change";
    struct HookCase
    {
        const char* name;
        std::function<juce::String (const juce::File& hook)> arrange; // the variable's value
        juce::String why; // the end of the sentence, after the hook's path (or folder)
    };
    const HookCase cases[] = {
        { "a hook of nobody's",
            [] (const juce::File& hook) {
                EXPECT_EQ (::chown (hook.getFullPathName().toRawUTF8(), nobody, nobody), 0);
                return hook.getFullPathName();
            },
            " belongs to nobody (uid 65534)" },
        { "a hook that its group may write",
            [] (const juce::File& hook) {
                EXPECT_EQ (::chmod (hook.getFullPathName().toRawUTF8(), 0775), 0);
                return hook.getFullPathName();
            },
            " may be written by users other than its owner" },
        { "a hook in a folder of nobody's",
            [] (const juce::File& hook) {
                giveToNobody (hook.getParentDirectory());
                EXPECT_EQ (::chown (hook.getFullPathName().toRawUTF8(), 0, 0), 0);
                return hook.getFullPathName();
            },
            "" },
        { "a hook by a relative path", [] (const juce::File&) { return juce::String ("hooks/hook"); },
            " is not an absolute path" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RaceLayout layout;
        const auto hook = layout.top.getChildFile ("hooks/hook");
        hook.create();
        ::chmod (hook.getParentDirectory().getFullPathName().toRawUTF8(), 0755);
        const auto ran = layout.top.getChildFile ("ran");
        hook.replaceWithText ("#!/bin/sh\n: > '" + ran.getFullPathName() + "'\n", false, false, "\n");
        hook.setExecutePermission (true);
        const auto value = c.arrange (hook);
        const auto prefix = layout.opt.getChildFile ("NEW");

        const auto install = runInstall (prefix, layout.build, { "ZQ_INSTALL_STEP_HOOK=" + value.toStdString() });
        EXPECT_EQ (install.exitStatus, 1);
        const auto sentence = "ZQ_INSTALL_STEP_HOOK runs only a program that no one but you and root could change: " +
            (juce::String (c.why).isEmpty()
                    ? hook.getParentDirectory().getFullPathName() + " belongs to nobody (uid 65534)"
                    : value + c.why) +
            ". Nothing was installed.\n";
        EXPECT_EQ (install.standardError, sentence);
        EXPECT_FALSE (ran.exists());
        EXPECT_FALSE (prefix.exists());
    }
}

} // namespace audio_quorvelin::test
