// The editor's 10 Hz refresh and the choice lists behind its menus.
#include "core/FeasibilityPluginEditor.h"

namespace audio_quorvelin
{

void FeasibilityPluginEditor::timerCallback() {}
void FeasibilityPluginEditor::rebuildDeviceChoices() {}
void FeasibilityPluginEditor::rebuildSampleRateChoices() {}
void FeasibilityPluginEditor::rebuildBufferChoices() {}
void FeasibilityPluginEditor::rebuildHostedProcessorChoices() {}
void FeasibilityPluginEditor::rebuildMidiOutputChoices() {}
// refreshStatus calls this on every refresh with the same snapshot it used for the hosted plug-in
// texts.
void FeasibilityPluginEditor::rebuildHostedOutputChoices (const ProductionPluginRuntimeSnapshot&) {}
void FeasibilityPluginEditor::refreshRoutingPresetButton() {}
void FeasibilityPluginEditor::updateCurrentRoutingPresetLabel() {}
void FeasibilityPluginEditor::refreshRoutingPresentation() {}
std::vector<AudioDeviceSnapshot> FeasibilityPluginEditor::makeRoutingDeviceSnapshots (
    const ProductionPluginRuntimeSnapshot&) const
{
    return {};
}
EngineConfiguration FeasibilityPluginEditor::makeRoutingEngineConfiguration (
    const ProductionPluginRuntimeSnapshot&) const
{
    return {};
}
// refreshStatus passes the selected device uid here first on every refresh, before the activity
// indicators are updated with the acquisition state.
void FeasibilityPluginEditor::refreshInputActivitySemanticLabels (const juce::String&) {}
void FeasibilityPluginEditor::persistInputActivitySemanticLabels() {}
void FeasibilityPluginEditor::setInputActivityLabelsExpanded (bool) {}
// resized calls this after laying out the main bands, and only in the main view.
void FeasibilityPluginEditor::updateInputActivityLabelConfigurationVisibility() {}

} // namespace audio_quorvelin
