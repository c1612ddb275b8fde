// Root acts only where no user can steer it. A root install below a folder that a user owns
// (scripts/install.sh run with sudo and --prefix below their home folder), raced by that user:
// they exchange the install's folder for a link to a tree of their own, whose removal script
// notes who ran it, or to a copy of the install in root's folders. Each exchange is made at a
// chosen moment: where pkexec would resolve the script's path (a stand-in that waits there for
// the user), and as the removal script, run as root, starts each program of its own.
#include "UninstallerTestSupport.h"

#include "LinkExchange.h"
#include "uninstaller/PrivilegedRun.h"

#include <cerrno>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
/** A root install below a folder of nobody's, a tree of nobody's beside it (a lookalike install
    whose removal script writes the uid it ran as), a copy of the install in root's folders, and
    a link to each in nobody's folder: what nobody can exchange the install's folder for. */
struct InstallBelowAUsersFolder
{
    TemporaryInstall install;
    TemporaryFolder rootsFolder { "zq-roots-" };
    juce::File above = install.folder.getFile(); // nobody's, once made
    juce::File mine = above.getChildFile ("mine");
    juce::File ranAs = above.getChildFile ("ran-as");
    juce::File copy = rootsFolder.getFile().getChildFile ("it's a root");
    juce::File linkToMine = above.getChildFile ("link to mine");
    juce::File linkToCopy = above.getChildFile ("link to root's copy");

    InstallBelowAUsersFolder()
    {
        ::chmod (rootsFolder.getFile().getFullPathName().toRawUTF8(), 0755);
        EXPECT_EQ (runProgram ("/bin/cp",
                       { "-a", install.root.getFullPathName().toStdString(), copy.getFullPathName().toStdString() })
                       .exitStatus,
            0);
        const auto script = mine.getChildFile ("usr/local/lib/zyk-quorvelin/uninstall_zyk_quorvelin_plugins.sh");
        mine.getChildFile ("usr/local/lib/zyk-quorvelin/HAL/ZykQuorvelin8ch.driver").createDirectory();
        script.replaceWithText ("#!/bin/sh\nid -u > \"$(dirname \"$0\")/../../../../../ran-as\"\n"
                                "echo 'Zyk Quorvelin removal finished.'\n",
            false, false, "\n");
        script.setExecutePermission (true);
        EXPECT_TRUE (mine.createSymbolicLink (linkToMine, true));
        EXPECT_TRUE (copy.createSymbolicLink (linkToCopy, true));
        giveToNobody (mine);
        giveToNobody (install.home);
        for (const auto& f : { above, linkToMine, linkToCopy })
            EXPECT_EQ (::lchown (f.getFullPathName().toRawUTF8(), nobody, nobody), 0);
        ::chmod (above.getFullPathName().toRawUTF8(), 0755);
    }

    /** The folder above the install to root, as if it had always been root's, or back to nobody. */
    void giveAboveTo (uid_t owner) const { EXPECT_EQ (::chown (above.getFullPathName().toRawUTF8(), owner, owner), 0); }

    std::vector<std::string> planArguments() const
    {
        return { "--plan", "--components", "vst3,hal", "--user-home", install.home.getFullPathName().toStdString(),
            "--remove-data", "--remove-support" };
    }

    /** The execution of the plan as it reads with the install in root's folders: the plan a user
        would have had reviewed there, so that only the check of the path stops it. */
    std::vector<std::string> executeArguments() const
    {
        giveAboveTo (0);
        const auto plan = install.runScript (planArguments(), authorisedByNobody());
        giveAboveTo (nobody);
        EXPECT_EQ (plan.exitStatus, 0) << plan.standardError;
        return executionOf (planArguments(), plan);
    }

    static std::vector<std::string> authorisedByNobody() { return { "PKEXEC_UID=65534" }; }

    /** Whether root ran the user's removal script. */
    bool rootRanTheUsersScript() const { return ranAs.existsAsFile() && ranAs.loadFileAsString().trim() == "0"; }
};

/** pkexec as far as the race goes: it stops where the real one resolves the program it was given
    (after the authorisation), says so on a pipe and waits for the word to go on; then runs the
    program as root, naming nobody as the user who authorised. Each run is noted. */
struct PausingPkexec
{
    juce::File program;
    juce::File resolving = program.getSiblingFile ("pkexec.resolving");
    juce::File proceed = program.getSiblingFile ("pkexec.proceed");
    juce::File runs = program.getSiblingFile ("pkexec.runs");

