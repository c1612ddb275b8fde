// The editor's fixed layout.
#include "core/FeasibilityPluginEditor.h"

namespace audio_quorvelin
{

void FeasibilityPluginEditor::resized() {}

} // namespace audio_quorvelin
