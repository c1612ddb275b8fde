/*
 * Drives the uninstaller window from a removal script. launch builds the Window around the view,
 * then refreshInventory runs the script with --inventory and turns its answer into checkbox
 * states. reviewRemoval runs a --plan, shows it for confirmation, then runs the same arguments as
 * --execute-authorized with the SHA-256 of the plan that was shown. Every run goes through the
 * injected services, as the user or through the privileged runner, and the route is worked out
 * again at each step. Refusals appear in the status line with the button disabled, and the
 * inventory optional is the state that reviewRemoval and reportRemoval read.
 */
#include "uninstaller/UninstallerDelegate.h"

#include "uninstaller/LifecycleProbe.h"
#include "uninstaller/PrivilegedRun.h"
#include "uninstaller/UninstallerPalette.h"
#include "uninstaller/UserHome.h"

#include <juce_cryptography/juce_cryptography.h>

namespace audio_quorvelin
{
namespace
{
// Set by each constructor; a destructor clears it only while it still points at that delegate, so
// destroying an older delegate after a newer one was made leaves the newer one current.
UninstallerDelegate* theDelegate = nullptr;

const juce::String emDash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Any state other than "installed" or "missing" reads as unexpected; configure leaves such a box
// unticked and disabled.
juce::String stateText (const juce::String& state)
{
    if (state == "installed")
        return "Installed";
    if (state == "missing")
        return "Not installed";
    return "Unexpected item; will not remove";
}

/** Why a removal through pkexec did not run, for the user. */
juce::String describeRefusedAuthorisation (const ScriptRunResult& run, const juce::String& byHand)
{
    switch (authorisationOf (run))
    {
        case Authorisation::dismissed: return "Administrator authorization was cancelled; nothing was removed.";
        case Authorisation::refused: return "Administrator authorization was refused; nothing was removed.";
        case Authorisation::noAgent:
            // pkexec asks for the password through the desktop's authentication agent; a session
            // without one (a bare window manager, a remote display) gets no prompt at all.
            return "No authentication agent is running in this session to ask for the administrator password; "
                   "nothing was removed. Start the uninstaller from a desktop session, or remove by hand: " +
                byHand;
        case Authorisation::failed:
            return "Administrator authorization could not be asked for (" + run.standardError.trim() +
                "); nothing was removed. To remove by hand: " + byHand;
        case Authorisation::granted: break;
    }
    // Reached only for granted; execute calls this only when authorisation was not granted.
    return run.standardError;
}
} // namespace

// The trimmed standard error and the exit status go into one fixed sentence; for example "bad
// flag\n" with status 2 ends in "(bad flag error 2.)".
juce::String describeScriptFailure (const juce::String& standardError, int status)
{
    return juce::String::fromUTF8 ("The operation couldn\xe2\x80\x99t be completed. (") + standardError.trim() +
        " error " + juce::String (status) + ".)";
}

// Holds the delegate's view without owning it, and ends the application through the callback when
// it is closed.
class UninstallerDelegate::Window : public juce::DocumentWindow
{
public:
    Window (UninstallerView& content, std::function<void()> onClose)
        : juce::DocumentWindow ("Uninstall Zyk Quorvelin", uninstaller_palette::background, closeButton)
        , closed (std::move (onClose))
    {
        setUsingNativeTitleBar (false);
        // The view is a member of the delegate, so the window does not own it; true makes the
        // window resize whenever the view does, which is how fitToStatus grows the window.
        setContentNonOwned (&content, true);
        setResizable (false, false);
        // The view's cap leaves room for the title bar and both borders; for example a user area
        // 800 high, a 26 title bar and a 4 border give 766. setMaximumHeight raises anything below
        // 440 to 440.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            content.setMaximumHeight (
                display->userArea.getHeight() - getTitleBarHeight() - 2 * getBorderThickness().getTop());
        centreWithSize (getWidth(), getHeight());
    }

    // The content grows with a long status: the window grows with it and stays on the screen.
    void childBoundsChanged (juce::Component* child) override
    {
        juce::DocumentWindow::childBoundsChanged (child);
        // A taller window is moved or cut back so that it stays inside the primary display's user
        // area.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            setBounds (getBounds().constrainedWithin (display->userArea));
    }

    // Linux has no application that lives on without a window, as a Mac application does
    // in its Dock: closing the only window ends the uninstaller.
    void closeButtonPressed() override
    {
        // Without a callback, the close button does nothing.
        if (closed)
            closed();
    }

private:
    std::function<void()> closed;
};

