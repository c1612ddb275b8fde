#include "host/OutputGaps.h"

#include <algorithm>
#include <cmath>
#include <complex>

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

std::vector<SignalYardstick> fitKnownSines (const juce::AudioBuffer<float>& audio, std::int64_t from, double sampleRate,
    const std::vector<double>& frequenciesHz)
{
    std::vector<SignalYardstick> yardsticks (size_t (std::max (audio.getNumChannels(), 0)));
    from = std::max<std::int64_t> (from, 0);
    // Quarter seconds under a Hann window part sines a few hertz apart by far more than the
    // 60 dB that decide whether one is heard (a shorter output is read whole).
    const auto window = int (std::min<std::int64_t> (std::int64_t (sampleRate / 4), audio.getNumSamples() - from));
    if (window < 64)
        return yardsticks;
    std::vector<double> hann (static_cast<size_t> (window));
    double hannSum = 0.0;
    for (int n = 0; n < window; ++n)
        hannSum += hann[size_t (n)] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / (window - 1));

    constexpr double heard = 1.0e-3; // -60 dBFS
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* x = audio.getReadPointer (c);
        // The windows where the output is fullest: those in a gap, a fade or a stretch of
        // silence (bypass, a stop) read the sines low, and a cut's splatter reads them off.
        std::vector<std::int64_t> starts;
        std::vector<double> energies;
        for (auto start = from; start + window <= audio.getNumSamples(); start += window / 2)
        {
            double energy = 0.0;
            for (int n = 0; n < window; ++n)
                energy += double (x[start + n]) * double (x[start + n]);
            starts.push_back (start);
            energies.push_back (energy);
        }
        const auto fullest = *std::max_element (energies.begin(), energies.end());
        auto& yardstick = yardsticks[size_t (c)];
        for (const auto hz : frequenciesHz)
        {
            // Each one's level is the median over those windows: a drop or a fade within one
            // moves it by a per cent or so either way.
            const auto turn = std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / sampleRate);
            std::vector<double> levels;
            for (size_t w = 0; w < starts.size(); ++w)
            {
                if (energies[w] < 0.8 * fullest)
                    continue;
                std::complex<double> sum, phasor (1.0, 0.0);
                for (int n = 0; n < window; ++n, phasor *= turn)
                    sum += hann[size_t (n)] * double (x[starts[w] + n]) * phasor;
                levels.push_back (2.0 * std::abs (sum) / hannSum);
            }
            std::nth_element (levels.begin(), levels.begin() + std::ptrdiff_t (levels.size() / 2), levels.end());
            const auto level = levels[levels.size() / 2];
            if (level <= heard)
                continue;
            // A sine of level a steps by at most 2 a sin(pi f / rate) between frames.
            yardstick.largestStep += 2.0 * level *
                std::sin (
                    std::min (juce::MathConstants<double>::pi * hz / sampleRate, juce::MathConstants<double>::halfPi));
            yardstick.peak += level;
        }
    }
    return yardsticks;
}

OutputSteps measureOutputSteps (const juce::AudioBuffer<float>& audio, std::int64_t firstAudible,
    const std::vector<OutputGap>& gaps, int fadeFrames, int reach, const std::vector<SignalYardstick>& yardsticks)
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
    // Away from the edges a step may exceed a known signal's largest by as much as reading its
    // sines' levels can be off: a clock correction of a few hundred ppm moves a sine within a
    // quarter second's window by a fraction of the window's resolution, and reads it up to a
    // few per cent low.
    constexpr double knownSignalTolerance = 1.05;
    std::vector<double> signalStep (size_t (channels), 0.0), fadeBound (size_t (channels), 0.0),
        awayBound (size_t (channels), 0.0);
    steps.knownSignal = true;
    for (int c = 0; c < channels; ++c)
    {
        double peak = 0.0, ownStep = 0.0;
        for (auto n = from; n < frames; ++n)
        {
            peak = std::max (peak, double (std::abs (audio.getSample (c, int (n)))));
            if (near[size_t (n)] == nowhere)
                ownStep = std::max (ownStep, step (c, n));
        }
        const auto i = size_t (c);
        const bool known = i < yardsticks.size() && yardsticks[i].largestStep > 0.0;
        steps.knownSignal = steps.knownSignal && (known || peak <= 1.0e-4);
        signalStep[i] = known ? yardsticks[i].largestStep : ownStep;
        fadeBound[i] = signalStep[i] + (known ? yardsticks[i].peak : peak) / fadeFrames;
        awayBound[i] = known ? knownSignalTolerance * signalStep[i] : fadeBound[i];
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
            if (s > (near[size_t (n)] == nowhere ? awayBound : fadeBound)[size_t (c)])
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
