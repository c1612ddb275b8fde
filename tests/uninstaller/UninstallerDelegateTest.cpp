// The uninstaller's window and flows, in a real window, with the removal script of an install
// made by scripts/install.sh; only the alerts and the administrator prompt are doubles.
#include "UninstallerTestSupport.h"

#include "support/MessageLoop.h"
#include "ui/Gallery.h"
#include "uninstaller/PrivilegedRun.h"
#include "uninstaller/UninstallerDelegate.h"

#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
// The separator between a component's name and its state in checkbox titles; every title check
// builds its expected text with it.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Each test gets a fresh temporary install. The vectors and counters record every call the
// delegate makes through its services, so tests can check what ran, with which arguments and how
// often.
class UninstallerFlow : public ::testing::Test
{
protected:
    TemporaryInstall install;
    RecordingAlerts alerts;
    std::vector<std::vector<std::string>> scriptRuns; // every run of the script as the user
    std::vector<std::vector<std::string>> executions; // every --execute-authorized run, whatever its rights
    std::vector<std::vector<std::string>> privilegedRuns; // those through the pkexec stand-in
    // Calls to terminate; tests expect one after a full removal that includes saved data and none
    // otherwise.
    int terminations = 0;
    // Messages passed to fatal; a missing removal script adds one, and the other flows expect
    // none.
    juce::StringArray fatalErrors;

    // Builds services that point at the temporary install and send both kinds of script run
    // through runProgram while recording each call; tests replace single members before launching.
    UninstallerServices services()
    {
        UninstallerServices s;
        s.application = install.uninstaller;
        s.removalScript = install.script;
        s.userHome = install.home.getFullPathName();
        s.run = [this] (const juce::File& program, const std::vector<std::string>& arguments) {
            scriptRuns.push_back (arguments);
            // Only execute runs count as removals, which keeps them apart from the inventory and
            // plan runs that also pass through here.
            if (arguments.front() == "--execute-authorized")
                executions.push_back (arguments);
            return runProgram (program.getFullPathName().toStdString(), arguments);
        };
        // pkexec stand-in: runs the script as this user, telling it who authorised.
        s.runPrivileged = [this] (const juce::File& script, const std::vector<std::string>& arguments) {
            privilegedRuns.push_back (arguments);
            executions.push_back (arguments);
            // The script runs with this user's own rights, so the privileged route is exercised
            // without any prompt.
            return runProgram (
                script.getFullPathName().toStdString(), arguments, { "PKEXEC_UID=" + std::to_string (::getuid()) });
        };
        s.privilegedRunner = juce::File ("/bin/sh"); // present: the stand-in above takes pkexec's place
        s.alerts = &alerts;
        s.terminate = [this] { ++terminations; };
        s.fatal = [this] (const juce::String& message) { fatalErrors.add (message); };
        return s;
    }

    /** A review that must not get as far as a plan: no alert, nothing run but the inventory. */
    void expectReviewRunsNothing (UninstallerDelegate& delegate)
    {
        delegate.reviewRemoval();
        EXPECT_TRUE (alerts.shown.empty());
        EXPECT_TRUE (executions.empty());
        // Launch has already run the inventory once; a review that went further would add a --plan
        // run.
        EXPECT_EQ (scriptRuns.size(), 1u) << "the inventory only: no plan is made";
        // The driver folder still being there confirms that nothing was removed.
        EXPECT_TRUE (install.driver.isDirectory());
    }

    // Launching with no arguments runs the inventory before it returns, so tests can read the view
    // straight away.
    std::unique_ptr<UninstallerDelegate> launch (UninstallerServices s)
    {
        auto delegate = std::make_unique<UninstallerDelegate> (std::move (s));
        delegate->launch ({});
        return delegate;
    }
};

TEST (UninstallerCheckbox, TitlesAndEnablesFromTheInventoryState)
{
    struct Case
    {
        const char* state;
        const char* suffix;
        bool on;
    };
    // Only "installed" ticks and enables the box; any other state, the empty one included, unticks
    // and disables it.
    for (const auto& c : { Case { "installed", "Installed", true }, Case { "missing", "Not installed", false },
             Case { "unexpected", "Unexpected item; will not remove", false },
             Case { "", "Unexpected item; will not remove", false } })
    {
        juce::ToggleButton box;
        // Starts ticked so each case shows configure clearing the tick rather than leaving it
        // unset.
        box.setToggleState (true, juce::dontSendNotification);
        UninstallerDelegate::configure (box, "Zyk Quorvelin 8ch Driver", c.state);
        EXPECT_EQ (box.getButtonText(), "Zyk Quorvelin 8ch Driver" + dash + c.suffix);
        EXPECT_EQ (box.getToggleState(), c.on) << c.state;
        EXPECT_EQ (box.isEnabled(), c.on) << c.state;
    }
}

