// The headless host's gap count: gaps planted in an output where a hosted plug-in's latency
// puts them, across block boundaries, must each be found with their exact extent.
#include "host/BridgedPulseShape.h"
#include "host/OutputGaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

namespace audio_quorvelin::host
{
void PrintTo (const OutputGap& gap, std::ostream* os) { *os << "{" << gap.start << ", " << gap.length << "}"; }

namespace
{
/** Two channels of a 0.5 sine-like signal that never crosses zero exactly, 4096 frames, with
    the first `lead` frames silent (the stream priming) and `planted` runs zeroed on both
    channels, or on the left only where `leftOnly`. */
juce::AudioBuffer<float> outputWith (int lead, const std::vector<OutputGap>& planted, bool leftOnly = false)
{
    juce::AudioBuffer<float> audio (2, 4096);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < audio.getNumSamples(); ++n)
            audio.setSample (c, n, n < lead ? 0.0f : 0.25f + 0.2f * float ((n * 7 + c) % 13) / 13.0f);
    for (const auto& gap : planted)
        for (int c = 0; c < (leftOnly ? 1 : 2); ++c)
            audio.clear (c, int (gap.start), int (gap.length));
    return audio;
}

struct GapCase
{
    const char* name;
    std::vector<OutputGap> planted;
    std::vector<OutputGap> found;
    bool leftOnly = false;
};

void PrintTo (const GapCase& c, std::ostream* os) { *os << c.name; }

class OutputGaps : public ::testing::TestWithParam<GapCase>
{};

TEST_P (OutputGaps, EveryPlantedRunOfTwoOrMoreZeroFramesIsOneGap)
{
    const auto& c = GetParam();
    const auto audio = outputWith (300, c.planted, c.leftOnly);
    const auto first = findFirstAudibleFrame (audio);
    EXPECT_EQ (first, 300);
    EXPECT_EQ (findOutputGaps (audio, first), c.found);
}

// 512-frame host blocks with a 64-frame hosted latency: one silent block comes out as frames
// 1088..1599, across the boundary at 1536, and two host blocks hold half a gap each.
INSTANTIATE_TEST_SUITE_P (Planted, OutputGaps,
    ::testing::Values (GapCase { "none", {}, {} },
        GapCase { "one block shifted by the latency", { { 1088, 512 } }, { { 1088, 512 } } },
        GapCase {
            "two apart, one of exactly 16 frames", { { 700, 16 }, { 2000, 600 } }, { { 700, 16 }, { 2000, 600 } } },
        GapCase { "a shortfall of two frames is heard", { { 700, 2 } }, { { 700, 2 } } },
        GapCase { "one exact zero is a sample, no gap", { { 700, 1 } }, {} },
        GapCase {
            "two gaps with one frame of audio between", { { 700, 9 }, { 710, 40 } }, { { 700, 9 }, { 710, 40 } } },
        GapCase { "a gap that runs to the end", { { 4000, 96 } }, { { 4000, 96 } } },
        GapCase { "one channel still playing is no gap", { { 1088, 512 } }, {}, true }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

TEST (OutputGapsEdges, NothingAudibleHasNoFirstFrameAndSilenceBeforeItIsNoGap)
{
    juce::AudioBuffer<float> silent (2, 1024);
    silent.clear();
    EXPECT_EQ (findFirstAudibleFrame (silent), -1);
    EXPECT_TRUE (findOutputGaps (outputWith (300, {}), 300).empty()); // the 300 silent lead frames
}

/** A 0.5 sine at 440 Hz (48 kHz) from its crest, starting at frame 300 and with a gap at
    2000..2399: the start faded in over `startFade` frames (0: none), the gap's edges over
    `fadeOut` and 32 frames. Its largest step is 2 x 0.5 x sin(pi x 440 / 48000) = 0.0288;
    a 32-frame fade adds up to 0.5 / 32 = 0.0156. */
juce::AudioBuffer<float> sineWithEdges (int startFade, int fadeOut)
{
    juce::AudioBuffer<float> audio (2, 4096);
    audio.clear();
    const auto ramp = [] (int n, int length) {
        return length == 0 ? 1.0f : std::min (1.0f, float (n) / float (length));
    };
    for (int n = 300; n < 4096; ++n)
    {
        if (n >= 2000 && n < 2400)
            continue;
        auto gain = ramp (n - 300, startFade);
        if (n < 2000)
            gain *= ramp (2000 - n - 1, fadeOut);
        else
            gain *= ramp (n - 2400, 32);
        const auto x = 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * 440.0f * float (n - 300) / 48000.0f);
        audio.setSample (0, n, gain * x);
        audio.setSample (1, n, -gain * x);
    }
    return audio;
}

TEST (OutputSteps, EdgesWithinAFadeOfTheSetLengthAreNoClicksAndHardOrShortOnesAre)
{
    struct Case
    {
        const char* name;
        int startFade, fadeOut, clicks;
        double atStartAbove, atStartBelow;
    };
    const Case cases[] = {
        { "faded in and out over 32 frames", 32, 32, 0, 0.0, 1.6 },
        // From silence to the crest at once: 0.5 against steps of 0.0288, 17 of them.
        { "started at full level", 0, 32, 1, 17.0, 17.5 },
        { "a fade-out of 4 frames before the gap", 32, 4, 1, 0.0, 1.6 },
        { "both", 0, 4, 2, 17.0, 17.5 },
    };
    for (const auto& c : cases)
    {
        const auto audio = sineWithEdges (c.startFade, c.fadeOut);
        const auto first = findFirstAudibleFrame (audio);
        const auto gaps = findOutputGaps (audio, first);
        ASSERT_EQ (gaps.size(), 1u) << c.name;
        // Judged by the output's own largest step, and by the known sine's.
        const SignalYardstick sine { 2.0 * 0.5 * std::sin (juce::MathConstants<double>::pi * 440.0 / 48000.0), 0.5 };
        for (const auto& yardsticks : { std::vector<SignalYardstick>(), std::vector<SignalYardstick> (2, sine) })
        {
            const auto steps = measureOutputSteps (audio, first, gaps, 32, 64, yardsticks);
            EXPECT_EQ (steps.clicks, c.clicks) << c.name;
            EXPECT_GT (steps.atStart, c.atStartAbove) << c.name;
            EXPECT_LT (steps.atStart, c.atStartBelow) << c.name;
            EXPECT_GT (steps.atGapEdges, 0.0) << c.name;
            EXPECT_EQ (steps.knownSignal, ! yardsticks.empty()) << c.name;
        }
    }
}

/** Two seconds of the stand-in device's even strings as the gain fixture mixes them on its
    left output (four 0.2 sines, peak 0.8), the same on the right, the output dropping to
    silence for one frame and fading back in over 32 at each of `drops` (as it did after a
    call of no samples), or, where `cut` is set, stopping there for good without a fade. */
juce::AudioBuffer<float> stringsWith (const std::vector<int>& drops, int cut = -1)
{
    constexpr double hz[] = { 82.41, 146.83, 246.94, 440.0 };
    juce::AudioBuffer<float> audio (2, 96000);
    for (int n = 0; n < audio.getNumSamples(); ++n)
    {
        double x = 0.0;
        for (const auto f : hz)
            x += 0.2 * std::sin (juce::MathConstants<double>::twoPi * f * (n + 1000) / 48000.0);
        double gain = n >= cut && cut >= 0 ? 0.0 : 1.0;
        for (const auto drop : drops)
            if (n >= drop && n < drop + 32)
                gain = std::min (gain, double (n - drop) / 32.0);
        audio.setSample (0, n, float (gain * x));
        audio.setSample (1, n, float (gain * x));
    }
    return audio;
}

// The yardstick comes from the signal the device is known to send, not from the output judged:
// by the output's own largest step, the drops themselves were the yardstick and nothing was
// ever a click. Each drop is one click (it spans both channels), a cut without a fade too, and
// its silence after it is a gap whose edge is judged under a fade's allowance.
TEST (OutputSteps, DropsWithinTheSignalAreClicksAgainstTheKnownSignal)
{
    const std::vector<double> strings { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 554.37 };
    std::vector<int> drops;
    for (int n = 2500; n < 90000; n += 4700)
        drops.push_back (n);
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        int clicks, clicksByTheOutputsOwnSteps;
    };
    const Case cases[] = {
        { "the signal alone", stringsWith ({}), 0, 0 },
        { "a drop in every tenth period", stringsWith (drops), int (drops.size()), 0 },
        { "a cut without a fade", stringsWith ({}, 60000), 1, 1 },
    };
    for (const auto& c : cases)
    {
        const auto first = findFirstAudibleFrame (c.audio);
        const auto gaps = findOutputGaps (c.audio, first);
        const auto known = fitKnownSines (c.audio, first, 48000.0, strings);
        ASSERT_EQ (known.size(), 2u);
        // 0.2 x 2 sin(pi f / 48000) over the four strings.
        EXPECT_NEAR (known[0].largestStep, 0.02398, 0.0005) << c.name;
        EXPECT_NEAR (known[0].peak, 0.8, 0.02) << c.name;
        EXPECT_EQ (measureOutputSteps (c.audio, first, gaps, 32, 64, known).clicks, c.clicks) << c.name;
        EXPECT_EQ (measureOutputSteps (c.audio, first, gaps, 32, 64).clicks, c.clicksByTheOutputsOwnSteps) << c.name;
    }
}

/** The stand-in device's host-time pulses of every 12,000 frames as the bridge plays them. */
const KnownPulseShape bridgedPulses = bridgedPulseShape (12000, 48000.0, 48000.0);

/** Two seconds of the stand-in device's host-time pulses at 0.8 on the left, as the bridge plays
    them, 709.3 frames late and, from 1.1 s on, 5,475.6 frames later still (the audio moved
    later there), over the even strings where `overStrings` (else alone); the strings on the
    right. */
juce::AudioBuffer<float> pulsesOver (bool overStrings)
{
    auto audio = stringsWith ({});
    if (! overStrings)
        audio.clear (0, 0, audio.getNumSamples());
    for (int n = 0; n < audio.getNumSamples(); ++n)
    {
        const bool moved = n >= 52800;
        const auto late = 709.3 + (moved ? 5475.6 : 0.0);
        const auto fromCentre = std::remainder (n - late, 12000.0);
        audio.addSample (0, n, 0.8f * float (bridgedPulses.at (fromCentre, moved ? 0.81 : 0.37)));
    }
    return audio;
}

// A device that sends pulses: each pulse is its signal, not a click, wherever it came out and
// whatever sines lie beneath it; a click between them is still one. Judged without the pulses'
// shape, every pulse was a click.
TEST (OutputSteps, TheDevicesPulsesAreNoClicksAndAClickBetweenThemIsOne)
{
    const std::vector<double> strings { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 554.37 };
    struct Case
    {
        const char* name;
        bool overStrings;
        int click; // a frame of the left that stands 0.05 off the signal, or a drop to silence over strings
        int clicks;
    };
    const Case cases[] = {
        { "pulses alone", false, -1, 0 },
        { "pulses alone, a click between them", false, 30000, 1 },
        { "pulses over the strings", true, -1, 0 },
        { "pulses over the strings, a drop between them", true, 30000, 1 },
    };
    for (const auto& c : cases)
    {
        auto audio = pulsesOver (c.overStrings);
        if (c.click >= 0 && c.overStrings)
            for (int n = c.click; n < c.click + 32; ++n)
                audio.setSample (0, n, audio.getSample (0, n) * float (n - c.click) / 32.0f);
        else if (c.click >= 0)
            audio.addSample (0, c.click, 0.05f);
        const auto first = findFirstAudibleFrame (audio);
        const auto gaps = findOutputGaps (audio, first);
        const auto known = fitKnownSines (audio, first, 48000.0, strings);
        const auto steps = measureOutputSteps (audio, first, gaps, 32, 64, known, bridgedPulses);
        EXPECT_EQ (steps.clicks, c.clicks) << c.name;
        EXPECT_TRUE (steps.knownSignal) << c.name;
        // The nine pulses the output carries, each found once, on the left.
        EXPECT_EQ (steps.pulses, 9) << c.name;
        EXPECT_EQ (measureOutputSteps (audio, first, gaps, 32, 64, known).clicks, c.clicks + 9) << c.name;
    }
}

// Which stall a gap follows, at 48 kHz with a reach of 1000 frames: the longest stall that
// began at or before the gap, no further before it than its own length and the reach.
struct StallCase
{
    const char* name;
    std::int64_t gapStart;
    std::optional<std::int64_t> foundAt;
};

TEST (OutputGapsStalls, AGapFollowsTheLongestStallWithinItsLengthAndTheReach)
{
    const std::vector<ThreadStall> stalls { { ThreadStall::Thread::device, 10000, 10.0 }, // 480 frames
        { ThreadStall::Thread::host, 20000, 2.5 }, { ThreadStall::Thread::device, 20500, 100.0 },
        // A device thread 12 ms late, catching up with a block (128 frames, 2.67 ms) 9.3 ms late.
        { ThreadStall::Thread::device, 40000, 12.0 }, { ThreadStall::Thread::device, 40128, 9.3 } };
    const StallCase cases[] = {
        { "before every stall", 9999, std::nullopt },
        { "where a stall began", 10000, 10000 },
        { "its length and the reach after it", 11480, 10000 },
        { "one frame further", 11481, std::nullopt },
        { "two stalls before it: the longer one", 20600, 20500 },
        { "a stall and its catching up: the stall", 40700, 40000 },
        { "a long stall carries further", 20500 + 4800 + 1000, 20500 },
    };
    for (const auto& c : cases)
    {
        const auto stall = stallBeforeGap ({ c.gapStart, 100 }, stalls, 48000.0, 1000);
        ASSERT_EQ (stall.has_value(), c.foundAt.has_value()) << c.name;
        if (stall)
        {
            EXPECT_EQ (stall->at, *c.foundAt) << c.name;
        }
    }
}

} // namespace
namespace
{
// The drift the host prints is heard from a partial's phase over the run. A stall's gap delays
// what follows and frames let go advance it: such steps of the phase are no drift.
struct DriftCase
{
    const char* name;
    double ppm;
    std::vector<std::pair<double, int>> steps; // at seconds: frames of silence put in (> 0) or left out (< 0)
};

void PrintTo (const DriftCase& c, std::ostream* os) { *os << c.name; }

class DriftEstimate : public ::testing::TestWithParam<DriftCase>
{};

TEST_P (DriftEstimate, IsTheSinesOffsetWhateverStepsThePhaseTook)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    const int length = int (8.0 * rate);
    juce::AudioBuffer<float> audio (1, length);
    double source = 0.0; // the device's frame that plays at each output frame
    size_t next = 0;
    for (int n = 0; n < length; ++n)
    {
        if (next < c.steps.size() && n == int (c.steps[next].first * rate))
        {
            const auto frames = c.steps[next++].second;
            if (frames > 0)
            {
                audio.clear (0, n, std::min (frames, length - n));
                n += frames - 1;
                continue;
            }
            source -= frames;
        }
        audio.setSample (0, n, 0.5f * float (std::sin (juce::MathConstants<double>::twoPi * 440.0 * source / rate)));
        source += 1.0 + c.ppm * 1.0e-6;
    }
    EXPECT_NEAR (estimateDriftPpm (audio, 0, rate, 440.0, 0), c.ppm, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Steps, DriftEstimate,
    ::testing::Values (DriftCase { "a steady +50 ppm", 50.0, {} }, DriftCase { "a steady -3 ppm", -3.0, {} },
        DriftCase { "a gap of a device stall", 0.0, { { 2.0, 4160 } } },
        DriftCase { "frames let go after a host stall", 0.0, { { 5.0, -3840 } } },
        DriftCase { "a gap, then what it delayed let go", 20.0, { { 2.0, 4160 }, { 2.5, -4130 } } }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
} // namespace

} // namespace audio_quorvelin::host
