#include "input/ConcealmentFades.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace audio_quorvelin
{
namespace
{
constexpr int fade = ConcealmentFades::fadeSamples;

/** A signal that never comes near zero (0.5 +- 0.25 at 200 Hz, 48 kHz): audio that starts or
    stops without a fade is a step of at least 0.25, where the signal itself steps by at most
    2 x 0.25 x sin(pi x 200 / 48000) = 0.0065 and a fade of `fade` samples adds at most its peak,
    0.75, / 32 = 0.023 to that. */
float signalAt (int n) { return 0.5f + 0.25f * std::sin (2.0f * 3.14159265f * 200.0f * float (n) / 48000.0f); }
constexpr float largestSignalStep = 0.0066f;
constexpr float largestFadeStep = largestSignalStep + 0.75f / fade;

/** One host block: its length and where device audio is in it (an empty range for none). */
struct Block
{
    int frames, audioStart, audioEnd;
};

/** Shapes the blocks in turn, the audio in them going on where it stopped in the one before
    (as the bridge's read does across a gap), on two channels; returns the left output. */
std::vector<float> shapeBlocks (ConcealmentFades& fades, const std::vector<Block>& blocks, int& played)
{
    std::vector<float> output;
    std::vector<float> left, right;
    for (const auto& block : blocks)
    {
        left.assign ((size_t) block.frames, 0.0f);
        right.assign ((size_t) block.frames, 0.0f);
        for (int n = block.audioStart; n < block.audioEnd; ++n, ++played)
        {
            left[(size_t) n] = signalAt (played);
            right[(size_t) n] = -signalAt (played);
        }
        float* channels[] = { left.data(), right.data() };
        fades.shape (channels, 2, block.frames, block.audioStart, block.audioEnd);
        for (int n = 0; n < block.frames; ++n)
            EXPECT_FLOAT_EQ (right[(size_t) n], -left[(size_t) n]) << "channels are shaped alike";
        output.insert (output.end(), left.begin(), left.end());
    }
    return output;
}

float largestStep (const std::vector<float>& output)
{
    float largest = std::abs (output.front());
    for (size_t n = 1; n < output.size(); ++n)
        largest = std::max (largest, std::abs (output[n] - output[n - 1]));
    return largest;
}

/** Where the output is silent again after `from`: the end of the fade-out that starts there. */
int silentFrom (const std::vector<float>& output, int from)
{
    auto n = from;
    while (n < int (output.size()) && output[(size_t) n] != 0.0f)
        ++n;
    return n;
}

struct FadeCase
{
    const char* name;
    std::vector<Block> blocks;
    int stopsAt = -1; // output sample where the audio stops at full level, if it does
};

void PrintTo (const FadeCase& c, std::ostream* os) { *os << c.name; }

class ConcealmentFadesEdges : public ::testing::TestWithParam<FadeCase>
{};

// Wherever audio starts or stops, the output steps by no more than the signal and a fade of
// the set length can make it; a fade-out at full level lasts the set length, however early in
// its block the audio stopped and however short the blocks.
TEST_P (ConcealmentFadesEdges, NeitherStartNorStopStepsBeyondWhatTheSignalUnderAFadeMakes)
{
    const auto& c = GetParam();
    ConcealmentFades fades;
    int played = 0;
    const auto output = shapeBlocks (fades, c.blocks, played);

    EXPECT_LE (largestStep (output), largestFadeStep);
    if (c.stopsAt >= 0)
    {
        EXPECT_EQ (silentFrom (output, c.stopsAt), c.stopsAt + fade - 1) << "31 samples of falling gain, then silence";
    }
}

INSTANTIATE_TEST_SUITE_P (Blocks, ConcealmentFadesEdges,
    ::testing::Values (FadeCase { "a stream's first block", { { 64, 0, 0 }, { 64, 0, 64 }, { 64, 0, 64 } } },
        FadeCase { "a block that runs dry in its first samples",
            { { 64, 0, 64 }, { 64, 0, 64 }, { 64, 0, 4 }, { 64, 0, 0 }, { 64, 0, 64 } }, 132 },
        FadeCase { "a block that runs dry before its first sample",
            { { 64, 0, 64 }, { 64, 0, 64 }, { 64, 0, 0 }, { 64, 0, 64 } }, 128 },
        FadeCase { "the fade-out goes on in the next block",
            { { 64, 0, 64 }, { 64, 0, 60 }, { 64, 0, 0 }, { 64, 0, 64 } }, 124 },
        FadeCase { "audio resumes while the fade-out plays",
            { { 64, 0, 64 }, { 64, 0, 64 }, { 64, 0, 56 }, { 64, 0, 64 }, { 64, 0, 64 } } },
        FadeCase {
            "a hold that ends within the block", { { 64, 0, 64 }, { 64, 0, 40 }, { 64, 20, 64 }, { 64, 0, 64 } } },
        FadeCase { "sub-blocks shorter than a fade",
            { { 8, 0, 0 }, { 8, 0, 8 }, { 8, 0, 8 }, { 8, 0, 8 }, { 8, 0, 8 }, { 8, 0, 8 }, { 8, 0, 3 }, { 8, 0, 0 },
                { 8, 0, 0 }, { 8, 0, 0 }, { 8, 0, 0 }, { 8, 0, 0 }, { 8, 0, 8 }, { 8, 0, 8 } },
            51 },
        FadeCase {
            "audio that stops before its fade-in ends", { { 64, 0, 0 }, { 64, 0, 10 }, { 64, 0, 0 }, { 64, 0, 64 } } },
        FadeCase { "blocks of every length",
            { { 1, 0, 1 }, { 13, 0, 13 }, { 2, 0, 2 }, { 50, 0, 50 }, { 7, 0, 5 }, { 3, 0, 0 }, { 31, 5, 31 },
                { 33, 0, 33 }, { 1, 0, 1 }, { 64, 0, 64 } } }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

// The fade-in's worked numbers: sample i of the audio after silence is heard at i / 32.
TEST (ConcealmentFades, AudioAfterSilenceRisesBy1Over32ASample)
{
    ConcealmentFades fades;
    int played = 0;
    const auto output = shapeBlocks (fades, { { 16, 0, 0 }, { 48, 0, 48 } }, played);
    for (int i = 0; i < 48; ++i)
        EXPECT_FLOAT_EQ (output[size_t (16 + i)], signalAt (i) * float (std::min (i, fade)) / fade) << i;
}

// After the host put out silence in the audio's place, the audio fades in again and what was
// left of a fade-out does not play into the silence after it.
TEST (ConcealmentFades, AfterTheHostsSilenceTheAudioFadesInAgainAndNoOldFadeOutPlays)
{
    ConcealmentFades fades;
    int played = 0;
    shapeBlocks (fades, { { 64, 0, 64 }, { 64, 0, 60 } }, played);
    fades.restartFromSilence();
    const auto output = shapeBlocks (fades, { { 64, 0, 0 }, { 64, 0, 64 } }, played);
    EXPECT_TRUE (std::all_of (output.begin(), output.begin() + 65, [] (float x) { return x == 0.0f; }));
    EXPECT_LE (largestStep (output), largestFadeStep);
}

} // namespace
} // namespace audio_quorvelin
