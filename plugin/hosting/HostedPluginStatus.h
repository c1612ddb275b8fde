#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audio_quorvelin
{

enum class HostedPluginScanStatus : std::int32_t
{
    notScanned = 0,
    restored = 1,
    scanning = 2,
    cancelling = 3,
    complete = 4,
    failed = 5
};

enum class HostedPluginInstanceStatus : std::int32_t
{
    none = 0,
    savedPluginUnavailable = 1,
    instantiating = 2,
    loaded = 3,
    unloading = 4,
    failed = 5
};

enum class HostedPluginProcessingStatus : std::int32_t
{
    inactive = 0,
    mappingUnconfirmed = 1,
    negotiating = 2,
    prepared = 3,
    running = 4,
    layoutUnsupported = 5,
    blockTooLarge = 6,
    processingFailed = 7
};

enum class HostedPluginStateStatus : std::int32_t
{
    none = 0,
    clean = 1,
    dirty = 2,
    saving = 3,
    saved = 4,
    restoreFailed = 5,
    saveFailed = 6
};

/** Shared by the scanner, the hosted plug-in controller and the plug-in browser. */
enum class HostedPluginErrorCode : std::int32_t
{
    none = 0,
    scanWorkerLaunchFailed = 1,
    scanWorkerConnectionFailed = 2,
    scanWorkerTimedOut = 3,
    scanCandidateFailed = 4,
    scanCandidateBlacklisted = 5,
    scanCancelled = 6,
    scanInfrastructureFailed = 7,
    pluginCacheDecodeFailed = 8,
    savedPluginMissing = 9,
    asynchronousCreationFailed = 10,
    staleCompletion = 11,
    unsupportedInputBusCount = 12,
    busLayoutNegotiationFailed = 13,
    busLayoutRestoreFailed = 14,
    busLayoutChangedDuringStateRestore = 15,
    directMappingInvalid = 16,
    directMappingUnconfirmed = 17,
    scratchPreparationFailed = 18,
    processorPreparationFailed = 19,
    processorReleaseFailed = 20,
    processorStateDecodeFailed = 21,
    processorStateRestoreFailed = 22,
    processorStateSaveFailed = 23,
    editorUnsupported = 24,
    editorCreationFailed = 25,
    oversizeBlock = 26,
    hostedProcessingException = 27,
    inProcessRuntimeFailureNotIsolatable = 28
};

// The display texts; a value outside an enumeration's range shows the text of its value 0.
juce::String toString (HostedPluginScanStatus status);
juce::String toString (HostedPluginInstanceStatus status);
juce::String toString (HostedPluginProcessingStatus status);
juce::String toString (HostedPluginStateStatus status);
juce::String toString (HostedPluginErrorCode code);

} // namespace audio_quorvelin
