#pragma once

// The vectorised interpolator, written once over a vector type: each instruction-set
// source file includes this with its own compile flags and its own `Lanes` traits
// (AVX2: four doubles per register, AVX-512: eight). Not part of any interface.

#include "input/FeasibilityBandlimitedKernel.h"

#include <cstddef>

namespace audio_quorvelin::bridge_detail::simd
{

constexpr int maxPairDistance = 4;
constexpr int paddedRow = FeasibilityBandlimitedKernel::rowSlots + 16;

/** Converts a row to doubles at `offset` in a span of `length` slots, zero around it.
    Only the few slots outside the row are cleared (a whole-span clear became a memset
    call per output frame, an eighth of the bridge's time). */
inline void loadRow (double* destination, const float* row, int taps, int offset, int length)
{
    for (int j = 0; j < offset; ++j)
        destination[j] = 0.0;
    for (int j = 0; j < taps; ++j)
        destination[offset + j] = static_cast<double> (row[j]);
    for (int j = offset + taps; j < length; ++j)
        destination[j] = 0.0;
}

inline void prefetchRow (const FeasibilityBandlimitedKernel& kernel, double position)
{
    const float* row = kernel.row (phaseOf (position, static_cast<std::int64_t> (position)));
    for (int line = 0; line < kernel.getTaps(); line += 16)
        __builtin_prefetch (row + line, 0, 3);
}

template <typename V, int Groups>
inline void storeFrame (const FeasibilityInterpolationJob& job, const typename V::Vector* total, int n)
{
    alignas (64) double lanes[Groups * V::width];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g)
        V::store (lanes + V::width * g, total[g]);
    for (int c = 0; c < job.channels; ++c)
        job.outputs[c][n] = static_cast<float> (lanes[c]);
}

/** Sum over `length` window frames of coefficient x frame for `Outputs` output frames
    at once: each window frame is loaded once and serves every output, each with its
    own (shifted) row. `Sets` accumulator sets over alternating frames keep the FMA
    pipeline full when there are few channels. */
template <typename V, int Groups, int Sets, int Outputs>
inline void accumulate (const double* base, std::ptrdiff_t stride, const double* const* rows, int length,
    typename V::Vector (&total)[Outputs][Groups])
{
    typename V::Vector acc[Outputs][Sets][Groups];
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
#pragma GCC unroll 8
        for (int s = 0; s < Sets; ++s)
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g)
                acc[o][s][g] = V::zero();

    for (int j = 0; j < length; j += Sets)
    {
#pragma GCC unroll 8
        for (int s = 0; s < Sets; ++s)
        {
            const double* frame = base + (j + s) * stride;
            typename V::Vector samples[Groups];
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g)
                samples[g] = V::load (frame + V::width * g);

#pragma GCC unroll 8
            for (int o = 0; o < Outputs; ++o)
            {
                const auto c = V::broadcast (rows[o] + j + s);
#pragma GCC unroll 8
                for (int g = 0; g < Groups; ++g)
                    acc[o][s][g] = V::fma (c, samples[g], acc[o][s][g]);
            }
        }
    }

#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g)
        {
            total[o][g] = acc[o][0][g];
#pragma GCC unroll 8
            for (int s = 1; s < Sets; ++s)
                total[o][g] = V::add (total[o][g], acc[o][s][g]);
        }
}

/** `Groups` groups of `V::width` interleaved channels. Neighbouring output frames read
    almost the same input frames, so where two of them lie within a few frames of each
    other they are computed together, halving the window loads per multiply-add. */