TEST_F (UninstallerFlow, ShowsTheInventoryOfAFreshInstall)
{
    auto delegate = launch (services());
    auto& view = delegate->getView();
    EXPECT_EQ (delegate->getWindow()->getName(), "Uninstall Zyk Quorvelin");
    EXPECT_EQ (view.getWidth(), 570);
    EXPECT_EQ (view.getHeight(), 440);
    // A fresh install from the install script has no Audio Unit, so only VST3 and the driver start
    // ticked; data removal starts unticked.
    EXPECT_EQ (view.au.getButtonText(), "Audio Unit (AUv2)" + dash + "Not installed");
    EXPECT_EQ (view.vst3.getButtonText(), "VST3" + dash + "Installed");
    EXPECT_EQ (view.hal.getButtonText(), "Zyk Quorvelin 8ch Driver" + dash + "Installed");
    EXPECT_TRUE (view.vst3.getToggleState() && view.hal.getToggleState());
    EXPECT_FALSE (view.data.getToggleState());
    EXPECT_EQ (view.status.getText(),
        "Installed components are selected by default. Components marked unexpected are never removed.");
    EXPECT_TRUE (view.remove.isEnabled());
    EXPECT_EQ (view.introduction.getWidth(), 514);
    EXPECT_EQ (view.status.getWidth(), 514);

    // Compares the whole rendered window with the stored reference image window-fresh-install.
    expectMatchesGolden (*delegate->getWindow(), "window-fresh-install");
}

TEST_F (UninstallerFlow, InventoryFailuresAreShownInTheStatusLineAndKeepTheButtonDisabled)
{
    struct Case
    {
        const char* name;
        std::function<ScriptRunResult()> run;
        juce::String status;
    };
    // Each case replaces the script runner: a non-zero exit, JSON that lacks a member, a member
    // that is not a string, and a launch that throws. Every case must disable removal and show its
    // own status.
    const Case cases[] = {
        { "exit status",
            [] {
                // Exit 1 with stderr "boom\n" becomes "(boom error 1.)": the trailing newline is
                // dropped and the exit code is added.
                return ScriptRunResult { 1, {}, {}, "boom\n" };
            },
            juce::String::fromUTF8 (
                "Unable to verify installed components: The operation couldn\xe2\x80\x99t be completed. (boom error 1.)") },
        { "missing member",
            [] {
                // Three members only: without support the inventory is rejected, even though every
                // value that is present is valid.
                return ScriptRunResult { 0, {}, R"({"auv2":"missing","vst3":"installed","hal":"installed"})", {} };
            },
            juce::String::fromUTF8 (
                "Unable to verify installed components: The data couldn\xe2\x80\x99t be read because it isn\xe2\x80\x99t in the correct format.") },
        { "not a string",
            [] {
                // All four members are present, but vst3 is a number, so the same format message
                // is shown.
                return ScriptRunResult { 0, {}, R"({"auv2":"missing","vst3":1,"hal":"installed","support":"missing"})",
                    {} };
            },
            juce::String::fromUTF8 (
                "Unable to verify installed components: The data couldn\xe2\x80\x99t be read because it isn\xe2\x80\x99t in the correct format.") },
        { "launch", []() -> ScriptRunResult { throw ScriptLaunchError ("cannot start"); },
            "Unable to verify installed components: cannot start" },
    };
    for (const auto& c : cases)
    {
        auto s = services();
        // Captures the case by reference; the case outlives the delegate, which is destroyed at
        // the end of each pass.
        s.run = [&c] (const juce::File&, const std::vector<std::string>&) { return c.run(); };
        auto delegate = launch (std::move (s));
        EXPECT_EQ (delegate->getView().status.getText(), c.status) << c.name;
        EXPECT_FALSE (delegate->getView().remove.isEnabled()) << c.name;
    }
}

TEST_F (UninstallerFlow, AMissingScriptIsFatal)
{
    auto s = services();
    s.removalScript = install.folder.getFile().getChildFile ("absent.sh");
    auto delegate = launch (std::move (s));
    EXPECT_EQ (fatalErrors, juce::StringArray ("Signed removal engine is missing"));
}

TEST_F (UninstallerFlow, NothingSelectedIsRefusedBeforeAnyPlan)
{
    auto delegate = launch (services());
    // With both installed components unticked, data unticked and Audio Unit already disabled,
    // nothing is left to remove, and the refusal comes before any plan is made.
    delegate->getView().vst3.setToggleState (false, juce::dontSendNotification);
    delegate->getView().hal.setToggleState (false, juce::dontSendNotification);
    delegate->reviewRemoval();
    ASSERT_EQ (alerts.shown.size(), 1u);
    EXPECT_EQ (alerts.shown[0].title, "Nothing selected");
    EXPECT_EQ (alerts.shown[0].text, "Select at least one installed component or the separate data-removal option.");
}

