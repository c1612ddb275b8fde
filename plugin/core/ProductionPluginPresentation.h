#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audio_quorvelin
{

/** How far the setup is from being able to run: without an input device, with a routing that
    does not yet carry the input to an output, or ready. */
enum class SetupReadiness
{
    noDevice,
    routingIncomplete,
    ready
};

/** Everything the editor says about the plug-in's state, made from one runtime snapshot. */
struct ProductionPluginPresentation
{
    std::int32_t severity = 0; // 0 running normally, 1 informational, 2 needs attention
    juce::String status; // the headline
    juce::String guidance; // what to do next; may be empty
    juce::String device;
    juce::String physicalEndpoints;
    juce::String permission;
    juce::String ownership;
    juce::String bridge;
    juce::String audioReturn;
    juce::String hostedProcessor;
    juce::String routing;
    juce::String hostMidiInput;
    juce::String midiOutput;
    juce::String projectSave; // how the last project save went; empty before the first one
    juce::String diagnosticsReport; // at most 8192 characters
    juce::String summary; // at most 4096 characters
    bool acquisitionRunning = false; // acquisition phases 3 to 7
    bool canStart = true;
    bool runningOrDeviceSelected = false;
};

} // namespace audio_quorvelin