UninstallerDelegate::UninstallerDelegate (UninstallerServices s)
    : services (std::move (s))
{
    theDelegate = this;
}

UninstallerDelegate::~UninstallerDelegate()
{
    if (theDelegate == this)
        theDelegate = nullptr;
    // The view is not the window's to delete; detaching it first leaves it untouched when the
    // window member is destroyed.
    if (window != nullptr)
        window->clearContentComponent();
}

UninstallerDelegate* UninstallerDelegate::current() noexcept { return theDelegate; }

void UninstallerDelegate::launch (const juce::StringArray& arguments)
{
    JUCE_ASSERT_MESSAGE_THREAD
    view.remove.onClick = [this] { reviewRemoval(); };
    window = std::make_unique<Window> (view, [this] {
        if (services.terminate)
            services.terminate();
    });
    window->setVisible (true);
    window->toFront (true);

    // Asked for once the window exists, because every outcome lands in its status line and
    // checkboxes.
    refreshInventory();

    // Any other argument list, or a destination that lifecycleProbeDestination rejects, just
    // leaves the window running.
    if (arguments.size() == 2 && arguments[0] == "--lifecycle-probe")
        if (auto destination = lifecycleProbeDestination (arguments[1]))
        {
            // If the delegate is destroyed within the 250 ms, the weak reference is empty and the
            // probe never runs.
            juce::WeakReference<UninstallerDelegate> weak (this);
            juce::Timer::callAfterDelay (250, [weak, file = *destination] {
                if (auto* self = weak.get())
                    self->runLifecycleProbe (file);
            });
        }
}

RemovalRoute UninstallerDelegate::currentRoute() const
{
    // Not cached: each call judges the script and the user as they are now.
    return routeForRemoval (services.removalScript, services.user);
}

bool UninstallerDelegate::requireRoute (const RemovalRoute& route)
{
    // A refused route shows its own problem. A root install without the privileged runner shows
    // the install hint and the command that removes it by hand.
    if (route.rights == RemovalRights::refused)
        view.status.setText (route.problem);
    else if (route.rights == RemovalRights::administrator && ! isPrivilegedRunnerInstalled (services.privilegedRunner))
        view.status.setText ("Removal needs " + services.privilegedRunner.getFullPathName() +
            ", which is not installed. To get it: sudo apt-get install pkexec. To remove by hand instead: " +
            removalByHand (route.script, route.installOwner, services.user));
    else
        return true;
    // Both refusals disable the button; the accepted route leaves the button as it was.
    view.remove.setEnabled (false);
    return false;
}

std::optional<juce::String> UninstallerDelegate::requireUserHome()
{
    const auto home = resolveUserHome (services.userHome, services.user);
    // Both asGiven and resolved hand on a folder. Only a refused home stops the flow, with a
    // by-hand command built from the current route.
    if (home.route != UserHomeRoute::refused)
        return home.folder;
    const auto route = currentRoute();
    view.status.setText (home.problem (removalByHand (route.script, route.installOwner, services.user)));
    view.remove.setEnabled (false);
    return std::nullopt;
}

bool UninstallerDelegate::requireScript()
{
    if (services.removalScript.existsAsFile())
        return true;
    // The uninstaller and its script go together, and only with the rest of the product: a
    // window that outlived them (another removed everything) has nothing left to ask about.
    if (! services.application.exists())
        showNothingInstalled ("The uninstaller has been removed, which happens only once nothing else of Zyk "
                              "Quorvelin is left: nothing is installed to remove. Close this window to finish.");
    else if (services.fatal)
        services.fatal ("Signed removal engine is missing");
    return false;
}

