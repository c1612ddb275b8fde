#include "uninstaller/ProductionUninstallerServices.h"

#include "uninstaller/PrivilegedRun.h"

#include <iostream>

namespace audio_quorvelin
{

void ModalUninstallerAlerts::showMessage (const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::InfoIcon, title, text);
}

bool ModalUninstallerAlerts::askToConfirm (Style style, const juce::String& title, const juce::String& text,
    const juce::String& confirmButton, const juce::String& cancelButton)
{
    const auto icon =
        style == Style::critical ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::QuestionIcon;
    return juce::AlertWindow::showOkCancelBox (icon, title, text, confirmButton, cancelButton);
}

UninstallerServices makeProductionUninstallerServices (
    const juce::File& executable, UninstallerAlerts& alerts, std::function<void (int exitCode)> quit)
{
    UninstallerServices services;
    services.application = executable;
    services.removalScript = executable.getSiblingFile ("uninstall_zyk_quorvelin_plugins.sh");
    services.userHome = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    services.run = [] (const juce::File& program, const std::vector<std::string>& arguments) {
        return runProgram (program.getFullPathName().toStdString(), arguments);
    };
    services.privilegedRunner = productionPrivilegedRunner;
    services.runPrivileged = [] (const juce::File& script, const std::vector<std::string>& arguments) {
        return runScriptWithAdministratorRights (productionPrivilegedRunner, script, arguments);
    };
    services.alerts = &alerts;
    services.terminate = [quit] { quit (0); };
    services.fatal = [quit, &alerts] (const juce::String& message) {
        std::cerr << message << std::endl;
        alerts.showMessage ("Uninstall Zyk Quorvelin", message);
        quit (1);
    };
    return services;
}

} // namespace audio_quorvelin