TEST_F (UninstallerFlow, RemovingEverythingWithSavedDataAsksTwiceRunsTheReviewedPlanAndQuits)
{
    install.addUserFiles();
    auto delegate = launch (services());
    // Ticking data adds a second confirmation between the plan review and the report, which makes
    // three alerts.
    delegate->getView().data.setToggleState (true, juce::dontSendNotification);
    // A real click goes through the message loop, so the test pumps messages until the first alert
    // is recorded.
    delegate->getView().remove.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! alerts.shown.empty(); }));

    EXPECT_EQ (alerts.titles(),
        juce::StringArray ({ "Review exact removal plan", "Remove saved product data?", "Removal complete" }));
    EXPECT_TRUE (alerts.shown[0].text.contains ("Remove saved data: " + install.presets.getFullPathName()));
    EXPECT_TRUE (
        alerts.shown[0].text.contains ("Remove Standalone settings: " + install.standaloneSettings.getFullPathName()));
    EXPECT_TRUE (alerts.shown[0].text.contains ("Remove uninstaller (last): " + install.uninstaller.getFullPathName()));
    EXPECT_EQ (alerts.shown[1].text,
        "This permanently removes Zyk Quorvelin settings, presets, routing profiles, hosted plug-in state, "
        "UI preferences and activity-label mappings. DAW projects are never removed.");
    EXPECT_TRUE (alerts.shown[2].text.endsWith ("\n\nA DAW or the Standalone that is already running keeps Zyk "
                                                "Quorvelin 8ch among its input devices until it is restarted."));

    ASSERT_EQ (executions.size(), 1u);
    const auto& run = executions[0];
    // The execute run must carry exactly this head and then one digest value. vst3,hal follows
    // from Audio Unit not being installed, and --remove-support appears because no installed
    // component is kept.
    const std::vector<std::string> head { "--execute-authorized", "--components", "vst3,hal", "--user-home",
        install.home.getFullPathName().toStdString(), "--remove-data", "--remove-support", "--plan-digest" };
    // One extra element: the value that follows --plan-digest.
    ASSERT_EQ (run.size(), head.size() + 1);
    EXPECT_TRUE (std::equal (head.begin(), head.end(), run.begin()));

    EXPECT_FALSE (install.vst3.exists());
    EXPECT_FALSE (install.driver.exists());
    EXPECT_FALSE (install.presets.exists());
    EXPECT_FALSE (install.standaloneSettings.exists());
    // The inventory cache goes with the support files, which are removed only when no installed
    // component stays.
    EXPECT_FALSE (install.inventoryCache.exists());
    EXPECT_FALSE (install.product.exists()); // the uninstaller went last
    EXPECT_EQ (terminations, 1); // the saved data went with every installed component
    EXPECT_TRUE (fatalErrors.isEmpty());
}

TEST_F (UninstallerFlow, RemovingEveryComponentTakesTheUninstallerAndThenShowsNothingInstalled)
{
    auto delegate = launch (services()); // no caches: the application stays open after the removal
    // A second delegate over the same install, launched before the removal, shows how a window
    // that is already open reacts once the files are gone.
    auto otherWindow = launch (services());
    auto& view = delegate->getView();
    // Data is not ticked, so there is no data confirmation: only the review and the report appear.
    delegate->reviewRemoval();

    EXPECT_EQ (alerts.titles(), juce::StringArray ({ "Review exact removal plan", "Removal complete" }));
    EXPECT_TRUE (alerts.shown[0].text.contains ("Remove uninstaller (last): " + install.uninstaller.getFullPathName()));
    EXPECT_TRUE (alerts.shown[1].text.contains ("Removed: " + install.script.getFullPathName()));
    EXPECT_FALSE (install.product.exists());
    EXPECT_TRUE (fatalErrors.isEmpty()) << fatalErrors.joinIntoString ("; ");
    EXPECT_EQ (terminations, 0);
    // After the removal the window runs the inventory again, which now shows every component
    // missing and disables each box.
    for (auto* box : { &view.au, &view.vst3, &view.hal })
    {
        EXPECT_TRUE (box->getButtonText().endsWith (dash + "Not installed")) << box->getButtonText();
        EXPECT_FALSE (box->getToggleState() || box->isEnabled()) << box->getButtonText();
    }
    EXPECT_EQ (view.status.getText(),
        "Nothing of Zyk Quorvelin is installed any more: the uninstaller removed itself last. Close this window to "
        "finish.");
    EXPECT_FALSE (view.remove.isEnabled());

    delegate->reviewRemoval(); // nothing left to review, and no script to ask
    EXPECT_EQ (alerts.shown.size(), 2u);
    EXPECT_TRUE (fatalErrors.isEmpty());

    // A second window, opened before the removal, finds the uninstaller gone.
    otherWindow->reviewRemoval();
    EXPECT_TRUE (fatalErrors.isEmpty()) << fatalErrors.joinIntoString ("; ");
    EXPECT_EQ (alerts.shown.size(), 2u);
    EXPECT_EQ (otherWindow->getView().status.getText(),
        "The uninstaller has been removed, which happens only once nothing else of Zyk Quorvelin is left: nothing "
        "is installed to remove. Close this window to finish.");
    for (auto* box : { &otherWindow->getView().au, &otherWindow->getView().vst3, &otherWindow->getView().hal })
        EXPECT_TRUE (box->getButtonText().endsWith (dash + "Not installed")) << box->getButtonText();
    EXPECT_FALSE (otherWindow->getView().remove.isEnabled());
    // Still one execute run: neither the second review nor the other window ran a removal.
    EXPECT_EQ (executions.size(), 1u);
}