void UninstallerDelegate::refreshInventory()
{
    // Order matters: script first, then a home the script may be given, then the listing.
    if (! requireScript())
        return;
    const auto home = requireUserHome();
    if (! home.has_value())
        return;

    juce::String failure;
    try
    {
        // The listing always runs with the user's rights, whatever the removal route.
        const auto result =
            services.run (services.removalScript, { "--inventory", "--user-home", home->toStdString() });
        // On any failure, inventory keeps its previous value (empty at first) and the button is
        // left as it was.
        if (result.exitStatus != 0)
            failure = describeScriptFailure (result.standardError, result.exitStatus);
        else if (auto decoded = RemovalInventory::fromJson (result.standardOutput))
            inventory = std::move (decoded);
        else
            failure = juce::String::fromUTF8 (
                "The data couldn\xe2\x80\x99t be read because it isn\xe2\x80\x99t in the correct format.");
    }
    catch (const ScriptLaunchError& e)
    {
        // A script that could not be started is reported in the same status line as one that
        // exited with an error.
        failure = e.what();
    }

    if (failure.isNotEmpty())
    {
        view.status.setText ("Unable to verify installed components: " + failure);
        return;
    }

    // The checkboxes show what is installed even when the route check below then disables removal.
    configureComponents (*inventory);
    if (! requireRoute (currentRoute()))
        return;
    view.status.setText (
        "Installed components are selected by default. Components marked unexpected are never removed.");
    // The button is enabled only after the script, the home folder, the inventory and the route
    // have all passed.
    view.remove.setEnabled (true);
}

void UninstallerDelegate::configure (juce::ToggleButton& box, const juce::String& name, const juce::String& state)
{
    // For example "VST3" with "missing" becomes the name, the separator and "Not installed",
    // unticked and disabled.
    box.setButtonText (name + emDash + stateText (state));
    const bool installed = state == "installed";
    box.setToggleState (installed, juce::dontSendNotification);
    box.setEnabled (installed);
}

void UninstallerDelegate::configureComponents (const RemovalInventory& components)
{
    configure (view.au, "Audio Unit (AUv2)", components.auv2);
    configure (view.vst3, "VST3", components.vst3);
    configure (view.hal, "Zyk Quorvelin 8ch Driver", components.hal);
}

juce::StringArray UninstallerDelegate::selectedKeys() const
{
    juce::StringArray keys;
    // Only ticked boxes are added, always in the order auv2, vst3, hal. configure ticks only
    // installed ones, and the user may untick them.
    for (auto [box, key] :
        { std::pair { &view.au, "auv2" }, std::pair { &view.vst3, "vst3" }, std::pair { &view.hal, "hal" } })
        if (box->getToggleState())
            keys.add (key);
    return keys;
}

// Support goes only when it is installed and every installed component is selected; for example an
// installed but unticked auv2 gives false. The caller must have checked that inventory is present.
bool UninstallerDelegate::savedDataRuleHolds() const
{
    const auto selected = selectedKeys();
    for (auto [state, key] : { std::pair { inventory->auv2, "auv2" }, std::pair { inventory->vst3, "vst3" },
             std::pair { inventory->hal, "hal" } })
        if (state == "installed" && ! selected.contains (key))
            return false;
    return inventory->support == "installed";
}

std::vector<std::string> UninstallerDelegate::planArguments (
    const juce::StringArray& keys, const juce::String& home, bool removeSupport) const
{
    // For example keys {auv2, hal} give "auv2,hal"; no keys give an empty components argument.
    std::vector<std::string> arguments { "--plan", "--components", keys.joinIntoString (",").toStdString(),
        "--user-home", home.toStdString() };
    if (view.data.getToggleState())
        arguments.push_back ("--remove-data");
    if (removeSupport)
        arguments.push_back ("--remove-support");
    return arguments;
}

void UninstallerDelegate::reviewRemoval()
{
    // The inventory check keeps savedDataRuleHolds from dereferencing an empty inventory.
    JUCE_ASSERT_MESSAGE_THREAD
    if (! inventory.has_value() || ! requireScript())
        return;
    // Decided again at the click: the route the window showed may no longer hold.
    const auto route = currentRoute();
    if (! requireRoute (route))
        return;
    const auto home = requireUserHome();
    if (! home.has_value())
        return;

    auto& alerts = *services.alerts;
    const auto keys = selectedKeys();
    // Worked out before the emptiness check, so support removal alone counts as something to do.
    const bool removeSupport = savedDataRuleHolds();
    if (keys.isEmpty() && ! view.data.getToggleState() && ! removeSupport)
    {
        alerts.showMessage (
            "Nothing selected", "Select at least one installed component or the separate data-removal option.");
        return;
    }

    auto arguments = planArguments (keys, *home, removeSupport);
    ScriptRunResult plan;
    try
    {
        // The plan always runs with the user's rights; only the execution goes through the
        // privileged route.
        plan = services.run (route.script, arguments);
    }
    catch (const ScriptLaunchError& e)
    {
        alerts.showMessage ("Removal error", e.what());
        return;
    }
    if (plan.exitStatus != 0)
    {
        alerts.showMessage ("Cannot create removal plan", plan.standardError);
        return;
    }

    // The script's plan text is shown as it is; cancelling removes nothing.
    if (! alerts.askToConfirm (UninstallerAlerts::Style::warning, "Review exact removal plan", plan.standardOutput,
            "Remove Selected Items", "Cancel"))
        return;

    // The second, critical confirmation appears only when saved data is to go.
    if (view.data.getToggleState() &&
        ! alerts.askToConfirm (UninstallerAlerts::Style::critical, "Remove saved product data?",
            "This permanently removes Zyk Quorvelin settings, presets, routing profiles, hosted plug-in state, UI "
            "preferences and activity-label mappings. DAW projects are never removed.",
            "Remove Saved Data", "Keep Saved Data"))
        return;

    // The execution gets the plan's own arguments and the digest of the plan the user read, so
    // that it removes exactly what was reviewed or nothing.
    arguments.front() = "--execute-authorized";
    // The digest is taken over the plan's raw output bytes, so exactly what the script printed is
    // hashed.
    arguments.push_back ("--plan-digest");
    arguments.push_back (
        juce::SHA256 (plan.standardOutputBytes.data(), plan.standardOutputBytes.size()).toHexString().toStdString());

    // Nothing comes back when the run could not start or was not authorised; then there is no
    // report and no refresh.
    if (const auto execution = execute (route, arguments))
        reportRemoval (*execution, keys, removeSupport);
}

