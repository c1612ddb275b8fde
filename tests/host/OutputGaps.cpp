#include "host/OutputGaps.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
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

/** One of the device's pulses as it came out on a channel. */
struct FittedPulse
{
    double centre = 0.0;
    double phase = 0.0;
    double level = 0.0;
    std::int64_t from = 0, to = 0; // the frames the fit covers: the pulse's reach and two more either side
};

/** The frame within `span` of `near` most like a pulse's centre: against the pulse less its
    mean, which a constant beneath it does not move (nor a straight line: it is symmetric). */
std::int64_t likestPulseCentre (
    const float* x, std::int64_t frames, std::int64_t near, std::int64_t span, const KnownPulseShape& pulses)
{
    std::vector<double> shape (size_t (2 * span + 1));
    double mean = 0.0;
    for (auto k = -span; k <= span; ++k)
        mean += shape[size_t (k + span)] = pulses.at (double (k), 0.0);
    mean /= double (shape.size());
    auto likest = near;
    double likeness = -1.0;
    for (auto m = std::max (span, near - span); m < std::min (frames - span, near + span + 1); ++m)
    {
        double sum = 0.0;
        for (auto k = -span; k <= span; ++k)
            sum += double (x[m + k]) * (shape[size_t (k + span)] - mean);
        if (std::abs (sum) > likeness)
        {
            likeness = std::abs (sum);
            likest = m;
        }
    }
    return likest;
}

constexpr int pulseUnknowns = 4; // beneath it a + b d + c d^2, and its level

/** Solves the normal equations `g` (each row ending in its right-hand side) by elimination;
    false where they are singular. */
bool solveNormalEquations (double (&g)[pulseUnknowns][pulseUnknowns + 1], double (&solution)[pulseUnknowns])
{
    for (int k = 0; k < pulseUnknowns; ++k)
    {
        if (std::abs (g[k][k]) <= 1.0e-12)
            return false;
        for (int i = k + 1; i < pulseUnknowns; ++i)
        {
            const auto factor = g[i][k] / g[k][k];
            for (int j = k; j <= pulseUnknowns; ++j)
                g[i][j] -= factor * g[k][j];
        }
    }
    for (int i = pulseUnknowns - 1; i >= 0; --i)
    {
        solution[i] = g[i][pulseUnknowns];
        for (int j = i + 1; j < pulseUnknowns; ++j)
            solution[i] -= g[i][j] * solution[j];
        solution[i] /= g[i][i];
    }
    return true;
}

/** The pulse that fits `x` best near frame `near`, by least squares: its centre within a frame
    of the frame there most like one (in twentieths of a frame), its phase (in tenths), its
    level, and a parabola for the rest of the signal beneath it. */
FittedPulse fitPulse (const float* x, std::int64_t frames, std::int64_t near, const KnownPulseShape& pulses)
{
    const auto span = std::int64_t (std::ceil (pulses.halfWidth)) + 2;
    const auto likest = likestPulseCentre (x, frames, near, span, pulses);
    FittedPulse best;
    double bestError = std::numeric_limits<double>::infinity();
    constexpr int phases = 10;
    for (int tried = 0; tried < 41 * phases; ++tried)
    {
        const auto centre = double (likest) + (tried / phases - 20) / 20.0;
        const auto phase = double (tried % phases) / phases;
        const auto from = std::max<std::int64_t> (0, std::int64_t (std::floor (centre)) - span);
        const auto to = std::min (frames, std::int64_t (std::ceil (centre)) + span + 1);
        const auto basis = [&] (std::int64_t m, double (&u)[pulseUnknowns]) {
            const auto d = double (m) - centre;
            u[0] = 1.0;
            u[1] = d;
            u[2] = d * d;
            u[3] = pulses.at (d, phase);
        };
        double g[pulseUnknowns][pulseUnknowns + 1] {}, solution[pulseUnknowns], u[pulseUnknowns];
        for (auto m = from; m < to; ++m)
        {
            basis (m, u);
            for (int i = 0; i < pulseUnknowns; ++i)
            {
                for (int j = 0; j < pulseUnknowns; ++j)
                    g[i][j] += u[i] * u[j];
                g[i][pulseUnknowns] += u[i] * double (x[m]);
            }
        }
        if (! solveNormalEquations (g, solution))
            continue;
        double error = 0.0;
        for (auto m = from; m < to; ++m)
        {
            basis (m, u);
            double e = double (x[m]);
            for (int i = 0; i < pulseUnknowns; ++i)
                e -= solution[i] * u[i];
            error += e * e;
        }
        if (error < bestError)
        {
            bestError = error;
            best = { centre, phase, solution[3], from, to };
        }
    }
    return best;
}

/** The largest step between neighbouring frames of a pulse of level 1. */
double largestPulseStep (const KnownPulseShape& pulses)
{
    double largest = 0.0;
    for (double y = -pulses.halfWidth - 1.0; y <= pulses.halfWidth; y += 0.01)
        largest = std::max (largest, std::abs (pulses.at (y + 1.0, 0.0) - pulses.at (y, 0.0)));
    return largest;
}

/** A step no larger than this is no candidate for a pulse or a click on a channel without a
    known sine: -60 dBFS, what decides whether a sine is heard. */
constexpr double silentStep = 1.0e-3;
// What a fit leaves of a pulse the resampler shaped, in its largest step at its level: up to a
// tenth in real sessions, which the model of the device's frames and the bridge's kernel does
// not account for; twice that.
constexpr double pulseFitTolerance = 0.2;

