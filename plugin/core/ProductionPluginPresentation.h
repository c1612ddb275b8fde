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

/** How the status panel colours its headline and dot. */
enum class StatusTone
{
    attention, // red: something failed or needs the user
    caution, // amber: something is missing or waits for the user
    receiving, // green, pulsing: audio input is running
    working, // grey: starting or stopping
    stopped // dim red: ready, but audio input is off
};

/** What the status panel shows and allows, before the editor's own short-lived messages (a
    refused action, a pending mode change) are laid over it. */
struct StatusPanelPresentation
{
    SetupReadiness readiness = SetupReadiness::noDevice;
    juce::String headline;
    juce::String guidance;
    StatusTone tone = StatusTone::caution;
    bool yieldsToModeChange = false; // a transition that a pending mode change's own headline replaces
    bool startEnabled = false;
};

/** Counts the editor's routing view makes from the snapshot and the hosted bus model, which the
    readiness rule needs beside the snapshot. */
struct RoutingViewCounts
{
    int completePaths = 0; // Audio Links whose path reaches the output
};

/** How much the headline asks of the user. */
enum class StatusSeverity : std::int32_t
{
    runningNormally = 0,
    informational = 1,
    needsAttention = 2
};

/** Everything the editor says about the plug-in's state, made from one runtime snapshot. */
struct ProductionPluginPresentation
{
    StatusSeverity severity = StatusSeverity::runningNormally;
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
    StatusPanelPresentation panel;
};

} // namespace audio_quorvelin
