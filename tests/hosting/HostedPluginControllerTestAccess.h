#pragma once

#include "hosting/HostedPluginController.h"

namespace audio_quorvelin
{

/** What tests reach inside the controller: the hosted instance, and the pause flag. */
struct HostedPluginControllerTestAccess
{
    static juce::AudioPluginInstance* processor (HostedPluginController& controller)
    {
        return controller.processor.get();
    }

    /** Holds the audio thread off as a pausing capture does, without running one. */
    static void pause (HostedPluginController& controller, bool paused) { controller.pauseRealtime.store (paused); }
};

} // namespace audio_quorvelin
