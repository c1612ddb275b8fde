/*
 * Wires the uninstaller's services to the real system: modal MessageDialog alerts, the removal
 * script found beside the executable, the account's home folder, direct runs through runProgram,
 * privileged runs through pkexec, and exit through the given quit callback.
 */
#include "uninstaller/ProductionUninstallerServices.h"

#include "uninstaller/MessageDialog.h"
#include "uninstaller/PrivilegedRun.h"
#include "uninstaller/UserHome.h"

#include <iostream>

namespace audio_quorvelin
{

void ModalUninstallerAlerts::showMessage (const juce::String& title, const juce::String& text)
{
    MessageDialog dialog (title, text, { "OK" });
    MessageDialog::runModal (dialog, title);
}

bool ModalUninstallerAlerts::askToConfirm (Style style, const juce::String& title, const juce::String& text,
    const juce::String& confirmButton, const juce::String& cancelButton)
{
    MessageDialog dialog (title, text, { confirmButton, cancelButton }, style == Style::critical);
    // The confirm button is index 0 because it is listed first; cancel, the window's close button
    // and escape (-1) all count as no.
    return MessageDialog::runModal (dialog, title) == 0;
}

UninstallerServices makeProductionUninstallerServices (
    const juce::File& executable, UninstallerAlerts& alerts, std::function<void (int exitCode)> quit)
{
    UninstallerServices services;
    services.application = executable;
    services.removalScript = executable.getSiblingFile ("uninstall_zyk_quorvelin_plugins.sh");
    services.userHome = accountHome (services.user);
    services.run = [] (const juce::File& program, const std::vector<std::string>& arguments) {
        return runProgram (program.getFullPathName().toStdString(), arguments);
    };
    services.privilegedRunner = productionPrivilegedRunner;
    services.runPrivileged = [] (const juce::File& script, const std::vector<std::string>& arguments) {
        return runScriptWithAdministratorRights (productionPrivilegedRunner, script, arguments);
    };
    services.alerts = &alerts;
    services.terminate = [quit] { quit (0); };
    // The message goes to standard error before the modal alert is shown, and the process quits
    // with status 1 only after the alert is closed.
    services.fatal = [quit, &alerts] (const juce::String& message) {
        std::cerr << message << std::endl;
        alerts.showMessage ("Uninstall Zyk Quorvelin", message);
        quit (1);
    };
    return services;
}

} // namespace audio_quorvelin
