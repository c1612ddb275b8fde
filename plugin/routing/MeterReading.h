#pragma once

#include <atomic>
#include <cstdint>

namespace audio_quorvelin
{

/** One meter value as a reader sees it. */
struct MeterReading
{
    float peak = 0.0f;
    float rms = 0.0f;
    std::uint64_t updateCount = 0; // completed publications of the cell
    bool valid = false; // false when the channel does not exist

    bool operator== (const MeterReading&) const = default;
};

/** One metered channel: a sequence lock around a peak/RMS pair, alone on its cache
    line so two channels written by different threads never share one.

    The pair is stored in atomics: a reader may run while the writer is inside, and
    plain floats would make that a data race even though the sequence check throws
    the values away. The fences order the value stores between the two sequence
    updates (writer) and the value loads before the re-check (reader).
*/
struct alignas (64) MeterCell
{
    std::atomic<std::uint64_t> sequence { 0 }; // odd while a writer is inside; +2 per publication
    std::atomic<float> peak { 0.0f };
    std::atomic<float> rms { 0.0f };
    bool selected = false; // physical meters only; set once before the cell is shared

    /** Single writer per cell. Never waits. */
    void publish (float newPeak, float newRms) noexcept;

    /** Any thread. At most two attempts; gives up with zero values while a writer
        stays inside, so it never blocks. */
    MeterReading read (bool validFlag) const noexcept;
};

static_assert (sizeof (MeterCell) == 64, "a meter cell is one cache line");
static_assert (std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free,
    "meter cells must be lock-free");

/** Peak (largest absolute sample, from 0) and RMS (square root of the mean of the
    squares, summed in double) of one block. Zero for no samples. Vectorised. */
struct BlockLevel
{
    float peak = 0.0f;
    float rms = 0.0f;
};

BlockLevel measureBlockLevel (const float* samples, int numSamples) noexcept;

/** The two code paths behind measureBlockLevel, so each can be checked on any machine. */
namespace meter_kernels
{
/** SSE2, which every x86-64 processor has (plain loops elsewhere). */
BlockLevel measureBaseline (const float* samples, int numSamples) noexcept;

/** AVX2 with FMA when the processor has them, else the baseline. */
BlockLevel measureAvx2 (const float* samples, int numSamples) noexcept;

bool hasAvx2Path() noexcept;
} // namespace meter_kernels

} // namespace audio_quorvelin