TEST_F (UninstallerFlow, KeepingAComponentKeepsTheCachesAndRefreshesAfterRemoval)
{
    install.addUserFiles();
    auto delegate = launch (services());
    delegate->getView().vst3.setToggleState (false, juce::dontSendNotification);
    delegate->reviewRemoval();

    ASSERT_EQ (executions.size(), 1u);
    // Keeping VST3 drops --remove-support, so the inventory cache survives, and the uninstaller
    // and its script stay with the plug-in.
    EXPECT_EQ (std::count (executions[0].begin(), executions[0].end(), "--remove-support"), 0);
    EXPECT_TRUE (alerts.shown.back().text.contains ("keeps Zyk Quorvelin 8ch")); // the driver was removed
    EXPECT_FALSE (install.driver.exists());
    EXPECT_TRUE (install.vst3.isDirectory());
    EXPECT_TRUE (install.inventoryCache.existsAsFile());
    EXPECT_FALSE (alerts.shown.front().text.contains ("(last)")) << "the plug-in stays, and its uninstaller";
    EXPECT_TRUE (install.uninstaller.existsAsFile());
    EXPECT_TRUE (install.script.existsAsFile());
    EXPECT_EQ (terminations, 0);
    EXPECT_EQ (delegate->getView().hal.getButtonText(), "Zyk Quorvelin 8ch Driver" + dash + "Not installed");
}

TEST_F (UninstallerFlow, WithNothingInstalledTheCachesAloneArePlanned)
{
    install.addUserFiles();
    // With every installed piece deleted, only the user files remain.
    install.vst3.deleteRecursively();
    install.standalone.deleteFile();
    install.standaloneScanWorker.deleteFile();
    install.driver.deleteRecursively();
    auto delegate = launch (services());
    delegate->reviewRemoval();
    ASSERT_EQ (executions.size(), 1u);
    // The plan still runs: the components value at index 2 is empty and --remove-support sits at
    // index 5, right after the home path. Saved presets stay because data was not ticked.
    EXPECT_EQ (executions[0][2], "");
    EXPECT_EQ (executions[0][5], "--remove-support");
    EXPECT_FALSE (install.inventoryCache.exists());
    EXPECT_TRUE (install.presets.isDirectory());
}

TEST_F (UninstallerFlow, DecliningAnyConfirmationRemovesNothing)
{
    install.addUserFiles();
    // Each pass declines at a different step: at the plan review, or at the data confirmation
    // after accepting the review. The alert count equals the answers given, and nothing is
    // executed.
    for (const std::vector<bool>& answers : { std::vector<bool> { false }, std::vector<bool> { true, false } })
    {
        // The fixture is shared between passes, so recorded alerts and their answers are reset
        // here.
        alerts = {};
        alerts.answers = answers;
        auto delegate = launch (services());
        delegate->getView().data.setToggleState (true, juce::dontSendNotification);
        delegate->reviewRemoval();
        EXPECT_EQ (alerts.shown.size(), answers.size());
        EXPECT_TRUE (executions.empty());
        EXPECT_TRUE (install.driver.isDirectory());
    }
}

TEST_F (UninstallerFlow, APlanFailureIsShownAndNothingPrivilegedRuns)
{
    auto s = services();
    auto inventoryRun = s.run;
    // Keeps the fixture's runner by value, so the inventory still goes through it while only
    // --plan fails.
    s.run = [inventoryRun] (const juce::File& program, const std::vector<std::string>& arguments) {
        if (arguments.front() == "--plan")
            return ScriptRunResult { 1, {}, {}, "The disk is on fire." };
        return inventoryRun (program, arguments);
    };
    auto delegate = launch (std::move (s));
    delegate->reviewRemoval();
    ASSERT_EQ (alerts.shown.size(), 1u);
    EXPECT_EQ (alerts.shown[0].title, "Cannot create removal plan");
    // The plan's standard error becomes the alert text unchanged.
    EXPECT_EQ (alerts.shown[0].text, "The disk is on fire.");
    EXPECT_TRUE (executions.empty());
}

/** The by-hand command of a message (everything after "remove by hand: " or "remove by hand
    instead: "), run as it reads but without sudo: these tests own the install. */
