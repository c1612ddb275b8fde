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
