#pragma once

// Gaps in a recorded output, counted where they are: a hosted plug-in's latency shifts a
// silent host block so that it straddles two blocks, so gaps are runs of frames, not blocks.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace audio_quorvelin::host
{

struct OutputGap
{
    std::int64_t start = 0; // first silent frame
    std::int64_t length = 0; // frames

    bool operator== (const OutputGap&) const = default;
};

/** A sample is audible above this level: -80 dBFS. */
constexpr float audibleLevel = 1.0e-4f;

/** The first frame in which some channel is audible (above audibleLevel), or -1. */
std::int64_t findFirstAudibleFrame (const juce::AudioBuffer<float>& audio);

/** Runs of at least `minimumFrames` frames that are exactly zero on every channel, from
    `from` on (a run that reaches the end counts). Two frames by default: a shortfall of a few
    frames is a click a listener hears, and the plug-in counts it; a lone exact zero on every
    channel can still be a sample of the signal. */
std::vector<OutputGap> findOutputGaps (const juce::AudioBuffer<float>& audio, std::int64_t from, int minimumFrames = 2);

/** What the signal on one output channel steps by at most between neighbouring frames, and
    its peak: the yardstick its edges are judged by. */
struct SignalYardstick
{
    double largestStep = 0.0; // 0: not known
    double peak = 0.0;
};

/** The yardstick of each channel of `audio` from the sines the device is known to send (the
    stand-in device's), however they were routed and mixed: each sine's level on the channel
    (the median over the windows from `from` on that hold at least 80 % of the fullest one's
    energy, so that stretches in a gap or a fade do not lower it), then the most their sum can step at `sampleRate` and its peak. Taken from
    the signal, not from the output judged: drops and cuts do not raise it. A channel on which
    none of them is heard (above -60 dBFS) gets none. */
std::vector<SignalYardstick> fitKnownSines (const juce::AudioBuffer<float>& audio, std::int64_t from, double sampleRate,
    const std::vector<double>& frequenciesHz);

/** The pulses the device is known to send (the stand-in device's "pulses"), wherever and at
    whatever level they come out: a pulse of level 1 `frames` output frames from its centre,
    where the frames it was read from fell `phase` (0 to 1) of a frame before that centre, and
    how far either side of its centre it reaches. */
struct KnownPulseShape
{
    std::function<double (double frames, double phase)> at;
    double halfWidth = 0.0;

    bool known() const { return at != nullptr && halfWidth > 0.0; }
};

/** Steps between neighbouring frames of an output, beside the signal's own. A channel's
    yardstick is the largest step of the signal the device sends on it (fitKnownSines), or,
    where that is not known, the output's own largest step away from the first audible frame
    and from the gaps' edges. A fade of `fadeFrames` adds at most the signal's peak over that
    many frames to a step. */
struct OutputSteps
{
    double atStart = 0.0; // the largest step near the first audible frame, in signal steps
    double atGapEdges = 0.0; // the largest step near a gap's start or end, in signal steps
    /** Edges without a fade, or with one too short: near the first audible frame or a gap's
        edge, steps larger than the signal under a fade of the set length can make (its
        largest step and its peak over the fade's frames, on the same channel); anywhere else,
        where the output is the signal itself, steps beyond the signal's own largest one (with
        a yardstick taken from the output, the fade's allowance applies there too). Each run
        of them within `reach` frames counts once. */
    int clicks = 0;
    bool knownSignal = false; // every audible channel's yardstick came from the known signal
    /** The device's known pulses found in the output and taken out of it before its steps were
        judged: each is the signal, not a click, at whatever delay it came out. */
    int pulses = 0;
};

/** Measures the steps of `audio` from `firstAudible` on, where "near" is within `reach` frames;
    `yardsticks` by channel (missing or 0: taken from the output). Where the device sends
    `pulses`, each step beyond the yardstick is first tried as one of them: the pulse that fits
    the output there best (its centre, its phase, its level, and a parabola for the rest of the
    signal beneath it) is taken out of the output if no step beyond the yardstick is left
    where it was but a fifth of the pulse's largest step (what a fit leaves of a pulse the
    resampler shaped), which the frames it covered then allow beside the yardstick. A channel
    on which some were found has them in its signal: at Start and the gaps' edges the
    yardstick adds their largest step at the level they came out at (the median of those
    found); with no known sine on the channel, the pulses are its whole known signal. */
OutputSteps measureOutputSteps (const juce::AudioBuffer<float>& audio, std::int64_t firstAudible,
    const std::vector<OutputGap>& gaps, int fadeFrames, int reach, const std::vector<SignalYardstick>& yardsticks = {},
    const KnownPulseShape& pulses = {});

/** A thread that came late: the host's audio thread called a period, or the device's IO
    thread woke, this long after it was due (at output sample `at`). */
struct ThreadStall
{
    enum class Thread
    {
        host,
        device
    };
    Thread thread = Thread::host;
    std::int64_t at = 0;
    double milliseconds = 0.0;
};

/** The stall a gap follows, if any: of those that began at or before the gap and no further
    before it than their own length and `reachFrames` (how far the plug-in's headroom, its
    latency and a period carry a stall's effect on), the longest. A thread that wakes late
    catches up with blocks that each come a block less late: one stall, which the first
    and longest of them measures. */
std::optional<ThreadStall> stallBeforeGap (
    const OutputGap& gap, const std::vector<ThreadStall>& stalls, double sampleRate, std::int64_t reachFrames);

/** Estimates how many ppm a partial of `channel` at `nominalHz` runs fast over the signal
    (after `skip` samples), from the slope of its phase: the clock drift as heard. A step of
    the phase (a gap that delays what follows, frames let go) is a jump, not a drift: it is
    left out of the slope. */
double estimateDriftPpm (
    const juce::AudioBuffer<float>& audio, int channel, double sampleRate, double nominalHz, std::int64_t skip);

} // namespace audio_quorvelin::host
