// CPU cost and conversion quality of the clock bridge, beside zita-resampler's
// VResampler (96 taps), libsamplerate's SRC_SINC_FASTEST, soxr's variable-rate
// resampler and speexdsp's resampler on the same signal.
//
// "Bridge" is the adaptive path end to end: a drifting virtual device delivering
// timestamped blocks, the clock running, the host pulling blocks on the same virtual
// time. "Interpolator" is the bridge's kernel alone at a fixed step, reading the window
// layout the bridge gives that kernel (planar for 96 taps, interleaved for 20).
//
//   zq_bridge_bench --benchmark_filter=Cpu      ns per channel-sample ("ns_per_ch_sample")
//   zq_bridge_bench --benchmark_filter=Snr      SNR in dB of a -6 dBFS sine, fitted sine removed
//   zq_bridge_bench --benchmark_filter=HostPattern   the same, end to end, per host call pattern, stamps
//                                                    and rates of the clock simulation's table (slow: filter
//                                                    by the case number, e.g. 'HostPattern/case:1[0-9]/')
#include "input/FeasibilityAudioBridge.h"
#include "tests/input/FeasibilityAudioBridgeClockSimulation.h"
#include "tests/input/FeasibilityAudioBridgeTestSupport.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <zita-resampler/vresampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

using namespace audio_quorvelin;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int hostBlock = 512;
constexpr int deviceBlock = 128;
constexpr double pi = 3.14159265358979323846;

struct Conversion
{
    double deviceRate;
    double offsetPpm; // how much faster the device's clock runs than its nominal rate
};

// 48k->48k uses the short equal-rate kernel; a device whose nominal rate is itself
// 100 ppm off (48004.8 Hz) takes the 96-tap kernel at the same step, the tap count
// VResampler is set up with.
const Conversion conversions[] = { { 48000.0, 100.0 }, { 44100.0, 0.0 }, { 48004.8, 0.0 } };
const char* const conversionNames[] = { "48k->48k +100ppm", "44.1k->48k", "48.0048k->48k" };

/** Device frames per host frame, as the device's clock really runs. */
double trueStep (const Conversion& c) { return c.deviceRate * (1.0 + c.offsetPpm * 1.0e-6) / hostRate; }

/** A -6 dBFS sine at `frequency` Hz of the device's nominal clock. */
float sineSample (double frequency, const Conversion& c, std::int64_t m)
{
    return static_cast<float> (0.5 * std::sin (2.0 * pi * frequency * static_cast<double> (m) / c.deviceRate));
}

//==============================================================================
/** The real bridge fed by a virtual device clock, one host block per step. Device and
    host share one virtual host time, which the bridge reads through its time source. */
class BridgeRig
{
public:
    /** `frequency` 0: a precomputed looped signal (for timing); otherwise a continuous
        sine of that frequency on every channel, computed per block (for quality). */
    BridgeRig (int channelCount, const Conversion& c, double frequency = 0.0, double settleSeconds = 16.0)
        : bridge (virtualTime (&now))
        , conversion (c)
        , channels (channelCount)
        , sineFrequency (frequency)
        , input ((size_t) channelCount, std::vector<float> (sourceFrames + deviceBlock))
        , pointers ((size_t) channelCount)
        , output (channelCount, hostBlock)
    {
        for (int ch = 0; ch < channelCount; ++ch)
            for (int n = 0; n < sourceFrames + deviceBlock; ++n)
                input[(size_t) ch][(size_t) n] = sineSample (1000.0 + 100.0 * ch, c, n);

        bridge.prepareHost (hostRate, hostBlock, channelCount);
        bridge.prepareForStream (test::makeBridgeFacts (c.deviceRate, deviceBlock, channelCount, 1, channelCount));

        const auto settleBlocks = static_cast<int> (settleSeconds * hostRate / hostBlock);
        for (int i = 0; i < settleBlocks; ++i) // let the clock settle before anything is measured
            step();
    }

