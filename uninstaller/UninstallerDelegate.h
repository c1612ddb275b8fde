#pragma once

#include "uninstaller/RemovalInventory.h"
#include "uninstaller/RemovalRoute.h"
#include "uninstaller/ScriptRunner.h"
#include "uninstaller/UninstallerView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace audio_quorvelin
{

/** The modal alerts the uninstaller shows. */
class UninstallerAlerts
{
public:
    enum class Style
    {
        warning,
        critical
    };

    virtual ~UninstallerAlerts() = default;

    /** A message with the single default button. */
    virtual void showMessage (const juce::String& title, const juce::String& text) = 0;

    /** True when the user chose the first (confirming) button. */
    virtual bool askToConfirm (Style style, const juce::String& title, const juce::String& text,
        const juce::String& confirmButton, const juce::String& cancelButton) = 0;
};

/** Everything the uninstaller reaches outside itself; production fills it in
    makeProductionUninstallerServices, tests with their own doubles. */
struct UninstallerServices
{
    juce::File application; // the uninstaller's own program
    juce::File removalScript; // beside the application; may be missing
    juce::String userHome; // the user's home folder, as the account names it (it may be a symbolic link)
    uid_t user = ::getuid(); // the user running the uninstaller, whose own install needs no administrator
    /** Runs a program (the removal script) as the user. Throws ScriptLaunchError. */
    std::function<ScriptRunResult (const juce::File& program, const std::vector<std::string>& arguments)> run;
    /** Runs the removal script with administrator rights. Throws ScriptLaunchError. */
    std::function<ScriptRunResult (const juce::File& script, const std::vector<std::string>& arguments)> runPrivileged;
    /** The program runPrivileged goes through: without it nothing can be removed, and the
        uninstaller says so at start instead of offering a removal. */
    juce::File privilegedRunner;
    UninstallerAlerts* alerts = nullptr;
    std::function<void()> terminate; // ends the application
    std::function<void (const juce::String&)> fatal; // a fatal error: reported, then the application ends
};

/** The uninstaller's application logic: one window, an inventory from the removal script,
    one checkbox per component, and the review, confirm and remove flow. It deletes nothing
    and decides nothing about paths itself: the script lists, plans and performs. It decides
    only with whose rights the script runs (routeForRemoval): root's install through pkexec,
    the user's own install as the user, and any other install not at all.

    Message thread only; every script run blocks it until the script exits. */
class UninstallerDelegate
{
public:
    explicit UninstallerDelegate (UninstallerServices services);
    ~UninstallerDelegate();

    /** Makes and shows the window, then asks the script for the inventory. With exactly
        ("--lifecycle-probe", destination) as arguments and an acceptable destination, the
        lifecycle probe runs 0.25 s later. */
    void launch (const juce::StringArray& arguments);

    void refreshInventory();
    void reviewRemoval();

    /** Titles and enables a component checkbox from its inventory state: on and enabled
        exactly when installed. */
    static void configure (juce::ToggleButton& box, const juce::String& name, const juce::String& state);

    UninstallerView& getView() noexcept { return view; }
    juce::DocumentWindow* getWindow() const noexcept { return window.get(); }
    const std::optional<RemovalInventory>& getInventory() const noexcept { return inventory; }

    /** The delegate the running application has, if any. */
    static UninstallerDelegate* current() noexcept;

private:
    class Window;
    JUCE_DECLARE_WEAK_REFERENCEABLE (UninstallerDelegate)

    bool requireScript();
    void configureComponents (const RemovalInventory& components);
    /** Whether the install may be removed by `route`; when it may not (refused, or root's install
        without the privileged runner), says why in the status line with the command that
        removes it by hand, disables the button and returns false. */
    bool requireRoute (const RemovalRoute& route);
    RemovalRoute currentRoute() const;
    /** The user's home folder as the script gets it (resolveUserHome); nothing when someone else
        could change where it leads, which the status line then says, with what to do, and the
        button is disabled. */
    std::optional<juce::String> requireUserHome();
    /** Runs the reviewed plan with the route's rights; nothing when it could not start. */
    std::optional<ScriptRunResult> execute (const RemovalRoute& route, const std::vector<std::string>& arguments);
    /** After the removal ran: what is installed now, then what went and what failed. */
    void reportRemoval (const ScriptRunResult& execution, const juce::StringArray& keys, bool removeSupport);
    std::vector<std::string> planArguments (
        const juce::StringArray& keys, const juce::String& home, bool removeSupport) const;
    bool savedDataRuleHolds() const;
    juce::StringArray selectedKeys() const;
    void runLifecycleProbe (const juce::File& destination);
    /** After a removal that took the uninstaller with it: every component not installed,
        nothing more to review, and `why` in the status line. */
    void showNothingInstalled (const juce::String& why);

    UninstallerServices services;
    UninstallerView view;
    std::unique_ptr<juce::DocumentWindow> window;
    std::optional<RemovalInventory> inventory;
};

/** The generic sentence for a script that exited with `status`, `standardError` as its domain. */
juce::String describeScriptFailure (const juce::String& standardError, int status);

} // namespace audio_quorvelin