template <typename V, int Groups, int Sets, bool Pairs>
int interpolateGroups (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    const auto& kernel = *job.kernel;
    const int taps = kernel.getTaps();
    const int history = kernel.getHistory();
    const int lookahead = kernel.getLookahead();
    const std::ptrdiff_t stride = job.stride;
    double pos = position;
    int n = first;
    alignas (64) double rowA[paddedRow];
    alignas (64) double rowB[paddedRow];

    while (n < end)
    {
        const auto i = static_cast<std::int64_t> (pos);
        if (i + lookahead >= job.windowEnd)
            break;

        const double* base = job.window + (i - history - job.windowStart) * stride;

        if constexpr (Pairs)
        {
            const auto posB = pos + job.ratio;
            const auto iB = static_cast<std::int64_t> (posB);
            const auto distance = static_cast<int> (iB - i);

            // Both rows span taps + distance window frames, rounded up to whole
            // accumulator sets; every frame read must lie inside the window.
            const int length = (taps + distance + Sets - 1) / Sets * Sets;

            if (n + 1 < end && distance >= 0 && distance <= maxPairDistance && i - history + length <= job.windowEnd)
            {
                // Rows are scattered over the table: fetch the pair after next now.
                prefetchRow (kernel, posB + 3.0 * job.ratio);
                prefetchRow (kernel, posB + 4.0 * job.ratio);

                loadRow (rowA, kernel.row (phaseOf (pos, i)), taps, 0, length);
                loadRow (rowB, kernel.row (phaseOf (posB, iB)), taps, distance, length);
                const double* rows[2] = { rowA, rowB };

                typename V::Vector total[2][Groups];
                accumulate<V, Groups, Sets, 2> (base, stride, rows, length, total);
                storeFrame<V, Groups> (job, total[0], n);
                storeFrame<V, Groups> (job, total[1], n + 1);

                n += 2;
                pos = posB + job.ratio;
                continue;
            }
        }

        prefetchRow (kernel, pos + 2.0 * job.ratio);
        const int length = (taps + Sets - 1) / Sets * Sets;
        loadRow (rowA, kernel.row (phaseOf (pos, i)), taps, 0, length);
        const double* rows[1] = { rowA };
        typename V::Vector total[1][Groups];
        accumulate<V, Groups, Sets, 1> (base, stride, rows, taps, total);
        storeFrame<V, Groups> (job, total[0], n);

        ++n;
        pos += job.ratio;
    }

    position = pos;
    return n;
}

//==============================================================================
// The planar layout: taps along the lanes. Each output's row is converted once and
// placed at the offset its first input frame has within a vector, so every window
// load is a whole vector of one channel and the row vector serves it directly; two
// neighbouring outputs share each window load. The rows' slots past their taps are
// zero, so the few frames read beyond the last tap (at most a vector's worth, inside
// the window's zero padding) add nothing.

/** Places a row's taps at `offset` in `slots` doubles, zero elsewhere; `destination`
    has room for `slots` + a vector. */
template <typename V>
inline void placeRow (double* destination, const float* row, int taps, int offset, int slots)
{
    for (int j = 0; j < offset; ++j)
        destination[j] = 0.0;
    const int converted = (taps + V::width - 1) / V::width * V::width;
    for (int j = 0; j < converted; j += V::width)
        V::storeUnaligned (destination + offset + j, V::convert (row + j));
    for (int j = offset + converted; j < slots; ++j)
        destination[j] = 0.0;
}

/** `Channels` channels from `first`, `Outputs` (1 or 2) outputs at frame n. */
template <typename V, int Channels, int Outputs>
inline void planarChannels (const FeasibilityInterpolationJob& job, const double* const* rows, int vectors,
    std::ptrdiff_t base, int first, int n)
{
    typename V::Vector acc[Outputs][Channels];
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
#pragma GCC unroll 8
        for (int c = 0; c < Channels; ++c)
            acc[o][c] = V::zero();

    const double* frames = job.window + static_cast<std::ptrdiff_t> (first) * job.channelStride + base;

    for (int k = 0; k < vectors; ++k)
    {
        typename V::Vector coefficients[Outputs];
#pragma GCC unroll 8
        for (int o = 0; o < Outputs; ++o)
            coefficients[o] = V::load (rows[o] + k * V::width);

#pragma GCC unroll 8
        for (int c = 0; c < Channels; ++c)
        {
            auto x = V::load (frames + static_cast<std::ptrdiff_t> (c) * job.channelStride + k * V::width);
            // Held in a register: folded into both multiply-adds it would be loaded twice,
            // and loads, not multiply-adds, would set the pace.
            asm("" : "+v"(x));
#pragma GCC unroll 8
            for (int o = 0; o < Outputs; ++o)
                acc[o][c] = V::fma (coefficients[o], x, acc[o][c]);
        }
    }

#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
#pragma GCC unroll 8
        for (int c = 0; c < Channels; ++c)
            job.outputs[first + c][n + o] = static_cast<float> (V::sum (acc[o][c]));
}

