#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace audio_quorvelin
{

/** Why a host block left the plug-in silent or partly silent. */
enum class OutputDropoutCause : std::int32_t
{
    bridgeUnderrun = 0, // the clock bridge had no device audio for the block
    routingRefused = 1, // the routing engine refused the block (stale state, wrong shape or size)
    hostedHandOff = 2, // the hosted plug-in did not hand back outputs for the block
    notPrepared = 3 // the routed stream was not prepared for the block (re-preparation, failure)
};

inline constexpr int outputDropoutCauseCount = 4;

juce::String toString (OutputDropoutCause cause);

/** What the counter has seen: every host block that came out silent or partly silent for one
    of the causes once the output had started, and the dropouts those blocks make up: the gaps
    a listener hears, a run of silence that may span several blocks and ends where device
    audio plays again, even for a few frames at the start of a block. */
struct OutputDropoutCounts
{
    std::uint64_t dropouts = 0;
    std::array<std::uint64_t, outputDropoutCauseCount> blocks {};

    std::uint64_t blocksFor (OutputDropoutCause cause) const { return blocks[size_t (cause)]; }
    std::uint64_t totalBlocks() const;
};

/** Counts the plug-in's own output dropouts by cause, so that a user (and Support) can see
    them beside the bridge's figures.

    Only silence after the output has started counts: while the stream primes, or after a
    deliberate stop (forgetOutputStart), silence is expected. The counts are never reset; like
    the host block counters they grow for the instance's lifetime.

    Host audio thread: notePlayedBlock and noteSilentBlock (lock-free, allocation-free).
    Message thread: forgetOutputStart and read. Relaxed atomics suffice: each figure is a
    counter read on its own. */
class OutputDropoutCounter
{
public:
    /** The output has started with the first block whose peak is above -80 dBFS: a stream
        that fades in from silence is not heard before. */
    static constexpr float audiblePeak = 1.0e-4f;

    /** A block that carried device audio through the hosted plug-in; an audible peak marks
        the output as started. */
    void notePlayedBlock (float outputPeak) noexcept;

    /** A block left silent for `cause`: counted once the output has started. */
    void noteSilentBlock (OutputDropoutCause cause) noexcept;

    /** A block that played device audio from its start and fell silent before its end for
        `cause` (the bridge fell short): a gap before it ended where it began, and a new one
        starts within it, so two such blocks in a row are two gaps, as a listener hears them. */
    void noteBlockEndingInGap (OutputDropoutCause cause, float outputPeak) noexcept;

    /** A block that was silent at its start for `cause` and then played device audio: the
        gap before it goes on into it and ends there. */
    void noteBlockResumingFromGap (OutputDropoutCause cause, float outputPeak) noexcept;

    /** Audio input was stopped on purpose: silence until the output plays again is no dropout. */
    void forgetOutputStart() noexcept;

    OutputDropoutCounts read() const noexcept;

private:
    std::atomic<bool> outputStarted { false };
    std::atomic<bool> inDropout { false };
    std::atomic<std::uint64_t> dropouts { 0 };
    std::array<std::atomic<std::uint64_t>, outputDropoutCauseCount> blocks {};
};

} // namespace audio_quorvelin
