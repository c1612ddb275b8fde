#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** What a preset recall did with Audio Input that was running when it started. */
enum class AudioInputRestart : int
{
    notApplicable = 0, // not running at the start, or not a recall
    appliedRestartRequested = 1,
    appliedNotRestarted = 2,
    rolledBackRestartRequested = 3,
    failedNotRestarted = 4
};

/** The result of every complete-setup preset operation; its message is shown to the user. */
struct RoutingPresetOperationResult
{
    bool succeeded = false; // for a recall in progress: it has started
    juce::Uuid profileUuid = juce::Uuid::null();
    juce::String message;
    bool finished = true; // false while a recall still restores its plug-in or rolls back
    AudioInputRestart audioInputRestart = AudioInputRestart::notApplicable;
};

} // namespace audio_quorvelin