    /** The device blocks due by the end of this host block, then the host block. */
    void step()
    {
        hostTime += hostBlock / hostRate;
        const auto trueRate = conversion.deviceRate * (1.0 + conversion.offsetPpm * 1.0e-6);
        const auto dueFrames = static_cast<std::int64_t> (hostTime * trueRate);

        while (written + deviceBlock <= dueFrames)
        {
            const auto offset = static_cast<size_t> (written % sourceFrames);
            for (int ch = 0; ch < channels; ++ch)
            {
                if (sineFrequency > 0.0)
                {
                    auto* block = input[(size_t) ch].data();
                    for (int n = 0; n < deviceBlock; ++n)
                        block[n] = sineSample (sineFrequency, conversion, written + n);
                    pointers[(size_t) ch] = block;
                }
                else
                {
                    pointers[(size_t) ch] = input[(size_t) ch].data() + offset;
                }
            }

            // Delivered when its last frame is captured, stamped with its first frame's time.
            now = 1.0 + static_cast<double> (written + deviceBlock) / trueRate;
            AudioInputBlockContext context;
            context.streamToken = 1;
            context.firstSamplePosition = written;
            context.sampleRate = conversion.deviceRate;
            context.hostTimeNanoseconds =
                static_cast<std::uint64_t> ((1.0 + static_cast<double> (written) / trueRate) * 1.0e9);
            context.hostTimeValid = true;
            context.containsInput = true;
            bridge.processInputBlock (pointers.data(), channels, deviceBlock, context);
            written += deviceBlock;
        }

        now = 1.0 + hostTime;
        bridge.processHostBlock (output, false);
    }

    static FeasibilityAudioBridge::HostTimeSource virtualTime (const double* seconds)
    {
        FeasibilityAudioBridge::HostTimeSource source;
        source.context = const_cast<double*> (seconds);
        source.now = [] (void* context) noexcept {
            return static_cast<std::uint64_t> (*static_cast<const double*> (context) * 1.0e9);
        };
        return source;
    }

    static constexpr int sourceFrames = 8192; // precomputed input, so the timing is the bridge's

    double now = 1.0; // virtual host time, seconds
    FeasibilityAudioBridge bridge;
    Conversion conversion;
    int channels;
    double sineFrequency;
    std::vector<std::vector<float>> input;
    std::vector<const float*> pointers;
    juce::AudioBuffer<float> output;
    double hostTime = 0.0;
    std::int64_t written = 0;
};