std::optional<ScriptRunResult> UninstallerDelegate::execute (
    const RemovalRoute& route, const std::vector<std::string>& arguments)
{
    auto& alerts = *services.alerts;
    ScriptRunResult execution;
    try
    {
        execution = route.rights == RemovalRights::administrator ? services.runPrivileged (route.script, arguments)
                                                                 : services.run (route.script, arguments);
    }
    catch (const ScriptLaunchError& e)
    {
        alerts.showMessage ("Removal error", e.what());
        return std::nullopt;
    }
    // Only privileged runs are checked for authorisation. A user-rights run that exits with an
    // error goes on to the report like any other.
    if (route.rights == RemovalRights::administrator && authorisationOf (execution) != Authorisation::granted)
    {
        alerts.showMessage ("Removal did not complete",
            describeRefusedAuthorisation (execution, removalByHand (route.script, route.installOwner, services.user)));
        return std::nullopt;
    }
    return execution;
}

void UninstallerDelegate::reportRemoval (
    const ScriptRunResult& execution, const juce::StringArray& keys, bool removeSupport)
{
    // What is installed now stands behind the report, whatever went and whatever failed.
    if (! services.removalScript.existsAsFile())
    {
        // The removal left nothing of the product and took the uninstaller and its script
        // last: there is no script left to ask, and nothing left to ask about.
        showNothingInstalled ("Nothing of Zyk Quorvelin is installed any more: the uninstaller removed itself "
                              "last. Close this window to finish.");
    }
    else
    {
        // After a partial removal the window lists what remains, so a second review starts from
        // the truth.
        refreshInventory();
    }

    const bool complete = execution.exitStatus == 0;
    auto message = execution.standardOutput.trimEnd();
    // For example an empty output and the error "x" give just "x"; with output present, the error
    // follows after a blank line.
    if (! complete)
        message << (message.isEmpty() ? "" : "\n\n") << execution.standardError.trim();
    // Each program loads the driver once, as it starts.
    if (keys.contains ("hal") && (! inventory.has_value() || inventory->hal != "installed"))
        message << "\n\nA DAW or the Standalone that is already running keeps Zyk Quorvelin 8ch among its input "
                   "devices until it is restarted.";
    services.alerts->showMessage (complete ? "Removal complete" : "Removal did not complete", message);

    // The application ends only after a complete removal that also took the support files.
    if (complete && removeSupport && services.terminate)
        services.terminate();
}

void UninstallerDelegate::showNothingInstalled (const juce::String& why)
{
    inventory.reset();
    // Every state is "missing", so each box is unticked and disabled. The inventory reset makes
    // reviewRemoval return at once.
    configureComponents ({ "missing", "missing", "missing", "missing" });
    view.status.setText (why);
    view.remove.setEnabled (false);
}

void UninstallerDelegate::runLifecycleProbe (const juce::File& destination)
{
    // The probe's one-line result is written to the accepted destination, then the application
    // ends.
    const auto line = probeLifecycle (*this);
    writeLifecycleResult (destination, line);
    if (services.terminate)
        services.terminate();
}

} // namespace audio_quorvelin
