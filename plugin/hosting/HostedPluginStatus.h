#pragma once

#include "hosting/HostedPluginIdentity.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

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

/** Whether a scan is under way as the message thread sees it: from its start until its result
    has been applied there, which is a moment after the scan's own thread has ended. What the
    scan found is listed only then. */
inline bool isScanUnderWay (HostedPluginScanStatus status)
{
    return status == HostedPluginScanStatus::scanning || status == HostedPluginScanStatus::cancelling;
}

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

/** Where the hosted editor window stands. */
enum class HostedPluginEditorStatus : std::int32_t
{
    closed = 0,
    open = 1,
    unsupported = 2, // the loaded plug-in has no editor
    failed = 3 // making the editor or its window failed
};

/** The loaded plug-in has an editor that has not failed: it is open, or can be opened. */
constexpr bool hasUsableEditor (HostedPluginEditorStatus status) noexcept
{
    return status == HostedPluginEditorStatus::closed || status == HostedPluginEditorStatus::open;
}

/** The hosted controller's and the scanner's status record; each fills its own members and
    leaves the others at their defaults (all zero, false and empty). */
struct HostedPluginStatus
{
    HostedPluginScanStatus scanStatus = HostedPluginScanStatus::notScanned;
    HostedPluginInstanceStatus instanceStatus = HostedPluginInstanceStatus::none;
    HostedPluginProcessingStatus processingStatus = HostedPluginProcessingStatus::inactive;
    HostedPluginEditorStatus editorStatus = HostedPluginEditorStatus::closed;
    HostedPluginStateStatus stateStatus = HostedPluginStateStatus::none;
    HostedPluginErrorCode errorCode = HostedPluginErrorCode::none;
    juce::String message; // the sentence that goes with errorCode
    std::uint64_t generation = 0; // the load generation at the last change of instanceStatus
    std::optional<HostedPluginIdentity> identity; // loaded, being created, failed or missing
    std::int32_t publishedPluginCount = 0;
    std::int32_t scanIssueCount = 0;
    std::int32_t blacklistedPluginCount = 0;

    // Realtime hand-off, counted for the input stream counterStreamToken.
    std::uint64_t counterStreamToken = 0;
    std::uint64_t realtimeGeneration = 0; // of the state published last, or of the last detach
    std::uint64_t blocksOffered = 0;
    std::uint64_t blocksProcessed = 0;
    std::uint64_t blocksSkipped = 0;
    std::uint64_t blocksRejected = 0; // impossible state shape or oversize block
    std::uint64_t mappingFailures = 0;
    std::uint64_t processingExceptions = 0;
    std::uint64_t generationMismatches = 0; // paused, replaced or stale state
    std::uint64_t largestBlockSamples = 0;
    bool realtimeStatePublished = false;
    bool realtimeFailurePending = false;

    // The hosted plug-in's MIDI output, after echo suppression and limits.
    std::uint64_t outputMidiEvents = 0;
    std::uint64_t outputNoteOnEvents = 0;
    std::uint64_t outputNoteOffEvents = 0;
    std::uint64_t outputControllerEvents = 0;
    std::uint64_t outputPitchWheelEvents = 0;
    std::uint64_t outputChannelPressureEvents = 0;
    std::uint64_t outputPolyPressureEvents = 0;
    std::uint64_t outputProgramChangeEvents = 0;
    std::uint64_t outputSysExEvents = 0;
    std::uint64_t outputOtherEvents = 0;
    std::array<std::uint64_t, 16> outputEventsByChannel {}; // MIDI channels 1 to 16
    std::uint64_t outputEventsOutsideBlock = 0;
    std::uint64_t lastBlockOutputEvents = 0; // 1024 when there were more
    std::uint64_t blocksWithOutputMidi = 0;

    // Observation of MIDI on its way in and out.
    std::uint64_t observationOverflows = 0; // hostInput... plus outputObservationOverflows
    std::uint64_t hostInputEventsObserved = 0;
    std::uint64_t outputEventsObserved = 0;
    std::uint64_t hostInputObservationOverflows = 0;
    std::uint64_t outputObservationOverflows = 0;
    std::uint64_t observationRingOverflows = 0;

    // The host's MIDI on its way into the plug-in.
    std::uint64_t blocksWithHostMidi = 0;
    std::uint64_t hostMidiOffered = 0;
    std::uint64_t hostMidiDelivered = 0;
    std::uint64_t hostMidiDeliveredBytes = 0;
    std::uint64_t hostMidiDropped = 0;
    std::uint64_t hostMidiInvalidOffsets = 0; // outside the block, or no data
    std::uint64_t hostMidiUnsupported = 0; // the plug-in accepts no MIDI
    std::uint64_t hostMidiEventLimitBlocks = 0; // cut at 1024 events
    std::uint64_t hostMidiByteLimitBlocks = 0; // cut at 65,536 bytes
    std::uint64_t hostMidiEchoesSuppressed = 0;
    juce::String lastMidiObservation;
};

// The display texts; a value outside an enumeration's range shows the text of its value 0.
juce::String toString (HostedPluginScanStatus status);
juce::String toString (HostedPluginInstanceStatus status);
juce::String toString (HostedPluginProcessingStatus status);
juce::String toString (HostedPluginStateStatus status);
juce::String toString (HostedPluginErrorCode code);

} // namespace audio_quorvelin