void setPerChannelSample (benchmark::State& state, int channels, int frames)
{
    state.counters["ns_per_ch_sample"] = benchmark::Counter (static_cast<double> (channels) * frames * 1.0e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** Device writes and host reads through the real bridge, per host block. */
void BM_Cpu_Bridge (benchmark::State& state)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto& conversion = conversions[state.range (1)];
    BridgeRig rig (channels, conversion);
    const auto before = rig.bridge.getDiagnostics();
    for (auto _ : state)
        rig.step();
    setPerChannelSample (state, channels, hostBlock);
    state.SetLabel (conversionNames[state.range (1)]);

    // A time that includes underruns, reprimes or dropped frames is not the steady path's.
    const auto after = rig.bridge.getDiagnostics();
    if (! rig.bridge.lastHostBlockContainedInput())
        state.SkipWithError ("the bridge did not render");
    else if (after.underrunBlocks != before.underrunBlocks || after.reprimes != before.reprimes ||
        after.overflowDroppedFrames != before.overflowDroppedFrames ||
        after.backlogDroppedFrames != before.backlogDroppedFrames)
        state.SkipWithError ("the bridge left its steady state while timed");
}

/** An input window in the layout the bridge gives a kernel, cache-line aligned as the
    bridge's: planar (each channel's frames in one run, the runs an odd number of cache
    lines apart, zeros after each) for the long kernel, frame-interleaved in lanes of
    four for the short one. */
class KernelWindow
{
public:
    KernelWindow (const FeasibilityBandlimitedKernel& kernel, int channelCount, int frameCount)
        : planar (kernel.getTaps() > 32) // the bridge's own choice of layout
        , stride ((channelCount + 3) / 4 * 4)
        , channelStride (oddCacheLines (frameCount + FeasibilityInterpolationJob::planarPadding) * 8)
        , frames (frameCount)
        , storage ((size_t) (planar ? channelCount * channelStride : frameCount * stride) + 8)
    {
        const auto misalignment = reinterpret_cast<std::uintptr_t> (storage.data()) % 64;
        start = storage.data() + (misalignment == 0 ? 0 : (64 - misalignment) / sizeof (double));
    }

    double& at (int frame, int channel)
    {
        return start[planar ? (size_t) (channel * channelStride + frame) : (size_t) (frame * stride + channel)];
    }

    /** A job reading frames [0, frames) of this window. */
    FeasibilityInterpolationJob job (
        const FeasibilityBandlimitedKernel& kernel, float* const* outputs, int channels, double ratio) const
    {
        FeasibilityInterpolationJob job;
        job.kernel = &kernel;
        job.window = start;
        job.windowEnd = frames;
        job.stride = stride;
        job.planar = planar;
        job.channelStride = channelStride;
        job.outputs = outputs;
        job.channels = channels;
        job.ratio = ratio;
        return job;
    }

private:
    static int oddCacheLines (int doubles)
    {
        const int lines = (doubles + 7) / 8;
        return lines % 2 == 0 ? lines + 1 : lines;
    }

    bool planar;
    int stride, channelStride, frames;
    std::vector<double> storage;
    double* start = nullptr;
};

/** The interpolation alone, at the step the clock settles on, for one implementation. */
void runInterpolator (benchmark::State& state, FeasibilityInterpolationFunction function)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto& conversion = conversions[state.range (1)];
    FeasibilityBandlimitedKernel kernel;
    kernel.configure (conversion.deviceRate / hostRate);

    const int windowFrames = 1024;
    KernelWindow window (kernel, channels, windowFrames);
    for (int f = 0; f < windowFrames; ++f)
        for (int ch = 0; ch < channels; ++ch)
            window.at (f, ch) = sineSample (1000.0, conversion, f);

    juce::AudioBuffer<float> output (channels, hostBlock);
    const auto job = window.job (kernel, output.getArrayOfWritePointers(), channels, trueStep (conversion));

    // Each block starts at another phase, as in the bridge, so the rows come from all
    // over the table rather than from a cache-warm few.
    double startPhase = 0.0;
    for (auto _ : state)
    {
        startPhase = std::fmod (startPhase + 0.3819660113, 1.0);
        double position = kernel.getHistory() + startPhase;
        benchmark::DoNotOptimize (function (job, position, 0, hostBlock));
        benchmark::ClobberMemory();
    }
    setPerChannelSample (state, channels, hostBlock);
}

void BM_Cpu_InterpolatorSelected (benchmark::State& state)
{
    const auto selected = bridge_detail::selectInterpolator();
    runInterpolator (state, selected);
    state.SetLabel (selected == &bridge_detail::interpolateAvx512 ? "AVX-512"
            : selected == &bridge_detail::interpolateAvx2         ? "AVX2"
                                                                  : "portable");
}
void BM_Cpu_InterpolatorAvx2 (benchmark::State& state) { runInterpolator (state, &bridge_detail::interpolateAvx2); }
void BM_Cpu_InterpolatorPortable (benchmark::State& state)
{
    runInterpolator (state, &bridge_detail::interpolatePortable);
}

std::vector<float> interleavedSine (int channels, const Conversion& c, int frames, double frequency)
{
    std::vector<float> data ((size_t) (frames * channels));
    for (int f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch)
            data[(size_t) (f * channels + ch)] = sineSample (frequency, c, f);
    return data;
}

