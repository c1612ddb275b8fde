#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** The result of every complete-setup preset operation; its message is shown to the user. */
struct RoutingPresetOperationResult
{
    bool succeeded = false; // for a recall in progress: it has started
    juce::Uuid profileUuid = juce::Uuid::null();
    juce::String message;
    bool finished = true; // false while a recall still restores its plug-in or rolls back
    /** 0 not running at the start or not a recall; 1 applied, restart requested; 2 applied, not
        restarted; 3 rolled back, restart requested; 4 failed, not restarted. */
    int audioInputRestart = 0;
};

} // namespace audio_quorvelin