template <typename V, int Group, int Outputs>
inline void planarOutputs (
    const FeasibilityInterpolationJob& job, const double* const* rows, int vectors, std::ptrdiff_t base, int n)
{
    int c = 0;
    for (; c + Group <= job.channels; c += Group)
        planarChannels<V, Group, Outputs> (job, rows, vectors, base, c, n);

    switch (job.channels - c)
    {
        case 1: planarChannels<V, 1, Outputs> (job, rows, vectors, base, c, n); break;
        case 2: planarChannels<V, 2, Outputs> (job, rows, vectors, base, c, n); break;
        case 3: planarChannels<V, 3, Outputs> (job, rows, vectors, base, c, n); break;
        case 4: planarChannels<V, 4 < Group ? 4 : 1, Outputs> (job, rows, vectors, base, c, n); break;
        case 5: planarChannels<V, 5 < Group ? 5 : 1, Outputs> (job, rows, vectors, base, c, n); break;
        case 6: planarChannels<V, 6 < Group ? 6 : 1, Outputs> (job, rows, vectors, base, c, n); break;
        case 7: planarChannels<V, 7 < Group ? 7 : 1, Outputs> (job, rows, vectors, base, c, n); break;
        default: break;
    }
}

/** Renders one or two outputs' sums for every channel, `Group` channels at a time. */
template <typename V, int Group>
struct PlanarGroups
{
    template <int Outputs>
    static void outputs (
        const FeasibilityInterpolationJob& job, const double* const* rows, int vectors, std::ptrdiff_t base, int n)
    {
        planarOutputs<V, Group, Outputs> (job, rows, vectors, base, n);
    }
};

/** The planar interpolator: channels in groups of `Group`, outputs in pairs where two
    lie within a few frames of each other. `Channels` sums the outputs over the channels
    (see PlanarGroups); a processor with a faster way to reduce them passes its own. */
template <typename V, int Group, typename Channels = PlanarGroups<V, Group>>
int interpolatePlanar (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    static_assert (Group <= 8);
    constexpr int W = V::width;
    constexpr int slotsCapacity = (FeasibilityBandlimitedKernel::rowSlots + maxPairDistance + 2 * W) / W * W;

    const auto& kernel = *job.kernel;
    const int taps = kernel.getTaps();
    const int history = kernel.getHistory();
    const int lookahead = kernel.getLookahead();
    double pos = position;
    int n = first;
    alignas (64) double rowA[slotsCapacity + W];
    alignas (64) double rowB[slotsCapacity + W];
    const double* rows[2] = { rowA, rowB };

    while (n < end)
    {
        const auto i = static_cast<std::int64_t> (pos);
        if (i + lookahead >= job.windowEnd)
            break;

        const auto index = i - history - job.windowStart;
        const int offset = static_cast<int> (index % W);
        const auto base = static_cast<std::ptrdiff_t> (index - offset);

        const auto posB = pos + job.ratio;
        const auto iB = static_cast<std::int64_t> (posB);
        const auto distance = static_cast<int> (iB - i);

        if (n + 1 < end && distance >= 0 && distance <= maxPairDistance && iB + lookahead < job.windowEnd)
        {
            prefetchRow (kernel, posB + 7.0 * job.ratio);
            prefetchRow (kernel, posB + 8.0 * job.ratio);
            const int vectors = (offset + distance + taps + W - 1) / W;
            placeRow<V> (rowA, kernel.row (phaseOf (pos, i)), taps, offset, vectors * W);
            placeRow<V> (rowB, kernel.row (phaseOf (posB, iB)), taps, offset + distance, vectors * W);
            Channels::template outputs<2> (job, rows, vectors, base, n);
            n += 2;
            pos = posB + job.ratio;
            continue;
        }

        // Half a vector's width of outputs ahead: two at four lanes, four at eight.
        prefetchRow (kernel, pos + 0.5 * W * job.ratio);
        const int vectors = (offset + taps + W - 1) / W;
        placeRow<V> (rowA, kernel.row (phaseOf (pos, i)), taps, offset, vectors * W);
        Channels::template outputs<1> (job, rows, vectors, base, n);
        ++n;
        pos += job.ratio;
    }

    position = pos;
    return n;
}

} // namespace audio_quorvelin::bridge_detail::simd
