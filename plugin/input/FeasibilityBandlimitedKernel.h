#pragma once

#include <cstdint>
#include <memory>

namespace audio_quorvelin
{

/** The polyphase interpolation kernel of one ring bank.

    A table of 8192 phase rows, each a windowed sinc of 96 slots normalised to unity
    gain at DC. Equal device and host rates use a short 20-tap Kaiser kernel (little
    latency, nothing to band-limit); any real conversion uses 96 taps with a
    Blackman-Harris window and a cutoff below the lower Nyquist frequency.

    The table is allocated once; configure() rewrites it on a non-realtime thread.
    */
class FeasibilityBandlimitedKernel
{
public:
    static constexpr int phaseCount = 8192;
    static constexpr int rowSlots = 96;

    static constexpr std::uint8_t kindEqualRate = 0;
    static constexpr std::uint8_t kindGeneralRate = 1;
    static constexpr std::uint8_t kindUnconfigured = 2;

    FeasibilityBandlimitedKernel();

    FeasibilityBandlimitedKernel (const FeasibilityBandlimitedKernel&) = delete;
    FeasibilityBandlimitedKernel& operator= (const FeasibilityBandlimitedKernel&) = delete;

    /** Rebuilds the table for ratio = device rate / host rate. Not realtime-safe. */
    void configure (double ratio);

    /** True when the rates count as equal, so the short kernel is used. */
    static bool isEqualRate (double ratio) noexcept;

    /** The tap count configure() would choose for this ratio. */
    static int tapsForRatio (double ratio) noexcept { return isEqualRate (ratio) ? 20 : 96; }

    /** The low-pass cutoff (fraction of the device Nyquist) configure() uses for this ratio. */
    static double cutoffForRatio (double ratio) noexcept;

    int getTaps() const noexcept { return taps; }
    int getHistory() const noexcept { return history; }
    int getLookahead() const noexcept { return lookahead; }
    std::uint8_t getKind() const noexcept { return kind; }

    /** Row of `rowSlots` coefficients for a phase in 0..phaseCount-1. */
    const float* row (int phase) const noexcept { return table.get() + static_cast<std::size_t> (phase) * rowSlots; }

    /** The whole table, phase-major. */
    const float* data() const noexcept { return table.get(); }

private:
    std::unique_ptr<float[]> table;
    int taps = 96;
    int history = 47;
    int lookahead = 48;
    std::uint8_t kind = kindUnconfigured;
};

/** One stretch of output to interpolate from a channel-interleaved window of input.

    The window holds input frames [windowStart, windowEnd) of the bank being read as
    doubles, `stride` lanes per frame (channels rounded up to a multiple of four, the
    spare lanes zero), so one coefficient row serves every channel at once. */
struct FeasibilityInterpolationJob
{
    const FeasibilityBandlimitedKernel* kernel = nullptr;
    const double* window = nullptr;
    std::int64_t windowStart = 0;
    std::int64_t windowEnd = 0;
    int stride = 4;
    float* const* outputs = nullptr;
    int channels = 0;
    double ratio = 1.0;

    /** The other layout, for long kernels: channel c's frames [windowStart, windowEnd)
        lie at window + c x channelStride, one after another, followed by at least
        `planarPadding` zeros. The taps then run along the vector lanes, and each
        output's row serves every channel's run of frames; the padding lets the last
        vector of a row read whole vectors without leaving the channel's run. */
    bool planar = false;
    int channelStride = 0;
    static constexpr int planarPadding = 16;
};

/** Renders output frames [first, end) while the window covers every tap, advancing
    `position` by the ratio per frame; returns the first frame it did not render. Each
    output is the sum over taps of coefficient x input, accumulated in double and
    stored as float, with the phase taken as the nearest lower 1/8192 of a frame. */
using FeasibilityInterpolationFunction = int (*) (
    const FeasibilityInterpolationJob& job, double& position, int first, int end);

namespace bridge_detail
{
int interpolatePortable (const FeasibilityInterpolationJob&, double&, int, int);
int interpolateAvx2 (const FeasibilityInterpolationJob&, double&, int, int);
int interpolateAvx512 (const FeasibilityInterpolationJob&, double&, int, int);

/** The fastest interpolator this processor runs: AVX-512 where present, else AVX2 with
    FMA, else the portable one. */
FeasibilityInterpolationFunction selectInterpolator() noexcept;

/** Quantises a fractional read position into a table phase. */
inline int phaseOf (double position, std::int64_t integerPart) noexcept
{
    auto phase = static_cast<int> ((position - static_cast<double> (integerPart)) * 8192.0);
    return phase < 0 ? 0 : (phase > 8191 ? 8191 : phase);
}
} // namespace bridge_detail

} // namespace audio_quorvelin
