#include "input/LetGoCrossFade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace audio_quorvelin
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** A sine that goes on, a tenth of a second, as the audio before a let-go; then, in blocks of
    `block` samples, the cross-fade into the same sine `phase` further on (the audio after the
    let-go), and a tenth of a second of that after the fade: the output. */
std::vector<float> crossFadeSines (double hz, double rate, double phase, int block)
{
    LetGoCrossFade fade;
    fade.begin (0.0, rate);
    const auto lead = static_cast<int> (0.1 * rate);
    const auto total = 2 * lead + fade.lengthSamples();
    const auto w = 2.0 * pi * hz / rate;
    std::vector<float> output;
    for (int n = 0; n < lead; ++n)
        output.push_back (static_cast<float> (std::sin (w * n)));
    std::vector<float> after ((size_t) block), before ((size_t) block);
    for (int start = lead; start < total; start += block)
    {
        const auto n = std::min (block, total - start);
        for (int i = 0; i < n; ++i)
        {
            before[(size_t) i] = static_cast<float> (std::sin (w * (start + i)));
            after[(size_t) i] = static_cast<float> (std::sin (w * (start + i) + phase));
        }
        float* into[] = { after.data() };
        const float* from[] = { before.data() };
        fade.mix (into, from, 1, n);
        output.insert (output.end(), after.begin(), after.begin() + n);
    }
    return output;
}

struct SineCase
{
    double hz, rate;
    int block;
};

void PrintTo (const SineCase& c, std::ostream* os)
{
    *os << c.hz << " Hz at " << c.rate << " Hz in blocks of " << c.block;
}

class LetGoCrossFadeSteps : public ::testing::TestWithParam<SineCase>
{};

// Whatever the two continuations' phases, the mix steps beyond the sine's own largest step by no
// more than 1 / (8 f^2 T^2) of it, T the fade's length: under 5 % from 82.4 Hz up. A fade of a
// gap's length (32 samples) steps by up to 2 / 32 of the peak beyond it.
TEST_P (LetGoCrossFadeSteps, NoStepExceedsTheSinesOwnByMoreThanTheFadesBound)
{
    const auto& c = GetParam();
    const auto sineStep = 2.0 * std::sin (pi * c.hz / c.rate);
    const auto T = LetGoCrossFade::fadeSeconds;
    const auto bound = sineStep * (1.0 + 1.0 / (8.0 * c.hz * c.hz * T * T));
    double worst = 0.0;
    for (int k = 0; k < 32; ++k)
    {
        const auto output = crossFadeSines (c.hz, c.rate, 2.0 * pi * k / 32.0, c.block);
        for (size_t n = 1; n < output.size(); ++n)
            worst = std::max (worst, std::abs (double (output[n]) - double (output[n - 1])));
    }
    EXPECT_LE (worst, bound + 1.0e-6);
    EXPECT_LE (worst, 1.05 * sineStep);
}

INSTANTIATE_TEST_SUITE_P (Sines, LetGoCrossFadeSteps,
    ::testing::Values (SineCase { 82.41, 48000.0, 512 }, SineCase { 82.41, 96000.0, 64 },
        SineCase { 440.0, 44100.0, 7 }, SineCase { 3000.0, 48000.0, 1024 }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

// Before the fade the audio before the let-go plays alone, after it the audio after the let-go;
// in between the gains add up to one (a level that both sides share stays), and the gain of the
// audio after the let-go rises at every sample.
TEST (LetGoCrossFade, GoesFromTheAudioBeforeTheLetGoToTheAudioAfterItOverItsLength)
{
    LetGoCrossFade fade;
    EXPECT_FALSE (fade.running());
    fade.begin (1234.5, 48000.0);
    EXPECT_DOUBLE_EQ (fade.continuation, 1234.5);
    ASSERT_EQ (fade.lengthSamples(), static_cast<int> (std::lround (LetGoCrossFade::fadeSeconds * 48000.0)));
    EXPECT_EQ (fade.gainAt (-1), 0.0);
    EXPECT_EQ (fade.gainAt (fade.lengthSamples()), 1.0);
    for (int k = 0; k < fade.lengthSamples(); ++k)
    {
        EXPECT_GT (fade.gainAt (k), fade.gainAt (k - 1)) << k;
        EXPECT_LT (fade.gainAt (k), 1.0) << k;
    }

    std::vector<float> left (300), right (300), beforeLeft (300), beforeRight (300);
    int played = 0;
    while (fade.running())
    {
        std::fill (left.begin(), left.end(), 0.25f);
        std::fill (right.begin(), right.end(), -0.5f);
        std::fill (beforeLeft.begin(), beforeLeft.end(), 0.25f);
        std::fill (beforeRight.begin(), beforeRight.end(), 0.75f);
        float* audio[] = { left.data(), right.data() };
        const float* before[] = { beforeLeft.data(), beforeRight.data() };
        const auto n = std::min (300, fade.remainingSamples());
        fade.mix (audio, before, 2, 300); // more than remain at the end: only those are mixed
        for (int i = 0; i < n; ++i)
        {
            const auto g = static_cast<float> (fade.gainAt (played + i));
            EXPECT_NEAR (left[(size_t) i], 0.25f, 1.0e-7f);
            EXPECT_NEAR (right[(size_t) i], -0.5f * g + 0.75f * (1.0f - g), 1.0e-6f);
        }
        for (int i = n; i < 300; ++i)
            EXPECT_EQ (right[(size_t) i], -0.5f) << "past the fade, the audio after the let-go alone";
        played += n;
    }
    EXPECT_EQ (played, fade.lengthSamples());

    fade.begin (0.0, 48000.0);
    fade.end();
    EXPECT_FALSE (fade.running());
    EXPECT_EQ (fade.remainingSamples(), 0);
}

} // namespace
} // namespace audio_quorvelin