ScriptRunResult runByHandCommand (const juce::String& message)
{
    // Each fromLastOccurrenceOf returns the whole string when its marker is absent, so together
    // the three calls keep whatever follows the last marker that appears.
    auto command = message.fromLastOccurrenceOf ("by hand: ", false, false)
                       .fromLastOccurrenceOf ("by hand instead: ", false, false)
                       .fromLastOccurrenceOf ("; then: ", false, false);
    // sudo is dropped because the test already owns the files; what remains must be an rm -rf --
    // command.
    if (command.startsWith ("sudo "))
        command = command.substring (5);
    EXPECT_TRUE (command.startsWith ("rm -rf -- ")) << message;
    return runProgram ("/bin/sh", { "-c", command.toStdString() });
}

/** The name the uninstaller and the script give this test's user: "root", or "root and NAME (uid N)". */
juce::String trustedWithThisUser()
{
    // Root needs no other name; otherwise the account name is given, or ? when the uid has no
    // account, followed by the uid.
    if (::getuid() == 0)
        return "root";
    const auto* account = ::getpwuid (::getuid());
    return "root and " + juce::String (account != nullptr ? account->pw_name : "?") + " (uid " +
        juce::String (::getuid()) + ")";
}

// An install below a folder that a user other than its owner could change is not removed at
// all: the window says which folder and why, with the command that removes the install by hand,
// and runs nothing but the inventory.
TEST_F (UninstallerFlow, AnInstallBelowAFolderOthersCouldChangeIsRefusedWithTheCommandToRemoveByHand)
{
    // Shared with a group, as a shared folder or Debian's staff-writable /usr/local is.
    const auto shared = install.folder.getFile();
    // Mode 0775 makes the install folder group-writable, which is the condition the uninstaller
    // refuses.
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 0775), 0);
    auto s = services();
    auto delegate = launch (std::move (s));
    auto& view = delegate->getView();
    EXPECT_EQ (view.status.getText(),
        "The uninstaller will not remove this install: " + shared.getFullPathName() +
            " may be written by users other than its owner, so a user other than " + trustedWithThisUser() +
            " could exchange what the removal reaches. To remove by hand: " +
            install.byHand (::getuid() == 0, ::getuid() == 0));
    EXPECT_EQ (view.vst3.getButtonText(), "VST3" + dash + "Installed") << "what is installed is still shown";
    EXPECT_FALSE (view.remove.isEnabled());

    expectReviewRunsNothing (*delegate);

    // The script, run by hand from there, refuses as well, and in the same words.
    const auto plan = install.runScript (
        { "--plan", "--components", "hal", "--user-home", install.home.getFullPathName().toStdString() });
    EXPECT_EQ (plan.exitStatus, 1);
    EXPECT_EQ (plan.standardError,
        "The removal will not run here: " + shared.getFullPathName() +
            " may be written by users other than its owner, so a user other than " + trustedWithThisUser() +
            " could exchange what it removes. Nothing was removed. To remove by hand: " +
            install.byHand (::getuid() == 0, ::getuid() == 0) + "\n");

    // Runs the exact command quoted in the status line, showing that it removes the product and
    // VST3 folders.
    const auto byHand = runByHandCommand (view.status.getText());
    EXPECT_EQ (byHand.exitStatus, 0) << byHand.standardError;
    EXPECT_FALSE (install.product.exists());
    EXPECT_FALSE (install.vst3.exists());
}

