#pragma once

#include "hosting/HostedPluginBusModel.h"
#include "hosting/HostedPluginConfiguration.h"
#include "hosting/HostedPluginStatus.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** One layout tried during a negotiation. */
struct HostedPluginLayoutAttempt
{
    HostedPluginInputLayoutKind kind = HostedPluginInputLayoutKind::none;
    juce::AudioProcessor::BusesLayout candidate;
    juce::AudioProcessor::BusesLayout readback; // what the processor reported after the attempt
    bool supported = false; // checkBusesLayoutSupported said yes (recorded only)
    bool applied = false; // setBusesLayout returned true
    bool accepted = false; // the candidate became the layout
    bool restored = false; // after a rejection the initial layout came back exactly
    bool threw = false;
};

/** The record of one negotiation. */
struct HostedPluginBusNegotiation
{
    std::int32_t requestedInputChannels = 0;
    juce::AudioProcessor::BusesLayout initialLayout;
    std::vector<HostedPluginLayoutAttempt> attempts; // in the order tried
    HostedPluginInputLayoutKind appliedKind = HostedPluginInputLayoutKind::none;
    bool applied = false;
    bool restoreFailed = false;

    /** The accepted layout: the last attempt's read-back. Only meaningful when applied. */
    const juce::AudioProcessor::BusesLayout& acceptedLayout() const { return attempts.back().readback; }
};

struct HostedPluginNegotiationResult
{
    std::shared_ptr<HostedPluginBusNegotiation> negotiation; // always set
    HostedPluginErrorCode errorCode = HostedPluginErrorCode::none;
    juce::String message;

    bool succeeded() const noexcept { return errorCode == HostedPluginErrorCode::none; }
};

/** The description of the prepared plug-in, made once per successful preparation. */
struct HostedPluginRuntimeDescription
{
    HostedPluginBusModel busModel;
    HostedPluginInputLayoutKind layoutKind = HostedPluginInputLayoutKind::none;
    juce::AudioProcessor::BusesLayout layout;
    double sampleRate = 0.0;
    std::int32_t maximumBlockSize = 0;
    std::int32_t latencySamples = 0; // never below 0
    std::uint64_t streamToken = 0;
    std::uint64_t generation = 0; // of the realtime state made for it
    std::int32_t totalInputChannels = 0;
    std::int32_t totalOutputChannels = 0;
    std::int32_t scratchChannelCount = 1; // the larger total, at least 1
    std::vector<std::int32_t> inputBusChannelCounts; // per bus; 0 for a disabled bus
    std::vector<std::int32_t> outputBusChannelCounts;
};

/** Fits the processor's buses to a per-bus input channel request, with an exact read-back of
    every layout tried. A saved topology, when given, is the only candidate. After a failure the
    processor is back in its initial layout, unless the result is code 14 (not restorable).
    Message thread; the processor may throw and the throw is recorded, not passed on. */
HostedPluginNegotiationResult negotiateBuses (juce::AudioPluginInstance& processor, const std::vector<int>& busChannels,
    const HostedPluginTopology* savedTopology);

/** The processor's buses as the panels and the core see them. */
std::shared_ptr<HostedPluginBusModel> inspectBuses (
    juce::AudioPluginInstance& processor, const HostedPluginIdentity& identity);
HostedPluginBusDescription inspectBus (juce::AudioPluginInstance& processor, bool isInput, int busIndex);

HostedPluginTopology topologyForLayout (const juce::AudioProcessor::BusesLayout& layout);

/** The layout a saved topology describes, when it lists exactly these bus counts consistently. */
std::optional<juce::AudioProcessor::BusesLayout> layoutForTopology (
    const HostedPluginTopology& topology, int inputBusCount, int outputBusCount);

bool channelSetArraysEqual (
    const juce::Array<juce::AudioChannelSet>& a, const juce::Array<juce::AudioChannelSet>& b) noexcept;
/** Equal input sets and equal output sets. */
bool layoutsEqual (const juce::AudioProcessor::BusesLayout& a, const juce::AudioProcessor::BusesLayout& b) noexcept;

} // namespace audio_quorvelin
