// What the editor does when the user acts: the handlers its constructor installs on the controls,
// the panels' and the browser's callbacks, confirmations, presets, support and export.
#include "core/FeasibilityPluginEditor.h"

namespace audio_quorvelin
{

// The overlay that resized sizes to the editor's full bounds shows the question, so it covers the
// main view and the detail views alike; the completion receives the user's yes or no.
void FeasibilityPluginEditor::showConfirmation (juce::String title, juce::String message, juce::String confirmText,
    std::function<void (bool)> completion, bool destructive)
{
    confirmationOverlay.show (
        std::move (title), std::move (message), std::move (confirmText), std::move (completion), destructive);
}

// Passes the processor's answer straight back, so the caller learns whether the mode change was
// accepted.
bool FeasibilityPluginEditor::selectInputSourceModeFromUser (InputSourceMode mode)
{
    return processor.setInputSourceModeFromUser (mode);
}

void FeasibilityPluginEditor::repairRouting() {}
void FeasibilityPluginEditor::openRoutingTarget (RoutingSignalFlow::Target) {}

juce::Result FeasibilityPluginEditor::clearHostedProcessorFromUser()
{
    return juce::Result::fail ("The hosted plug-in cannot be cleared right now.");
}

void FeasibilityPluginEditor::removeStaleDevicesWithConfirmation (std::vector<juce::String>) {}
void FeasibilityPluginEditor::rebuildDefaultRoutingWithConfirmation() {}
void FeasibilityPluginEditor::showRoutingPresetMenu() {}
void FeasibilityPluginEditor::promptForRoutingPresetName (
    juce::String, juce::String, std::function<void (juce::String)>)
{}
void FeasibilityPluginEditor::showRoutingPresetResult (
    const RoutingPresetOperationResult&, const juce::String&, const juce::String&)
{}
void FeasibilityPluginEditor::showSupportMenu() {}
void FeasibilityPluginEditor::performSupportAction (int) {}
void FeasibilityPluginEditor::beginDiagnosticsExport() {}

void FeasibilityPluginEditor::handleRoutingChange (const RoutingChangeNotification&) {}
void FeasibilityPluginEditor::toggleInputActivityLabels() {}
void FeasibilityPluginEditor::assignInputChannelLabel (int) {}
void FeasibilityPluginEditor::deviceChoiceChanged() {}
void FeasibilityPluginEditor::showDeviceMenu() {}
void FeasibilityPluginEditor::startOrStopAudioInput() {}
void FeasibilityPluginEditor::autoAcquisitionToggled() {}
void FeasibilityPluginEditor::sampleRateChoiceChanged() {}
void FeasibilityPluginEditor::bufferChoiceChanged() {}
void FeasibilityPluginEditor::showFormatMenu() {}
void FeasibilityPluginEditor::retryHostedProcessor() {}
void FeasibilityPluginEditor::toggleHostedEditor() {}
void FeasibilityPluginEditor::browseHostedProcessors() {}
void FeasibilityPluginEditor::hostedOutputChoiceChanged (int) {}
void FeasibilityPluginEditor::midiChoiceChanged() {}
void FeasibilityPluginEditor::showMidiMenu() {}
void FeasibilityPluginEditor::returnToMainView() {}
void FeasibilityPluginEditor::copyDiagnostics() {}
void FeasibilityPluginEditor::addLogicalChannelFromPanel (juce::String, bool, std::optional<juce::String>) {}
void FeasibilityPluginEditor::applyRoutingEditFromPanel (const RoutingEditVariant&) {}
void FeasibilityPluginEditor::confirmAudioLinkRemoval (juce::String, juce::String, std::function<void (bool)>) {}

juce::Result FeasibilityPluginEditor::loadHostedProcessorFromBrowser (const HostedPluginIdentity&)
{
    return juce::Result::fail ("The selected plug-in could not be loaded.");
}

void FeasibilityPluginEditor::rescanHostedProcessors() {}
void FeasibilityPluginEditor::resetHostedProcessorListWithConfirmation() {}
void FeasibilityPluginEditor::clearUnresolvedRoutingWithConfirmation() {}

} // namespace audio_quorvelin
