#include "host/OutputGaps.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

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

std::complex<double> partialAt (
    const juce::AudioBuffer<float>& audio, int channel, std::int64_t start, int length, double sampleRate, double hz)
{
    std::complex<double> sum;
    const auto* data = audio.getReadPointer (channel);
    for (int n = 0; n < length; ++n)
    {
        const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / (length - 1));
        const double t = double (start + n) / sampleRate;
        const double phase = -juce::MathConstants<double>::twoPi * hz * t;
        sum += double (data[start + n]) * window * std::complex<double> (std::cos (phase), std::sin (phase));
    }
    return sum;
}

} // namespace

std::int64_t findFirstAudibleFrame (const juce::AudioBuffer<float>& audio)
{
    for (int n = 0; n < audio.getNumSamples(); ++n)
        if (! frameIs (audio, n, [] (float x) { return std::abs (x) <= audibleLevel; }))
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

double estimateDriftPpm (
    const juce::AudioBuffer<float>& audio, int channel, double sampleRate, double nominalHz, std::int64_t skip)
{
    // The partial's demodulated phase turns by 2 pi (f - f0) t. It is read every quarter of a
    // second over half-second windows and unwrapped step by step (each step turns far less than
    // pi). A drift turns every step alike; a step of the phase turns one or two steps far from
    // the others: such a step counts as the median step. The slope is then fitted by least
    // squares: the mean frequency offset over the run.
    const int window = int (sampleRate / 2);
    const auto step = std::int64_t (sampleRate / 4);
    std::vector<double> turns;
    std::complex<double> previous;
    for (auto start = skip; start + window <= audio.getNumSamples(); start += step)
    {
        const auto partial = partialAt (audio, channel, start, window, sampleRate, nominalHz);
        if (std::abs (partial) < 1.0e-3)
            return 0.0;
        turns.push_back (start == skip ? 0.0 : std::arg (partial / previous));
        previous = partial;
    }
    if (turns.size() < 8)
        return 0.0;

    auto sorted = std::vector<double> (turns.begin() + 1, turns.end());
    std::nth_element (sorted.begin(), sorted.begin() + std::ptrdiff_t (sorted.size() / 2), sorted.end());
    const auto median = sorted[sorted.size() / 2];
    // A turn this far from the median is a jump: 100 ppm over a step at this partial.
    const auto jump = juce::MathConstants<double>::twoPi * nominalHz * 100.0e-6 * double (step) / sampleRate;

    const double n = double (turns.size());
    double unwrapped = 0.0, st = 0.0, sp = 0.0, stt = 0.0, stp = 0.0;
    for (size_t i = 0; i < turns.size(); ++i)
    {
        if (i > 0)
            unwrapped += std::abs (turns[i] - median) > jump ? median : turns[i];
        const double t = double (skip + std::int64_t (i) * step) / sampleRate;
        st += t;
        sp += unwrapped;
        stt += t * t;
        stp += t * unwrapped;
    }
    const double slope = (n * stp - st * sp) / (n * stt - st * st);
    return slope / juce::MathConstants<double>::twoPi / nominalHz * 1.0e6;
}

} // namespace audio_quorvelin::host