void BM_Cpu_ZitaVResampler (benchmark::State& state)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto& conversion = conversions[state.range (1)];
    VResampler resampler;
    resampler.setup (hostRate / conversion.deviceRate, (unsigned) channels, 48);
    resampler.set_rratio (1.0 / (1.0 + conversion.offsetPpm * 1.0e-6));
    auto in = interleavedSine (channels, conversion, 4096, 1000.0);
    std::vector<float> out ((size_t) (hostBlock * channels));

    for (auto _ : state)
    {
        resampler.inp_count = 4096;
        resampler.inp_data = in.data();
        resampler.out_count = hostBlock;
        resampler.out_data = out.data();
        resampler.process();
        benchmark::DoNotOptimize (out.data());
    }
    setPerChannelSample (state, channels, hostBlock);
}

void BM_Cpu_LibsamplerateFastest (benchmark::State& state)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto& conversion = conversions[state.range (1)];
    int error = 0;
    std::unique_ptr<SRC_STATE, decltype (&src_delete)> src (src_new (SRC_SINC_FASTEST, channels, &error), &src_delete);
    auto in = interleavedSine (channels, conversion, 4096, 1000.0);
    std::vector<float> out ((size_t) (hostBlock * channels));

    SRC_DATA data {};
    data.src_ratio = 1.0 / trueStep (conversion);
    for (auto _ : state)
    {
        data.data_in = in.data();
        data.input_frames = 4096;
        data.data_out = out.data();
        data.output_frames = hostBlock;
        data.end_of_input = 0;
        src_process (src.get(), &data);
        benchmark::DoNotOptimize (out.data());
    }
    setPerChannelSample (state, channels, hostBlock);
}

/** soxr's variable-rate resampler (high quality), steered to the device's step. */
struct Soxr
{
    Soxr (int channels, const Conversion& c)
    {
        const auto quality = soxr_quality_spec (SOXR_HQ, SOXR_VR);
        soxr_error_t error = nullptr;
        handle = soxr_create (2.0 * trueStep (c), 1.0, (unsigned) channels, &error, nullptr, &quality, nullptr);
        soxr_set_io_ratio (handle, trueStep (c), 0);
    }
    ~Soxr() { soxr_delete (handle); }
    soxr_t handle = nullptr;
};

/** speexdsp's resampler (quality 5, its default for desktop use), at the device's step
    as a fraction of integers. */
struct Speex
{
    Speex (int channels, const Conversion& c)
    {
        const auto numerator = static_cast<spx_uint32_t> (std::llround (trueStep (c) * 4800000.0));
        int error = 0;
        handle = speex_resampler_init_frac (
            (spx_uint32_t) channels, numerator, 4800000u, numerator / 100u, 48000u, 5, &error);
        speex_resampler_skip_zeros (handle);
    }
    ~Speex() { speex_resampler_destroy (handle); }
    SpeexResamplerState* handle = nullptr;
};

void BM_Cpu_SoxrVariableRate (benchmark::State& state)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto& conversion = conversions[state.range (1)];
    Soxr soxr (channels, conversion);
    auto in = interleavedSine (channels, conversion, 4096, 1000.0);
    std::vector<float> out ((size_t) (hostBlock * channels));
    const auto needed = static_cast<size_t> (std::ceil (hostBlock * trueStep (conversion))) + 1;

    for (auto _ : state)
    {
        size_t used = 0, made = 0;
        soxr_process (soxr.handle, in.data(), needed, &used, out.data(), hostBlock, &made);
        benchmark::DoNotOptimize (out.data());
    }
    setPerChannelSample (state, channels, hostBlock);
}

void BM_Cpu_Speexdsp (benchmark::State& state)
{
    const auto channels = static_cast<int> (state.range (0));
    const auto& conversion = conversions[state.range (1)];
    Speex speex (channels, conversion);
    auto in = interleavedSine (channels, conversion, 4096, 1000.0);
    std::vector<float> out ((size_t) (hostBlock * channels));

    for (auto _ : state)
    {
        spx_uint32_t inputFrames = 4096, outputFrames = hostBlock;
        speex_resampler_process_interleaved_float (speex.handle, in.data(), &inputFrames, out.data(), &outputFrames);
        benchmark::DoNotOptimize (out.data());
    }
    setPerChannelSample (state, channels, hostBlock);
}