/** Takes the device's pulses out of channel `c` of `audio` from frame `from` on, wherever a
    step beyond `bound` is one of them (fitPulse) and none is left where it was but what a fit
    leaves of a pulse the resampler shaped, which `allowance` then holds for each frame it
    covered. Returns the levels of those taken out. */
std::vector<double> takeOutPulses (juce::AudioBuffer<float>& audio, int c, std::int64_t from, double bound,
    const KnownPulseShape& pulses, std::vector<double>& allowance)
{
    std::vector<double> levels;
    auto* x = audio.getWritePointer (c);
    const auto frames = std::int64_t (audio.getNumSamples());
    const auto pulseStep = largestPulseStep (pulses);
    const auto span = std::int64_t (std::ceil (pulses.halfWidth)) + 2;
    std::vector<double> left;
    for (auto n = std::max<std::int64_t> (from, 1); n < frames; ++n)
    {
        if (std::abs (x[n] - x[n - 1]) <= bound)
            continue;
        const auto pulse = fitPulse (x, frames, n, pulses);
        left.assign (x + pulse.from, x + pulse.to);
        for (auto m = pulse.from; m < pulse.to; ++m)
            left[size_t (m - pulse.from)] -= pulse.level * pulses.at (double (m) - pulse.centre, pulse.phase);
        double worst = 0.0;
        for (size_t m = 1; m < left.size(); ++m)
            worst = std::max (worst, std::abs (left[m] - left[m - 1]));
        const auto leftOfPulse = pulseFitTolerance * std::abs (pulse.level) * pulseStep;
        if (worst > bound + leftOfPulse)
        {
            n += span; // no pulse here: the next candidate is past this one's reach
            continue;
        }
        for (auto m = pulse.from; m < pulse.to; ++m)
        {
            x[m] = float (left[size_t (m - pulse.from)]);
            allowance[size_t (m)] = leftOfPulse;
        }
        levels.push_back (std::abs (pulse.level));
        n = std::max (n, pulse.to - 1);
    }
    return levels;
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

OutputSteps measureOutputSteps (const juce::AudioBuffer<float>& output, std::int64_t firstAudible,
    const std::vector<OutputGap>& gaps, int fadeFrames, int reach, const std::vector<SignalYardstick>& yardsticks,
    const KnownPulseShape& pulses)
{
    OutputSteps steps;
    const auto frames = std::int64_t (output.getNumSamples());
    const auto channels = output.getNumChannels();
    if (firstAudible < 0 || firstAudible >= frames || fadeFrames < 1 || channels < 1)
        return steps;
    // Away from the edges a step may exceed a known signal's largest by as much as reading its
    // sines' levels can be off: a clock correction of a few hundred ppm moves a sine within a
    // quarter second's window by a fraction of the window's resolution, and reads it up to a
    // few per cent low.
    constexpr double knownSignalTolerance = 1.05;
    const auto sineStepOf = [&] (int c) {
        return size_t (c) < yardsticks.size() ? yardsticks[size_t (c)].largestStep : 0.0;
    };

    // The device's pulses are the signal wherever they came out: taken out first, what is left
    // is judged as the rest of the signal.
    juce::AudioBuffer<float> withoutPulses;
    std::vector<double> pulseLevel (size_t (channels), 0.0);
    std::vector<std::vector<double>> fitAllowance (static_cast<std::size_t> (channels));
    const auto pulseStep = pulses.known() ? largestPulseStep (pulses) : 0.0;
    if (pulses.known())
    {
        withoutPulses.makeCopyOf (output);
        for (int c = 0; c < channels; ++c)
        {
            auto& allowance = fitAllowance[size_t (c)];
            allowance.assign (size_t (frames), 0.0);
            auto levels = takeOutPulses (withoutPulses, c, firstAudible,
                std::max (knownSignalTolerance * sineStepOf (c), silentStep), pulses, allowance);
            if (levels.empty())
                continue;
            steps.pulses += int (levels.size());
            std::nth_element (levels.begin(), levels.begin() + std::ptrdiff_t (levels.size() / 2), levels.end());
            pulseLevel[size_t (c)] = levels[levels.size() / 2];
        }
    }
    const auto& audio = pulses.known() ? withoutPulses : output;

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
        const bool sineKnown = sineStepOf (c) > 0.0;
        const auto level = pulseLevel[i];
        const bool known = sineKnown || level > 0.0;
        steps.knownSignal = steps.knownSignal && (known || peak <= 1.0e-4);
        const auto sineStep = sineKnown ? yardsticks[i].largestStep : known ? 0.0 : ownStep;
        signalStep[i] = sineStep + level * pulseStep;
        fadeBound[i] = signalStep[i] + ((sineKnown ? yardsticks[i].peak : known ? 0.0 : peak) + level) / fadeFrames;
        awayBound[i] = ! known ? fadeBound[i]
            : level > 0.0      ? std::max (knownSignalTolerance * sineStep, silentStep)
                               : knownSignalTolerance * sineStep;
    }
    // Where a pulse was taken out, what the fit left of it beside.
    const auto awayBoundAt = [&] (int c, std::int64_t n) {
        const auto& allowance = fitAllowance[size_t (c)];
        return awayBound[size_t (c)] + (allowance.empty() ? 0.0 : allowance[size_t (n)]);
    };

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
            if (s > (near[size_t (n)] == nowhere ? awayBoundAt (c, n) : fadeBound[size_t (c)]))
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