// The user's own install (scripts/install.sh --prefix below a folder of theirs) is removed with
// their own rights, through the same plan and digest, without an administrator: pkexec is not
// even needed.
TEST_F (UninstallerFlow, TheUsersOwnInstallIsRemovedWithTheirOwnRightsWithoutAnAdministrator)
{
    install.addUserFiles();
    auto s = services();
    if (::getuid() == 0)
    {
        // Root plays the user nobody, whose install and home folder these are.
        giveToNobody (install.folder.getFile());
        ASSERT_EQ (::chmod (install.folder.getFile().getFullPathName().toRawUTF8(), 0755), 0);
        s.user = nobody;
        s.run = [this] (const juce::File& program, const std::vector<std::string>& arguments) {
            if (arguments.front() == "--execute-authorized")
                executions.push_back (arguments);
            // setpriv drops to uid and gid 65534 with no supplementary groups, so every script run
            // as the user happens with nobody's rights.
            std::vector<std::string> asNobody { "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                program.getFullPathName().toStdString() };
            asNobody.insert (asNobody.end(), arguments.begin(), arguments.end());
            return runProgram ("/usr/bin/setpriv", asNobody);
        };
    }
    // pkexec points at a missing path, so the removal can succeed only by the route that needs no
    // administrator.
    s.privilegedRunner = install.folder.getFile().getChildFile ("absent/pkexec");
    auto delegate = launch (std::move (s));
    auto& view = delegate->getView();
    EXPECT_EQ (view.status.getText(),
        "Installed components are selected by default. Components marked unexpected are never removed.");
    ASSERT_TRUE (view.remove.isEnabled());
    view.data.setToggleState (true, juce::dontSendNotification);

    delegate->reviewRemoval();
    EXPECT_EQ (alerts.titles(),
        juce::StringArray ({ "Review exact removal plan", "Remove saved product data?", "Removal complete" }));
    EXPECT_TRUE (privilegedRuns.empty()) << "no administrator was asked";
    ASSERT_EQ (executions.size(), 1u);
    // The last argument is the digest value, 64 characters long.
    EXPECT_EQ (executions[0].back().size(), 64u) << "the reviewed plan's digest";
    EXPECT_FALSE (install.vst3.exists());
    EXPECT_FALSE (install.product.exists());
    EXPECT_FALSE (install.presets.exists());
    EXPECT_EQ (terminations, 1);
}

// A home folder that is a symbolic link (homes kept on another disk) is followed as the system
// follows it for the account: the plan names the real folder, and the user removes both their own
// install and root's through the window, their saved data with them.
TEST (UninstallerLinkedHome, TheUserRemovesTheirOwnInstallAndRootsThroughTheWindow)
{
    // The test needs to act as nobody through setpriv; without that it is skipped.
    if (! canActAsNobody())
        GTEST_SKIP() << "root plays the user nobody, whose home folder is a link";
    for (const bool own : { false, true })
    {
        SCOPED_TRACE (own ? "the user's own install" : "root's install");
        TemporaryInstall install;
        install.addUserFiles();
        // When own is false, nobody gets only the home, so root's install goes through the
        // privileged run; when own is true, nobody gets the whole install and removes it with
        // their own rights.
        giveToNobody (own ? install.folder.getFile() : install.home);
        ASSERT_EQ (::chmod (install.folder.getFile().getFullPathName().toRawUTF8(), 0755), 0);
        const auto linked = install.folder.getFile().getChildFile ("linked home");
        // The link is made inside the install folder and leads to the real home; the services are
        // then given the link as the home.
        ASSERT_TRUE (install.home.createSymbolicLink (linked, true));

        RecordingAlerts alerts;
        int privilegedRuns = 0;
        UninstallerServices s;
        s.application = install.uninstaller;
        s.removalScript = install.script;
        s.userHome = linked.getFullPathName();
        s.user = nobody;
        s.run = [] (const juce::File& program, const std::vector<std::string>& arguments) {
            std::vector<std::string> asNobody { "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                program.getFullPathName().toStdString() };
            asNobody.insert (asNobody.end(), arguments.begin(), arguments.end());
            return runProgram ("/usr/bin/setpriv", asNobody);
        };
        s.runPrivileged = [&privilegedRuns] (const juce::File& script, const std::vector<std::string>& arguments) {
            ++privilegedRuns;
            // PKEXEC_UID=65534 tells the script that nobody authorised, which matches the user set
            // in the services.
            return runProgram (script.getFullPathName().toStdString(), arguments, { "PKEXEC_UID=65534" });
        };
        s.privilegedRunner = juce::File ("/bin/sh");
        s.alerts = &alerts;
        UninstallerDelegate delegate (std::move (s));
        delegate.launch ({});
        EXPECT_EQ (delegate.getView().status.getText(),
            "Installed components are selected by default. Components marked unexpected are never removed.");
        delegate.getView().data.setToggleState (true, juce::dontSendNotification);

        delegate.reviewRemoval();
        ASSERT_EQ (alerts.titles(),
            juce::StringArray ({ "Review exact removal plan", "Remove saved product data?", "Removal complete" }))
            << delegate.getView().status.getText();
        // The plan names the resolved home folder, not the path of the link.
        EXPECT_TRUE (alerts.shown[0].text.contains ("User folder: " + install.home.getFullPathName() + "\n"))
            << alerts.shown[0].text;
        EXPECT_EQ (privilegedRuns, own ? 0 : 1);
        EXPECT_FALSE (install.product.exists());
        EXPECT_FALSE (install.vst3.exists());
        EXPECT_FALSE (install.presets.exists());
        EXPECT_FALSE (install.standaloneSettings.exists());
        EXPECT_TRUE (linked.isSymbolicLink()) << "the link itself is the account's, and stays";
    }
}

// A linked home folder that someone else could lead elsewhere is not acted on: the window says
// which folder and what to do, with the command that removes the install by hand, and runs
// nothing, not even the inventory.
TEST_F (UninstallerFlow, ALinkedHomeFolderThatOthersCouldLeadElsewhereIsRefusedWithWhatToDo)
{
    const auto homes = install.folder.getFile().getChildFile ("shared homes");
    ASSERT_TRUE (homes.createDirectory());
    // A group-writable folder that holds the home link lets others change where the link leads.
    ASSERT_EQ (::chmod (homes.getFullPathName().toRawUTF8(), 0775), 0);
    const auto linked = homes.getChildFile ("me");
    ASSERT_TRUE (install.home.createSymbolicLink (linked, true));
    auto s = services();
    s.userHome = linked.getFullPathName();
    auto delegate = launch (std::move (s));
    auto& view = delegate->getView();
    EXPECT_EQ (view.status.getText(),
        "Your home folder " + linked.getFullPathName() + " leads through " + homes.getFullPathName() +
            ", which may be written by users other than its owner, so a user other than root and you could change "
            "where it leads, and what the removal reaches there. The uninstaller works once only root and you can "
            "change that folder, and every folder on the way to your home folder. To remove by hand meanwhile: " +
            install.byHand (::getuid() == 0));
    EXPECT_FALSE (view.remove.isEnabled());
    delegate->reviewRemoval();
    EXPECT_TRUE (alerts.shown.empty());
    // Unlike the shared-install case, this check comes before the inventory, so no script run is
    // recorded at all.
    EXPECT_TRUE (scriptRuns.empty());
    EXPECT_TRUE (install.driver.isDirectory());
}

// After a removal that went only in part, the window shows what is installed now, and the report
// says what went and what did not.
TEST_F (UninstallerFlow, AfterAPartialRemovalTheWindowShowsWhatIsLeftAndTheReportWhatWentAndWhatFailed)
{
    // Makes the driver unremovable for the length of the test; where that cannot be done, the test
    // is skipped.
    const UnremovableFile locked (install.driver);
    if (! locked.made)
        GTEST_SKIP() << "no file can be made unremovable here";
    auto delegate = launch (services());
    auto& view = delegate->getView();
    delegate->reviewRemoval();

    // A removal that fails in part changes the title of the final alert.
    ASSERT_EQ (alerts.titles(), juce::StringArray ({ "Review exact removal plan", "Removal did not complete" }));
    const auto report = alerts.shown[1].text;
    EXPECT_TRUE (report.contains ("Removed: " + install.vst3.getFullPathName() + "\n")) << report;
    EXPECT_TRUE (report.contains ("Could not remove: " + install.driver.getFullPathName() + "\n")) << report;
    EXPECT_TRUE (report.contains ("Zyk Quorvelin removal finished.\n\n")) << report;
    EXPECT_TRUE (report.endsWith ("\n1 item(s) could not be removed.")) << report;
    // The driver that stays still finds the libraries it loads.
    for (const auto& library : install.libraryFiles())
    {
        EXPECT_TRUE (library.existsAsFile()) << library.getFullPathName();
        EXPECT_TRUE (report.contains ("Kept (parts of the product remain): " + library.getFullPathName()));
    }
    // The note about running hosts appears only when the driver really went.
    EXPECT_FALSE (report.contains ("keeps Zyk Quorvelin 8ch")) << "the driver is still installed";

    EXPECT_EQ (view.vst3.getButtonText(), "VST3" + dash + "Not installed");
    EXPECT_EQ (view.hal.getButtonText(), "Zyk Quorvelin 8ch Driver" + dash + "Installed");
    EXPECT_TRUE (view.hal.getToggleState());
    // The driver is still installed, so it stays ticked and can be removed in a later attempt.
    EXPECT_TRUE (view.remove.isEnabled()) << "the rest can be removed again";
}

TEST_F (UninstallerFlow, WithoutPkexecItSaysAtStartWhatIsMissingAndHowToRemoveByHandAndAttemptsNothing)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root's install is removed through pkexec: run as another user, the install is theirs";
    auto s = services();
    s.privilegedRunner = install.folder.getFile().getChildFile ("absent/pkexec");
    auto delegate = launch (std::move (s));
    auto& view = delegate->getView();
    // A missing pkexec is found at launch: the status names the missing path, how to get it and
    // the command to remove by hand, and removal stays disabled.
    EXPECT_EQ (view.status.getText(),
        "Removal needs " + install.folder.getFile().getChildFile ("absent/pkexec").getFullPathName() +
            ", which is not installed. To get it: sudo apt-get install pkexec. To remove by hand instead: sudo rm "
            "-rf -- '" +
            install.product.getFullPathName().replace ("'", "'\"'\"'") + "' '" +
            install.vst3.getFullPathName().replace ("'", "'\"'\"'") + "'");
    EXPECT_EQ (view.vst3.getButtonText(), "VST3" + dash + "Installed") << "what is installed is still shown";
    EXPECT_FALSE (view.remove.isEnabled());

    expectReviewRunsNothing (*delegate);

    // The command it gives removes the install, whatever its path holds.
    const auto byHand = runByHandCommand (view.status.getText());
    EXPECT_EQ (byHand.exitStatus, 0) << byHand.standardError;
    EXPECT_FALSE (install.product.exists());
    EXPECT_FALSE (install.vst3.exists());
}

/** pkexec as polkit 122's answers in a session without a terminal, in the texts and statuses of
    a real run: without --disable-internal-agent it fails to make its textual agent; with it, it
    prints `standardError` and exits with `status`, or, given no status, runs the program as root
    does, naming who authorised. */
juce::File writePkexecStandIn (const juce::File& folder, std::optional<int> status, const juce::String& standardError)
{
    const auto standIn = folder.getChildFile ("pkexec");
    // The script reads its error texts from sibling files named after itself, so the texts need no
    // quoting inside it.
    standIn.getSiblingFile ("pkexec.stderr").replaceWithText (standardError, false, false, "\n");
    standIn.getSiblingFile ("pkexec.textual-agent")
        .replaceWithText ("Error creating textual authentication agent: Error opening current controlling terminal for "
                          "the process (`/dev/tty'): No such device or address\n",
            false, false, "\n");
    // Unless --disable-internal-agent comes first, the script prints the agent failure and exits
    // with 127. Otherwise it shifts that flag off and either prints the chosen error and exits
    // with the given status, or runs the remaining arguments with PKEXEC_UID set to its own uid.
    standIn.replaceWithText (juce::String ("#!/bin/sh\n"
                                           "if [ \"$1\" != --disable-internal-agent ]; then\n"
                                           "    cat \"$0.textual-agent\" >&2\n"
                                           "    exit 127\n"
                                           "fi\n"
                                           "shift\n") +
            (status.has_value() ? "cat \"$0.stderr\" >&2\nexit " + juce::String (*status) + "\n"
                                : juce::String ("PKEXEC_UID=$(id -u) exec \"$@\"\n")),
        false, false, "\n");
    standIn.setExecutePermission (true);
    return standIn;
}

juce::String quotedForTheShell (const juce::File& file)
{
    // For example, a/it's becomes 'a/it'"'"'s'.
    return "'" + file.getFullPathName().replace ("'", "'\"'\"'") + "'";
}

TEST_F (UninstallerFlow, EachAnswerOfPkexecIsToldApartAndNothingIsRemovedUnlessItRan)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "the script is run with administrator rights only when root owns it";
    const auto byHand =
        "sudo rm -rf -- " + quotedForTheShell (install.product) + " " + quotedForTheShell (install.vst3);
    struct Answer
    {
        const char* name;
        std::optional<int> status; // none: the authorisation is granted and the script runs
        const char* standardError;
        juce::String alert;
    };
    // Three answers share status 127 and differ only in standard error, so the delegate must read
    // the error text to choose the right alert.
    const Answer answers[] = {
        { "dismissed", 126, "Error executing command as another user: Request dismissed\n",
            "Administrator authorization was cancelled; nothing was removed." },
        { "not authorized", 127,
            "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
            "Administrator authorization was refused; nothing was removed." },
        { "no agent", 127, "Error executing command as another user: No authentication agent found.\n",
            "No authentication agent is running in this session to ask for the administrator password; nothing was "
            "removed. Start the uninstaller from a desktop session, or remove by hand: " +
                byHand },
        { "no polkit service", 127,
            "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
            "Administrator authorization could not be asked for (Error getting authority: Error initializing "
            "authority: Could not connect: No such file or directory); nothing was removed. To remove by hand: " +
                byHand },
        { "granted", std::nullopt, "", {} },
    };
    for (const auto& answer : answers)
    {
        SCOPED_TRACE (answer.name);
        alerts = {};
        const auto pkexec = writePkexecStandIn (install.folder.getFile(), answer.status, answer.standardError);
        auto s = services();
        s.runPrivileged = [pkexec] (const juce::File& script, const std::vector<std::string>& arguments) {
            // Goes through runScriptWithAdministratorRights with the pkexec written above, so its
            // argument handling and the way it maps each answer are both exercised.
            return runScriptWithAdministratorRights (pkexec, script, arguments);
        };
        s.privilegedRunner = pkexec;
        auto delegate = launch (std::move (s));
        // With VST3 unticked only the driver is planned, so VST3 must survive every answer, the
        // granted one included.
        delegate->getView().vst3.setToggleState (false, juce::dontSendNotification);
        delegate->reviewRemoval();
        ASSERT_FALSE (alerts.shown.empty());
        if (answer.status.has_value())
        {
            EXPECT_EQ (alerts.shown.back().title, "Removal did not complete");
            EXPECT_EQ (alerts.shown.back().text, answer.alert);
            // Any refused or failed authorisation leaves the driver in place.
            EXPECT_TRUE (install.driver.isDirectory());
        }
        else
        {
            EXPECT_EQ (alerts.shown.back().title, "Removal complete") << alerts.shown.back().text;
            EXPECT_FALSE (install.driver.exists());
        }
        EXPECT_TRUE (install.vst3.isDirectory());
    }
}

} // namespace
} // namespace audio_quorvelin::test