//==============================================================================
// Quality: a -6 dBFS sine through each converter at the step the bridge's clock
// settles on; a sine of the expected output frequency is fitted by least squares and
// removed, and what remains (harmonics, aliases, images, noise) is the error.

/** SNR of `y` against the sine of angular frequency near `omega` (radians per sample)
    that fits it best. The fit's frequency is free to first order (the n sin and n cos
    terms absorb a small frequency error), so a converter whose clock settles a small
    fraction of a ppm off the nominal step is not charged for it: that is a frequency,
    not an error in the waveform. */
double snrAfterFit (const std::vector<double>& y, double omega)
{
    constexpr int terms = 5;
    const auto middle = 0.5 * static_cast<double> (y.size());
    auto basisAt = [&] (size_t n, double (&basis)[terms]) {
        const auto t = (static_cast<double> (n) - middle) / middle;
        basis[0] = std::sin (omega * n);
        basis[1] = std::cos (omega * n);
        basis[2] = t * basis[0];
        basis[3] = t * basis[1];
        basis[4] = 1.0;
    };

    // Normal equations, then Gaussian elimination.
    double s[terms][terms] = {}, r[terms] = {};
    for (size_t n = 0; n < y.size(); ++n)
    {
        double basis[terms];
        basisAt (n, basis);
        for (int i = 0; i < terms; ++i)
        {
            r[i] += basis[i] * y[n];
            for (int j = 0; j < terms; ++j)
                s[i][j] += basis[i] * basis[j];
        }
    }

    for (int i = 0; i < terms; ++i)
        for (int k = i + 1; k < terms; ++k)
        {
            const auto f = s[k][i] / s[i][i];
            for (int j = i; j < terms; ++j)
                s[k][j] -= f * s[i][j];
            r[k] -= f * r[i];
        }
    double x[terms];
    for (int i = terms - 1; i >= 0; --i)
    {
        x[i] = r[i];
        for (int j = i + 1; j < terms; ++j)
            x[i] -= s[i][j] * x[j];
        x[i] /= s[i][i];
    }

    double signal = 0.0, error = 0.0;
    for (size_t n = 0; n < y.size(); ++n)
    {
        double basis[terms];
        basisAt (n, basis);
        double fit = 0.0;
        for (int i = 0; i < terms; ++i)
            fit += x[i] * basis[i];
        signal += fit * fit;
        error += (y[n] - fit) * (y[n] - fit);
    }
    return 10.0 * std::log10 (signal / error);
}

constexpr int skipFrames = 4096;
constexpr int fitFrames = 65536;
const double snrFrequencies[] = { 1000.0, 19000.0 };

std::vector<double> convertWithBridgeInterpolator (const Conversion& c, double frequency)
{
    FeasibilityBandlimitedKernel kernel;
    kernel.configure (c.deviceRate / hostRate);
    const auto step = trueStep (c);
    const int inputFrames = static_cast<int> ((skipFrames + fitFrames) * step) + 256;

    KernelWindow window (kernel, 1, inputFrames);
    for (int f = 0; f < inputFrames; ++f)
        window.at (f, 0) = sineSample (frequency, c, f);

    std::vector<float> out ((size_t) (skipFrames + fitFrames));
    float* outputs[] = { out.data() };
    const auto job = window.job (kernel, outputs, 1, step);
    double position = kernel.getHistory() + 0.123;
    bridge_detail::selectInterpolator() (job, position, 0, skipFrames + fitFrames);
    return { out.begin() + skipFrames, out.end() };
}

std::vector<double> convertWithZita (const Conversion& c, double frequency)
{
    VResampler resampler;
    resampler.setup (hostRate / c.deviceRate, 1, 48);
    resampler.set_rratio (1.0 / (1.0 + c.offsetPpm * 1.0e-6));
    const int inputFrames = static_cast<int> ((skipFrames + fitFrames) * trueStep (c)) + 512;
    auto in = interleavedSine (1, c, inputFrames, frequency);
    std::vector<float> out ((size_t) (skipFrames + fitFrames));
    resampler.inp_count = (unsigned) inputFrames;
    resampler.inp_data = in.data();
    resampler.out_count = (unsigned) out.size();
    resampler.out_data = out.data();
    resampler.process();
    return { out.begin() + skipFrames, out.end() };
}

