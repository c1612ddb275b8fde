#include "host/OutputGaps.h"

#include <cmath>

namespace audio_quorvelin::host
{

namespace
{
bool frameIs (const juce::AudioBuffer<float>& audio, int frame, bool (*test) (float))
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        if (! test (audio.getSample (c, frame)))
            return false;
    return true;
}
} // namespace

std::int64_t findFirstAudibleFrame (const juce::AudioBuffer<float>& audio)
{
    for (int n = 0; n < audio.getNumSamples(); ++n)
        if (! frameIs (audio, n, [] (float x) { return std::abs (x) <= 1.0e-4f; }))
            return n;
    return -1;
}

std::vector<OutputGap> findOutputGaps (const juce::AudioBuffer<float>& audio, std::int64_t from, int minimumFrames)
{
    std::vector<OutputGap> gaps;
    std::int64_t runStart = -1;
    const auto close = [&] (std::int64_t end) {
        if (runStart >= 0 && end - runStart >= minimumFrames)
            gaps.push_back ({ runStart, end - runStart });
        runStart = -1;
    };
    for (auto n = std::max<std::int64_t> (from, 0); n < audio.getNumSamples(); ++n)
    {
        if (frameIs (audio, int (n), [] (float x) { return x == 0.0f; }))
        {
            if (runStart < 0)
                runStart = n;
        }
        else
            close (n);
    }
    close (audio.getNumSamples());
    return gaps;
}

OutputSteps measureOutputSteps (const juce::AudioBuffer<float>& audio, std::int64_t firstAudible,
    const std::vector<OutputGap>& gaps, int fadeFrames, int reach)
{
    OutputSteps steps;
    const auto frames = std::int64_t (audio.getNumSamples());
    const auto channels = audio.getNumChannels();
    if (firstAudible < 0 || firstAudible >= frames || fadeFrames < 1 || channels < 1)
        return steps;

    // Which frames are near an edge: the first audible one and either end of every gap.
    enum Near : char
    {
        nowhere,
        gapEdge,
        start
    };
    std::vector<Near> near (size_t (frames), nowhere);
    const auto mark = [&] (std::int64_t at, Near what) {
        for (auto n = std::max<std::int64_t> (0, at - reach); n < std::min (frames, at + reach + 1); ++n)
            near[size_t (n)] = std::max (near[size_t (n)], what);
    };
    for (const auto& gap : gaps)
    {
        mark (gap.start, gapEdge);
        mark (gap.start + gap.length, gapEdge);
    }
    mark (firstAudible, start);

    const auto from = std::max<std::int64_t> (firstAudible, 1);
    const auto step = [&] (int c, std::int64_t n) {
        return double (std::abs (audio.getSample (c, int (n)) - audio.getSample (c, int (n - 1))));
    };
    std::vector<double> signalStep (size_t (channels), 0.0), fadeBound (size_t (channels), 0.0);
    for (int c = 0; c < channels; ++c)
    {
        double peak = 0.0;
        for (auto n = from; n < frames; ++n)
        {
            peak = std::max (peak, double (std::abs (audio.getSample (c, int (n)))));
            if (near[size_t (n)] == nowhere)
                signalStep[size_t (c)] = std::max (signalStep[size_t (c)], step (c, n));
        }
        fadeBound[size_t (c)] = signalStep[size_t (c)] + peak / fadeFrames;
    }

    std::int64_t lastClick = -1;
    for (auto n = from; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
        {
            if (signalStep[size_t (c)] <= 0.0)
                continue;
            const auto s = step (c, n);
            auto& largest = near[size_t (n)] == start ? steps.atStart : steps.atGapEdges;
            if (near[size_t (n)] != nowhere)
                largest = std::max (largest, s / signalStep[size_t (c)]);
            if (s > fadeBound[size_t (c)])
            {
                steps.clicks += lastClick < 0 || n - lastClick > reach ? 1 : 0;
                lastClick = n;
            }
        }
    return steps;
}

std::optional<ThreadStall> stallBeforeGap (
    const OutputGap& gap, const std::vector<ThreadStall>& stalls, double sampleRate, std::int64_t reachFrames)
{
    std::optional<ThreadStall> longest;
    for (const auto& stall : stalls)
    {
        const auto length = std::int64_t (stall.milliseconds * 1.0e-3 * sampleRate);
        const bool inReach = stall.at <= gap.start && gap.start - stall.at <= length + reachFrames;
        if (inReach && (! longest || stall.milliseconds > longest->milliseconds))
            longest = stall;
    }
    return longest;
}

} // namespace audio_quorvelin::host
