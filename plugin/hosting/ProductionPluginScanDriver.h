#pragma once

#include "hosting/PluginScanDriver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace audio_quorvelin
{

/** Replacements for the two ways the production driver finds things, and a seam in its scan;
    all empty in production, set by tests that point the driver at their own candidates or hold
    a scan at a chosen moment. */
struct ProductionPluginDiscoveryHooks
{
    /** The description of an Audio Unit identifier; the component registry's by default. */
    std::function<std::optional<juce::PluginDescription> (const juce::String& fileOrIdentifier)>
        readAudioUnitDescription;
    /** The identifiers to scan for a format; when it gives a value, that list replaces the
        format's own search of its default locations. */
    std::function<std::optional<juce::StringArray> (const juce::String& formatName)> identifiersForFormat;
    /** Called on the scan thread once a worker request for a candidate has ended, before the
        candidate's claim on the dead-man's pedal ends: its line is still there and its scan
        still under way, as every other process sees it. */
    std::function<void (const PluginScanCandidate& candidate)> candidateAnswered;
};

/** The production driver: Audio Units are described from the component registry without
    being loaded, VST3 bundles are scanned one at a time in the scan worker process. An empty
    or missing worker executable fails the first VST3 candidate's launch. The worker gets
    `candidateTimeout` for each candidate and may hold `workerMemoryLimitBytes` while it scans
    one (PluginScanner::Settings says why). */
std::unique_ptr<PluginScanDriver> makeProductionPluginScanDriver (const juce::File& scanWorkerExecutable,
    std::chrono::milliseconds candidateTimeout, std::int64_t workerMemoryLimitBytes,
    ProductionPluginDiscoveryHooks hooks);

} // namespace audio_quorvelin
