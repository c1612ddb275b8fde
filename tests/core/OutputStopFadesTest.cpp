// The output's own edges where the path stops and starts again, in host blocks of any length:
// the fade-out after a stop, and the hosted plug-in's stale samples after it.
#include "core/OutputStopFades.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace audio_quorvelin
{
namespace
{
constexpr int fade = OutputStopFades::fadeSamples;

/** A ramp, so that every sample tells which it is: sample n is (n + 1) / 1000. */
float ramp (int n) { return float (n + 1) / 1000.0f; }

/** Plays `played` samples of the ramp, then `silenced` silent ones, then `playedAgain` of the
    ramp on from where it was, all in host blocks of `block` samples, through one channel. */
std::vector<float> run (int block, int played, int silenced, int playedAgain, int latency)
{
    OutputStopFades fades;
    std::vector<float> out;
    int rampAt = 0;
    const auto blocks = [&] (int total, bool play) {
        for (int done = 0; done < total; done += block)
        {
            const int n = std::min (block, total - done);
            std::vector<float> samples (size_t (n), 0.0f);
            float* channel = samples.data();
            if (play)
                for (int k = 0; k < n; ++k)
                    samples[size_t (k)] = ramp (rampAt++);
            {
                test::RealtimeGuard::Scope realtime ("the output's stop fades");
                if (play)
                    fades.played (&channel, 1, n, latency);
                else
                    fades.silenced (&channel, 1, n);
            }
            out.insert (out.end(), samples.begin(), samples.end());
        }
    };
    blocks (played, true);
    blocks (silenced, false);
    blocks (playedAgain, true);
    return out;
}

TEST (OutputStopFades, AStopFadesOutWhatWasHeardAndWhatTheHostedPlugInHeldIsNotHeardAfterIt)
{
    constexpr int played = 512, silenced = 512, latency = 64;
    for (const int block : { 512, 100, 16, 1 })
    {
        SCOPED_TRACE (testing::Message() << block << "-sample blocks");
        const auto out = run (block, played, silenced, 512, latency);
        // Heard as it came, up to the stop: nothing is faded in.
        for (int n = 0; n < played; ++n)
            ASSERT_EQ (out[size_t (n)], ramp (n)) << n;
        // The last samples played backwards from the last one, down to silence over the fade.
        for (int k = 0; k < fade; ++k)
            ASSERT_FLOAT_EQ (out[size_t (played + k)], ramp (played - 1 - k) * float (fade - 1 - k) / fade) << k;
        for (int n = played + fade; n < played + silenced; ++n)
            ASSERT_EQ (out[size_t (n)], 0.0f) << n;
        // When the path plays again, its first `latency` samples are what the hosted plug-in
        // held from before the stop: silent. Then its output, as it comes.
        const auto again = played + silenced;
        for (int n = again; n < again + latency; ++n)
            ASSERT_EQ (out[size_t (n)], 0.0f) << n;
        for (int n = again + latency; n < int (out.size()); ++n)
            ASSERT_EQ (out[size_t (n)], ramp (played + n - again)) << n;
    }
}

// A stop shorter than the fade: the fade-out goes on into the stale samples' silence.
TEST (OutputStopFades, AFadeOutLongerThanTheStopGoesOnIntoTheStaleSamples)
{
    const auto out = run (8, 64, 8, 128, 64);
    for (int k = 0; k < fade; ++k)
        EXPECT_FLOAT_EQ (out[size_t (64 + k)], ramp (63 - k) * float (fade - 1 - k) / fade) << k;
    for (int n = 64 + fade; n < 64 + 8 + 64; ++n)
        EXPECT_EQ (out[size_t (n)], 0.0f) << n;
}

} // namespace
} // namespace audio_quorvelin
