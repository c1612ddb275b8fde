// The headless host's gap count: gaps planted in an output where a hosted plug-in's latency
// puts them, across block boundaries, must each be found with their exact extent.
#include "host/OutputGaps.h"

#include <gtest/gtest.h>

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
        GapCase { "two apart, one of exactly 16 frames", { { 700, 16 }, { 2000, 600 } }, { { 700, 16 }, { 2000, 600 } } },
        GapCase { "a shortfall of two frames is heard", { { 700, 2 } }, { { 700, 2 } } },
        GapCase { "one exact zero is a sample, no gap", { { 700, 1 } }, {} },
        GapCase { "two gaps with one frame of audio between", { { 700, 9 }, { 710, 40 } }, { { 700, 9 }, { 710, 40 } } },
        GapCase { "a gap that runs to the end", { { 4000, 96 } }, { { 4000, 96 } } },
        GapCase { "one channel still playing is no gap", { { 1088, 512 } }, {}, true }),
    [] (const auto& info) { return std::to_string (info.index); });

TEST (OutputGapsEdges, NothingAudibleHasNoFirstFrameAndSilenceBeforeItIsNoGap)
{
    juce::AudioBuffer<float> silent (2, 1024);
    silent.clear();
    EXPECT_EQ (findFirstAudibleFrame (silent), -1);
    EXPECT_TRUE (findOutputGaps (outputWith (300, {}), 300).empty()); // the 300 silent lead frames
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
            EXPECT_EQ (stall->at, *c.foundAt) << c.name;
    }
}

} // namespace
} // namespace audio_quorvelin::host