    /** Made in `folder`, a new folder of root's. */
    explicit PausingPkexec (const juce::File& folder)
        : program (folder.getChildFile ("pkexec"))
    {
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_EQ (::mkfifo (resolving.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_EQ (::mkfifo (proceed.getFullPathName().toRawUTF8(), 0600), 0);
        program.replaceWithText ("#!/bin/sh\n"
                                 "[ \"$1\" = --disable-internal-agent ] || exit 127\n"
                                 "shift\n"
                                 "echo \"$1\" >> \"$0.runs\"\n"
                                 "echo resolving > \"$0.resolving\"\n"
                                 "read go < \"$0.proceed\"\n"
                                 "PKEXEC_UID=65534 exec \"$@\"\n",
            false, false, "\n");
        program.setExecutePermission (true);
    }

    int timesRun() const { return juce::StringArray::fromLines (runs.loadFileAsString().trim()).size(); }
};

/** The user at the moment pkexec resolves the program: exchanges each folder of a pair with its
    link, with nobody's file rights, then lets pkexec go on. */
class ExchangeAtResolution
{
public:
    ExchangeAtResolution (const PausingPkexec& pkexec, std::vector<LinkExchange::Pair> pairs)
        : resolving (pkexec.resolving.getFullPathName().toStdString())
        , proceed (pkexec.proceed.getFullPathName().toStdString())
    {
        thread = std::thread ([this, pairs] {
            const int in = ::open (resolving.c_str(), O_RDONLY | O_CLOEXEC);
            char said[32];
            const auto got = in >= 0 ? ::read (in, said, sizeof (said)) : -1;
            if (in >= 0)
                ::close (in);
            if (got > 0)
            {
                {
                    const FileAccessAsNobody asTheUser;
                    for (const auto& [folder, link] : pairs)
                        errors.push_back (::renameat2 (AT_FDCWD, folder.getFullPathName().toRawUTF8(), AT_FDCWD,
                                              link.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) == 0
                                ? 0
                                : errno);
                }
                const int out = ::open (proceed.c_str(), O_WRONLY | O_CLOEXEC);
                if (out >= 0)
                {
                    [[maybe_unused]] const auto written = ::write (out, "go\n", 3);
                    ::close (out);
                }
            }
            done = true;
        });
    }

    ~ExchangeAtResolution()
    {
        // pkexec never came: the user stops waiting.
        while (! done)
        {
            const int wake = ::open (resolving.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (wake >= 0)
                ::close (wake);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        thread.join();
    }

    /** For each exchange made: 0, or the error the file system answered. Read once pkexec ran. */
    std::vector<int> errors;

private:
    const std::string resolving, proceed;
    std::atomic<bool> done { false };
    std::thread thread;
};

/** Services of an uninstaller run by nobody, pkexec being `pkexec`. */
UninstallerServices servicesOfNobody (
    const TemporaryInstall& install, const PausingPkexec& pkexec, RecordingAlerts& alerts)
{
    UninstallerServices services;
    services.application = install.uninstaller;
    services.removalScript = install.script;
    services.userHome = install.home.getFullPathName();
    services.user = nobody;
    services.run = [] (const juce::File& program, const std::vector<std::string>& arguments) {
        return runProgram (
            program.getFullPathName().toStdString(), arguments, InstallBelowAUsersFolder::authorisedByNobody());
    };
    services.runPrivileged = [runner = pkexec.program] (
                                 const juce::File& script, const std::vector<std::string>& arguments) {
        return runScriptWithAdministratorRights (runner, script, arguments);
    };
    services.privilegedRunner = pkexec.program;
    services.alerts = &alerts;
    return services;
}

// Through the window: the install below nobody's folder is refused before pkexec is asked, so no
// exchange where pkexec resolves the path can lead root anywhere; below root's folders the same
// install is removed, and the user's exchange there is refused by the file system.
TEST (InstallPathRace, TheUninstallerHandsPkexecOnlyAPathNoOtherUserCanExchange)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the race is run by the user nobody against root";
    InstallBelowAUsersFolder layout;
    const auto& install = layout.install;
    const auto copyBefore = entriesBelow (layout.copy);
    const auto installBefore = entriesBelow (install.root);
    {
        PausingPkexec pkexec (layout.rootsFolder.getFile().getChildFile ("pkexec below the user's folder"));
        const ExchangeAtResolution user (pkexec, { { install.root, layout.linkToMine } });
        RecordingAlerts alerts;
        UninstallerDelegate delegate (servicesOfNobody (install, pkexec, alerts));
        delegate.launch ({});
        delegate.reviewRemoval();
        EXPECT_TRUE (delegate.getView().status.getText().startsWith ("The uninstaller will not remove this install: " +
            layout.above.getFullPathName() + " belongs to nobody (uid 65534)"))
            << delegate.getView().status.getText();
        EXPECT_TRUE (alerts.shown.empty());
        EXPECT_EQ (pkexec.timesRun(), 0);
    }
    EXPECT_FALSE (layout.rootRanTheUsersScript());
    EXPECT_EQ (entriesBelow (install.root), installBefore);
    EXPECT_EQ (entriesBelow (layout.copy), copyBefore);

    // The seam itself: pkexec handed that path does run the user's script as root when the user
    // exchanges the folder where it resolves the path (what the check above keeps from happening).
    {
        PausingPkexec pkexec (layout.rootsFolder.getFile().getChildFile ("control"));
        const ExchangeAtResolution user (pkexec, { { install.root, layout.linkToMine } });
        runProgram (pkexec.program.getFullPathName().toStdString(),
            { "--disable-internal-agent", install.script.getFullPathName().toStdString() });
    }
    EXPECT_TRUE (layout.rootRanTheUsersScript()) << "the exchange did not take: the race tested nothing";
    ASSERT_TRUE (layout.ranAs.deleteFile());
    ASSERT_EQ (::renameat2 (AT_FDCWD, install.root.getFullPathName().toRawUTF8(), AT_FDCWD,
                   layout.linkToMine.getFullPathName().toRawUTF8(), RENAME_EXCHANGE),
        0);

    // Below root's folders: the user's exchange is refused, and the install is removed.
    layout.giveAboveTo (0);
    const auto usersFolder = layout.rootsFolder.getFile().getChildFile ("nobody's");
    usersFolder.createDirectory();
    const auto usersLink = usersFolder.getChildFile ("link to mine");
    ASSERT_TRUE (layout.mine.createSymbolicLink (usersLink, true));
    giveToNobody (usersFolder);
    {
        PausingPkexec pkexec (layout.rootsFolder.getFile().getChildFile ("pkexec below root's folders"));
        ExchangeAtResolution user (pkexec, { { install.root, usersLink } });
        RecordingAlerts alerts;
        UninstallerDelegate delegate (servicesOfNobody (install, pkexec, alerts));
        delegate.launch ({});
        delegate.getView().data.setToggleState (true, juce::dontSendNotification);
        delegate.reviewRemoval();
        EXPECT_EQ (pkexec.timesRun(), 1);
        ASSERT_FALSE (alerts.shown.empty());
        EXPECT_EQ (alerts.shown.back().title, "Removal complete") << alerts.shown.back().text;
        EXPECT_EQ (user.errors, std::vector<int> { EACCES }) << "the user could not exchange root's folder";
    }
    EXPECT_FALSE (layout.rootRanTheUsersScript());
    EXPECT_FALSE (install.product.exists());
    EXPECT_FALSE (install.vst3.exists());
    EXPECT_EQ (entriesBelow (layout.copy), copyBefore);
}

struct InstallRaceFigures
{
    int runs = 0;
    int exchanges = 0; // exchanges the user made while a removal ran
    std::map<juce::String, int> refusals; // each sentence's start, and how often it refused
    int otherwise = 0; // anything but a refusal with a sentence: a failure
    int rootRanTheUsersScript = 0;
    int changedTheInstall = 0;
    int changedRootsCopy = 0;

    int refused() const
    {
        int all = 0;
        for (const auto& [sentence, times] : refusals)
            all += times;
        return all;
    }
};

/** `runs` removals of the root install below nobody's folder, run as root as pkexec runs them
    (PKEXEC_UID naming nobody), with the reviewed plan's digest, while nobody exchanges the
    install's folder for a link, to their own tree or to root's copy in turn, as the script resolves
    its own path or at each program it starts after that, and back 20 ms later. Then the same
    install below root's folders. */
InstallRaceFigures raceRootInstallBelowAUsersFolder (int runs)
{
    InstallRaceFigures figures;
    InstallBelowAUsersFolder layout;
    const auto& install = layout.install;
    const auto arguments = layout.executeArguments();
    const auto installBefore = entriesBelow (install.root);
    const auto copyBefore = entriesBelow (layout.copy);

    // Early: as the script resolves its own path. Late: at each program after that (its checks,
    // the digest, the removal).
    const auto early = { "/usr/bin/realpath" };
    const auto late = { "/usr/bin/stat", "/usr/bin/id", "/usr/bin/getent", "/usr/bin/sha256sum", "/usr/bin/rm" };
    const std::chrono::milliseconds hold (20);
    // Only while root's shell runs the script: its own programs, not those of tests beside it.
    const auto script = install.script.getFullPathName().toStdString();
    LinkExchange exchanges[] = { { { { install.root, layout.linkToMine } }, early, hold, script },
        { { { install.root, layout.linkToCopy } }, early, hold, script },
        { { { install.root, layout.linkToMine } }, late, hold, script },
        { { { install.root, layout.linkToCopy } }, late, hold, script } };
    for (const auto& exchange : exchanges)
        if (! exchange.watching())
        {
            ADD_FAILURE() << "no watch on the script's programs";
            return figures;
        }
    for (int run = 0; run < runs; ++run)
    {
        auto& exchange = exchanges[run % 4];
        exchange.arm();
        const auto removal = install.runScript (arguments, InstallBelowAUsersFolder::authorisedByNobody());
        exchange.disarm();

        // Which check refused depends on where the link stood at each step: below a folder of the
        // user's, a link on the way, the user's tree (theirs, not root's to remove), the script
        // reached by a path that is not its real one.
        ++figures.runs;
        if (removal.exitStatus == 1 && removal.standardOutput.isEmpty() &&
            removal.standardError.contains ("Nothing was removed."))
            ++figures.refusals[removal.standardError.upToFirstOccurrenceOf (":", false, false)
                                   .upToFirstOccurrenceOf (",", false, false)];
        else
        {
            ++figures.otherwise;
            ADD_FAILURE() << "run " << run << ": status " << removal.exitStatus << "\n"
                          << removal.standardOutput << removal.standardError;
        }
        if (layout.rootRanTheUsersScript())
        {
            ++figures.rootRanTheUsersScript;
            layout.ranAs.deleteFile();
        }
        figures.changedTheInstall += entriesBelow (install.root) != installBefore ? 1 : 0;
        figures.changedRootsCopy += entriesBelow (layout.copy) != copyBefore ? 1 : 0;
    }
    for (const auto& exchange : exchanges)
        figures.exchanges += exchange.timesExchanged();

    // The same install below root's folders goes.
    layout.giveAboveTo (0);
    const auto removal = install.runScript (arguments, InstallBelowAUsersFolder::authorisedByNobody());
    EXPECT_EQ (removal.exitStatus, 0) << removal.standardError;
    EXPECT_FALSE (install.product.exists());
    return figures;
}

void expectEveryRaceRefused (int runs)
{
    const auto figures = raceRootInstallBelowAUsersFolder (runs);
    std::cout << figures.runs << " removals as root of an install below a folder of the user's, raced by "
              << figures.exchanges << " exchanges: " << figures.refused() << " refused with a sentence (";
    for (const auto& [sentence, times] : figures.refusals)
        std::cout << times << " \"" << sentence << "\" ";
    std::cout << "), " << figures.otherwise << " otherwise; root ran the user's script "
              << figures.rootRanTheUsersScript << " times, changed the install after " << figures.changedTheInstall
              << " and root's copy after " << figures.changedRootsCopy << " removals\n";
    EXPECT_EQ (figures.refused(), figures.runs);
    EXPECT_EQ (figures.rootRanTheUsersScript, 0);
    EXPECT_EQ (figures.changedTheInstall, 0);
    EXPECT_EQ (figures.changedRootsCopy, 0);
    EXPECT_GT (figures.exchanges, 0) << "the user never exchanged the folder: the race tested nothing";
}

TEST (InstallPathRace, RootRefusesEveryRemovalBelowAUsersFolderHoweverTheFolderIsExchanged)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the race is run by the user nobody against root";
    expectEveryRaceRefused (4);
}

// By hand (about a minute): the figure the documents give.
TEST (InstallPathRace, DISABLED_OneHundredRaces)
{
    if (! canActAsNobody())
        GTEST_SKIP() << "the race is run by the user nobody against root";
    expectEveryRaceRefused (100);
}

} // namespace
} // namespace audio_quorvelin::test