std::vector<double> convertWithLibsamplerate (const Conversion& c, double frequency)
{
    const int inputFrames = static_cast<int> ((skipFrames + fitFrames) * trueStep (c)) + 512;
    auto in = interleavedSine (1, c, inputFrames, frequency);
    std::vector<float> out ((size_t) (skipFrames + fitFrames));
    SRC_DATA data {};
    data.data_in = in.data();
    data.input_frames = inputFrames;
    data.data_out = out.data();
    data.output_frames = (long) out.size();
    data.src_ratio = 1.0 / trueStep (c);
    src_simple (&data, SRC_SINC_FASTEST, 1);
    return { out.begin() + skipFrames, out.end() };
}

/** The next `fitFrames` of the rig's output, as the host blocks bring them. */
std::vector<double> takeOutput (BridgeRig& rig)
{
    static_assert (fitFrames % hostBlock == 0);
    std::vector<double> out;
    out.reserve ((size_t) fitFrames);
    for (int block = 0; block < fitFrames / hostBlock; ++block)
    {
        rig.step();
        for (int n = 0; n < hostBlock; ++n)
            out.push_back (rig.output.getSample (0, n));
    }
    return out;
}

/** The adaptive path end to end: the clock runs for `SettleSeconds` of virtual time (a
    minute and a half, long enough for the loop to narrow, or the 10 s within which it
    must have settled), then the output is taken as it comes. */
template <int SettleSeconds>
std::vector<double> convertWithBridge (const Conversion& c, double frequency)
{
    BridgeRig rig (1, c, frequency, SettleSeconds);
    return takeOutput (rig);
}

std::vector<double> convertWithSoxr (const Conversion& c, double frequency)
{
    Soxr soxr (1, c);
    const int inputFrames = static_cast<int> ((skipFrames + fitFrames) * trueStep (c)) + 4096;
    auto in = interleavedSine (1, c, inputFrames, frequency);
    std::vector<float> out ((size_t) (skipFrames + fitFrames));
    size_t used = 0, made = 0, consumed = 0, produced = 0;
    while (produced < out.size() && consumed < in.size())
    {
        soxr_process (soxr.handle, in.data() + consumed, std::min<size_t> (4096, in.size() - consumed), &used,
            out.data() + produced, out.size() - produced, &made);
        consumed += used;
        produced += made;
    }
    return { out.begin() + skipFrames, out.end() };
}

std::vector<double> convertWithSpeex (const Conversion& c, double frequency)
{
    Speex speex (1, c);
    const int inputFrames = static_cast<int> ((skipFrames + fitFrames) * trueStep (c)) + 512;
    auto in = interleavedSine (1, c, inputFrames, frequency);
    std::vector<float> out ((size_t) (skipFrames + fitFrames));
    spx_uint32_t inputCount = (spx_uint32_t) inputFrames, outputCount = (spx_uint32_t) out.size();
    speex_resampler_process_interleaved_float (speex.handle, in.data(), &inputCount, out.data(), &outputCount);
    return { out.begin() + skipFrames, out.end() };
}

/** The output's angular frequency, radians per host sample, for a device sine of `frequency`. */
double outputOmega (const Conversion& c, double frequency)
{
    return 2.0 * pi * frequency * trueStep (c) / c.deviceRate;
}

void setSnrLabel (benchmark::State& state)
{
    state.SetLabel (std::string (conversionNames[state.range (0)]) + " " +
        std::to_string (static_cast<int> (snrFrequencies[state.range (1)])) + " Hz");
}

