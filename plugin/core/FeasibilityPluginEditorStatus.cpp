// The editor's status display.
#include "core/FeasibilityPluginEditor.h"

namespace audio_quorvelin
{

void FeasibilityPluginEditor::refreshStatus() {}
void FeasibilityPluginEditor::setTransientActionFeedback (TransientActionFeedbackKind kind)
{
    transientFeedbackKind = kind;
}
void FeasibilityPluginEditor::clearTransientActionFeedback()
{
    transientFeedbackKind = TransientActionFeedbackKind::None;
    transientFeedbackText = {};
    transientFeedbackUntilMilliseconds = 0.0;
}
juce::String FeasibilityPluginEditor::selectedDeviceDisplayName (const ProductionPluginRuntimeSnapshot&) const
{
    return {};
}

} // namespace audio_quorvelin
