/*
 * Counts silent host blocks by cause and groups runs of them into dropouts, using relaxed atomics.
 * A dropout is counted when inDropout flips from false to true, and any played block clears it, so
 * each of the two combined calls orders its steps to open or close a gap inside one block.
 */
#include "core/OutputDropoutCounter.h"

namespace audio_quorvelin
{

juce::String toString (OutputDropoutCause cause)
{
    switch (cause)
    {
        case OutputDropoutCause::bridgeUnderrun: return "bridge underrun";
        case OutputDropoutCause::routingRefused: return "routing refused";
        case OutputDropoutCause::hostedHandOff: return "hosted hand-off";
        case OutputDropoutCause::notPrepared: return "not prepared";
    }
    // Reached only for a value outside the four named causes.
    return "unknown";
}

std::uint64_t OutputDropoutCounts::totalBlocks() const
{
    std::uint64_t total = 0;
    for (const auto count : blocks)
        total += count;
    return total;
}

void OutputDropoutCounter::notePlayedBlock (float outputPeak) noexcept
{
    if (outputPeak > audiblePeak)
        outputStarted.store (true, std::memory_order_relaxed);
    inDropout.store (false, std::memory_order_relaxed);
}

void OutputDropoutCounter::noteSilentBlock (OutputDropoutCause cause) noexcept
{
    // Before the first audible block, silence adds neither a block nor a dropout.
    if (! outputStarted.load (std::memory_order_relaxed))
        return;
    blocks[size_t (cause)].fetch_add (1, std::memory_order_relaxed);
    // Three silent blocks in a row add three to the cause's block count but only one dropout.
    if (! inDropout.exchange (true, std::memory_order_relaxed))
        dropouts.fetch_add (1, std::memory_order_relaxed);
}

void OutputDropoutCounter::noteBlockEndingInGap (OutputDropoutCause cause, float outputPeak) noexcept
{
    notePlayedBlock (outputPeak);
    noteSilentBlock (cause);
}

void OutputDropoutCounter::noteBlockResumingFromGap (OutputDropoutCause cause, float outputPeak) noexcept
{
    noteSilentBlock (cause);
    notePlayedBlock (outputPeak);
}

void OutputDropoutCounter::forgetOutputStart() noexcept
{
    outputStarted.store (false, std::memory_order_relaxed);
    inDropout.store (false, std::memory_order_relaxed);
}

OutputDropoutCounts OutputDropoutCounter::read() const noexcept
{
    OutputDropoutCounts counts;
    counts.dropouts = dropouts.load (std::memory_order_relaxed);
    for (size_t i = 0; i < blocks.size(); ++i)
        counts.blocks[i] = blocks[i].load (std::memory_order_relaxed);
    return counts;
}

} // namespace audio_quorvelin