template <std::vector<double> (*Convert) (const Conversion&, double)>
void BM_Snr (benchmark::State& state)
{
    const auto& conversion = conversions[state.range (0)];
    const auto frequency = snrFrequencies[state.range (1)];
    double snr = 0.0;
    for (auto _ : state)
        snr = snrAfterFit (Convert (conversion, frequency), outputOmega (conversion, frequency));
    state.counters["snr_dB"] = snr;
    setSnrLabel (state);
}

/** End to end, every capture from 10 s to 90 s after the start, one after another: the
    worst one's SNR and when it began, how many lie within 3 dB of the same kernel at a
    fixed step, and when the last one that does not began. A single capture shows the
    clock at one moment; a step that moves while the output is taken costs SNR only in
    the captures it falls in. */
void BM_Snr_BridgeEndToEndWorst (benchmark::State& state)
{
    constexpr double firstSeconds = 10.0, lastSeconds = 90.0;
    const auto& conversion = conversions[state.range (0)];
    const auto frequency = snrFrequencies[state.range (1)];
    const auto omega = outputOmega (conversion, frequency);
    const auto fixedStep = snrAfterFit (convertWithBridgeInterpolator (conversion, frequency), omega);
    const auto captures = static_cast<int> ((lastSeconds - firstSeconds) * hostRate / fitFrames);
    double worst = 0.0, worstAt = 0.0, lastOutsideAt = 0.0;
    int within = 0;
    for (auto _ : state)
    {
        BridgeRig rig (1, conversion, frequency, firstSeconds);
        worst = std::numeric_limits<double>::infinity();
        within = 0;
        for (int capture = 0; capture < captures; ++capture)
        {
            const auto snr = snrAfterFit (takeOutput (rig), omega);
            const auto startsAt = firstSeconds + capture * fitFrames / hostRate;
            if (snr < worst)
            {
                worst = snr;
                worstAt = startsAt;
            }
            if (snr >= fixedStep - 3.0)
                ++within;
            else
                lastOutsideAt = startsAt;
        }
    }
    state.counters["snr_dB"] = worst;
    state.counters["worst_at_s"] = worstAt;
    state.counters["captures"] = captures;
    state.counters["within_3dB"] = within;
    state.counters["last_outside_at_s"] = lastOutsideAt;
    setSnrLabel (state);
}

/** One case of the clock simulation's host-pattern table end to end: the device sends a
    sine, the host calls in the case's pattern with the case's stamps, and every capture
    from 10 s to 90 s is measured: the worst and the median SNR, against the same kernel
    at a fixed step. */
void BM_Snr_HostPattern (benchmark::State& state)
{
    constexpr double firstSeconds = 10.0, lastSeconds = 90.0;
    const auto cases = test::everyHostPatternCase();
    const auto& c = cases[(size_t) state.range (0)];
    const auto frequency = snrFrequencies[state.range (1)];
    const Conversion conversion { c.deviceRate, c.offsetPpm };
    const auto omega = outputOmega (conversion, frequency);
    const auto fixedStep = snrAfterFit (convertWithBridgeInterpolator (conversion, frequency), omega);

    const auto first = static_cast<std::int64_t> (firstSeconds * hostRate);
    std::vector<float> taken (static_cast<size_t> ((lastSeconds - firstSeconds) * hostRate), 0.0f);
    std::vector<double> snrs;
    test::ClockSimulationResult result;

    for (auto _ : state)
    {
        auto settings = test::settingsFor (c);
        settings.seconds = lastSeconds + 1.0;
        settings.deviceSignal = [&] (std::int64_t firstFrame, float* samples, int frames) {
            for (int k = 0; k < frames; ++k)
                samples[k] = sineSample (frequency, conversion, firstFrame + k);
        };
        settings.hostOutput = [&] (std::int64_t position, const juce::AudioBuffer<float>& output) {
            for (int k = 0; k < output.getNumSamples(); ++k)
            {
                const auto index = position + k - first;
                if (index >= 0 && index < static_cast<std::int64_t> (taken.size()))
                    taken[(size_t) index] = output.getSample (0, k);
            }
        };
        result = test::runClockSimulation (settings);

        snrs.clear();
        for (size_t start = 0; start + fitFrames <= taken.size(); start += fitFrames)
            snrs.push_back (snrAfterFit (std::vector<double> (taken.begin() + (std::ptrdiff_t) start,
                                             taken.begin() + (std::ptrdiff_t) (start + fitFrames)),
                omega));
    }

    std::sort (snrs.begin(), snrs.end());
    state.counters["worst_dB"] = snrs.empty() ? 0.0 : snrs.front();
    state.counters["median_dB"] = snrs.empty() ? 0.0 : snrs[snrs.size() / 2];
    state.counters["fixed_step_dB"] = fixedStep;
    state.counters["within_3dB"] = static_cast<double> (
        std::count_if (snrs.begin(), snrs.end(), [&] (double snr) { return snr >= fixedStep - 3.0; }));
    state.counters["captures"] = static_cast<double> (snrs.size());
    state.counters["concealed_blocks"] = static_cast<double> (result.diagnostics.concealedBlocks);
    state.SetLabel (c.name + " " + std::to_string (static_cast<int> (frequency)) + " Hz");
}

void hostPatternArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "case", "frequency" })->Iterations (1)->Unit (benchmark::kMillisecond);
    const auto count = static_cast<int> (test::everyHostPatternCase().size());
    for (int c = 0; c < count; ++c)
        for (const int frequency : { 0, 1 })
            b->Args ({ c, frequency });
}

void cpuArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "channels", "conversion" });
    for (const int channels : { 8, 32 })
        for (const int conversion : { 0, 1, 2 })
            b->Args ({ channels, conversion });
}

void snrArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "conversion", "frequency" })->Iterations (1)->Unit (benchmark::kMillisecond);
    for (const int conversion : { 0, 1, 2 })
        for (const int frequency : { 0, 1 })
            b->Args ({ conversion, frequency });
}
} // namespace

BENCHMARK (BM_Cpu_Bridge)->Apply (cpuArguments);
BENCHMARK (BM_Cpu_InterpolatorSelected)->Apply (cpuArguments);
BENCHMARK (BM_Cpu_InterpolatorAvx2)->Apply (cpuArguments);
BENCHMARK (BM_Cpu_InterpolatorPortable)->Apply (cpuArguments);
BENCHMARK (BM_Cpu_ZitaVResampler)->Apply (cpuArguments);
BENCHMARK (BM_Cpu_LibsamplerateFastest)->Apply (cpuArguments);
BENCHMARK (BM_Cpu_SoxrVariableRate)->Apply (cpuArguments);
BENCHMARK (BM_Cpu_Speexdsp)->Apply (cpuArguments);
BENCHMARK_TEMPLATE (BM_Snr, convertWithBridge<90>)->Name ("BM_Snr_BridgeEndToEnd")->Apply (snrArguments);
BENCHMARK_TEMPLATE (BM_Snr, convertWithBridge<10>)->Name ("BM_Snr_BridgeEndToEndFrom10s")->Apply (snrArguments);
BENCHMARK (BM_Snr_BridgeEndToEndWorst)->Apply (snrArguments);
BENCHMARK (BM_Snr_HostPattern)->Apply (hostPatternArguments);
BENCHMARK_TEMPLATE (BM_Snr, convertWithBridgeInterpolator)->Name ("BM_Snr_Interpolator")->Apply (snrArguments);
BENCHMARK_TEMPLATE (BM_Snr, convertWithZita)->Name ("BM_Snr_ZitaVResampler")->Apply (snrArguments);
BENCHMARK_TEMPLATE (BM_Snr, convertWithLibsamplerate)->Name ("BM_Snr_LibsamplerateFastest")->Apply (snrArguments);
BENCHMARK_TEMPLATE (BM_Snr, convertWithSoxr)->Name ("BM_Snr_SoxrVariableRate")->Apply (snrArguments);
BENCHMARK_TEMPLATE (BM_Snr, convertWithSpeex)->Name ("BM_Snr_Speexdsp")->Apply (snrArguments);
