#pragma once

#include "uninstaller/UninstallerDelegate.h"

namespace audio_quorvelin
{

/** Modal dialogs whose text wraps whole and scrolls (MessageDialog). */
class ModalUninstallerAlerts : public UninstallerAlerts
{
public:
    void showMessage (const juce::String& title, const juce::String& text) override;
    bool askToConfirm (Style style, const juce::String& title, const juce::String& text,
        const juce::String& confirmButton, const juce::String& cancelButton) override;
};

/** The services of the installed application: the removal script beside `executable`, the
    user's home folder as the password database names it (accountHome), the script run directly
    and through pkexec, modal alerts. */
UninstallerServices makeProductionUninstallerServices (
    const juce::File& executable, UninstallerAlerts& alerts, std::function<void (int exitCode)> quit);

} // namespace audio_quorvelin
