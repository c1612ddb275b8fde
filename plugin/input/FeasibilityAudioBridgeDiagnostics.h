#pragma once

#include <cstdint>

namespace audio_quorvelin
{

/** A copy of the bridge's counters and facts, read field by field without a lock
    (not an atomic snapshot). Per-stream counts belong to the current stream only. */
struct FeasibilityAudioBridgeDiagnostics
{
    std::uint64_t framesWritten = 0;
    std::uint64_t framesConsumed = 0;
    std::uint64_t producerCallbacks = 0;
    std::uint64_t hostBlocks = 0;
    std::uint64_t primingBlocks = 0;
    std::uint64_t steadyUnderruns = 0;
    std::uint64_t transitionUnderruns = 0;
    std::uint64_t steadyOverruns = 0;
    std::uint64_t transitionOverruns = 0;
    std::uint64_t overflowDroppedFrames = 0;
    std::uint64_t backlogRecoveries = 0;
    std::uint64_t backlogDroppedFrames = 0;
    std::uint64_t underrunBlocks = 0;
    std::uint64_t underrunRecoveries = 0;
    std::uint64_t reprimes = 0;
    std::uint64_t lowHeadroomBlocks = 0;
    std::uint64_t highFillBlocks = 0;
    std::uint64_t correctionLimitBlocks = 0;
    std::uint64_t configurationGeneration = 0;
    std::uint64_t streamPrepares = 0;
    std::uint64_t foreignTokenBlocks = 0;
    std::uint64_t rejectedBlocks = 0;
    std::uint64_t overloadedCallbacks = 0;
    std::uint64_t workTicks = 0;
    std::uint64_t budgetTicks = 0;
    std::uint64_t peakWorkTicks = 0;
    double meanLoad = 0.0;
    double p99Load = 0.0;
    std::int64_t lastFirstSamplePosition = 0;
    std::uint64_t lastHostTimeNanoseconds = 0;
    std::uint64_t streamGeneration = 0;
    std::uint64_t streamToken = 0;
    std::uint64_t fillFrames = 0;
    double deviceSampleRate = 0.0;
    double hostSampleRate = 0.0;
    double currentRatio = 1.0;
    double correctionPpm = 0.0;
    double driftPpm = 0.0;
    int channels = 0;
    int deviceBufferSize = 0;
    int hostMaxBlock = 0;
    int marginFrames = 0;
    int kernelTaps = 0;
    int kernelLookahead = 0;
    int backlogCap = 0;
    int reportedLatencySamples = 0;
    bool lastHostTimeValid = false;
    bool streamPrepared = false;
    bool hostPrepared = false;
    bool primed = false;
    std::uint8_t latencyProfile = 0;
    std::uint8_t kernelKind = 2;

    /** Prepared streams ended by a host preparation whose block they could not prime under. */
    std::uint64_t hostRefusedStreams = 0;

    /** Host blocks in which the ring fell short (whether part of the block or all of it
        was left silent), and the host frames left silent in them. */
    std::uint64_t concealedBlocks = 0;
    std::uint64_t concealedFrames = 0;

    /** Frames let go under a cross-fade while the output played (a backlog that persisted,
        what a burst or the device's lateness added when it was given back), and the device
        frames let go in them. What a device's stall leaves goes before its gap ends: not here. */
    std::uint64_t releasedBacklogs = 0;
    std::uint64_t releasedBacklogFrames = 0;

    /** The fill the clock steers to (device frames), the cushion it holds above what a
        burst of host blocks needs (device frames), and the host frames the host takes
        back to back, as the bridge has learned them. */
    double fillTargetFrames = 0.0;
    int cushionFrames = 0;
    int hostBurstFrames = 0;

    /** Of the cushion, device frames held for the device's own standing lateness (its lag): what
        stands above them covers the device's jitter. */
    double deviceLagFrames = 0.0;
};

} // namespace audio_quorvelin
