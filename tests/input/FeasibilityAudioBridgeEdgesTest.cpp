// Where the bridge's output stops and starts again: how long the silence after a shortfall
// lasts, and whether any start or stop clicks.
#include "FeasibilityAudioBridgeGuardedSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int fade = FeasibilityAudioBridge::concealmentFadeSamples;

/** Runs of exactly silent samples after the first audible one: (start, length). */
std::vector<std::pair<int, int>> silentRuns (const std::vector<float>& output)
{
    std::vector<std::pair<int, int>> runs;
    int n = 0;
    while (n < int (output.size()) && output[(size_t) n] == 0.0f)
        ++n;
    while (n < int (output.size()))
    {
        if (output[(size_t) n] != 0.0f)
        {
            ++n;
            continue;
        }
        const auto start = n;
        while (n < int (output.size()) && output[(size_t) n] == 0.0f)
            ++n;
        if (n - start >= 2)
            runs.emplace_back (start, n - start);
    }
    return runs;
}

/** Writes channel 0 of each host block's output into `output`, where it falls. */
std::function<void (std::int64_t, const juce::AudioBuffer<float>&)> recordInto (std::vector<float>& output)
{
    return [&output] (std::int64_t first, const juce::AudioBuffer<float>& block) {
        for (int k = 0; k < block.getNumSamples(); ++k)
            if (first + k < std::int64_t (output.size()))
                output[(size_t) (first + k)] = block.getSample (0, k);
    };
}

//==============================================================================
/** A device that turns late for good, 5 ms after its blocks' capture, a second into the
    stream: the ring runs dry once, and the target grows by the lateness it now shows. */
struct HoldCase
{
    int hostBlock;
};

void PrintTo (const HoldCase& c, std::ostream* os) { *os << c.hostBlock << "-frame host blocks"; }

class BridgeHold : public ::testing::TestWithParam<HoldCase>
{};

// The silence after the shortfall lasts as long as the latency rose, not whole host blocks;
// then the audio goes on where it stopped: what arrived meanwhile is played, not skipped.
TEST_P (BridgeHold, TheSilenceLastsAsLongAsTheLatencyRoseAndNothingThatArrivedIsSkipped)
{
    const auto& c = GetParam();
    auto s = steadyClockSimulation (c.hostBlock);
    s.seconds = 2.0;
    s.deviceLateFromSeconds = 1.0;
    s.deviceLateSeconds = 0.010;
    // Each frame's position: a ramp, so skipped or repeated frames show as a step in it.
    constexpr double perFrame = 1.0e-5;
    s.deviceSignal = [] (std::int64_t first, float* samples, int frames) {
        for (int k = 0; k < frames; ++k)
            samples[k] = static_cast<float> (static_cast<double> (first + k + 1) * perFrame);
    };
    std::vector<float> output ((size_t) (s.seconds * rate), 0.0f);
    // Each block, the host's with its hold and its fades, alone under the realtime guard.
    std::optional<RealtimeGuard::Scope> realtime;
    guardEveryBlock (s, realtime, recordInto (output));

    FeasibilityAudioBridge probe; // the latency reported for the stream before anything fell short
    ASSERT_TRUE (probe.prepareHost (rate, c.hostBlock, 1));
    ASSERT_EQ (
        probe.prepareForStream (makeBridgeFacts (rate, s.deviceBlock, 1, 7)), AudioInputStreamAcceptance::accepted);
    const auto r = runClockSimulation (s);
    const auto rise = r.diagnostics.reportedLatencySamples - probe.getReportedLatencySamples();

    const auto runs = silentRuns (output);
    std::cout << c.hostBlock << "-frame blocks: latency rose by " << rise << ", concealed "
              << r.diagnostics.concealedFrames << " frames;";
    for (const auto& [start, length] : runs)
        std::cout << " silent run of " << length << " at " << start;
    std::cout << std::endl;

    ASSERT_EQ (runs.size(), 1u);
    ASSERT_GT (rise, 0);
    const auto [start, length] = runs.front();
    EXPECT_LT (length, rise) << "a hold ends where the fill reaches the grown target";

    // The audio stopped 31 samples before the silence (where its fade-out began) and is back
    // at full level 32 samples after it ends: 33 frames on, one a sample, when nothing was
    // skipped (the clock's correction moves that by far less than a frame).
    const auto before = static_cast<double> (output[(size_t) (start - fade)]) / perFrame;
    const auto after = static_cast<double> (output[(size_t) (start + length + fade - 1)]) / perFrame;
    EXPECT_NEAR (after - before, 33.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Periods, BridgeHold,
    ::testing::Values (HoldCase { 512 }, HoldCase { 1024 }, HoldCase { 2048 }),
    [] (const auto& testCase) { return std::to_string (testCase.param.hostBlock); });

//==============================================================================
// A gap waits for the device to deliver what it missed, but not for a device that stays as far
// behind for good: a device whose blocks all come 30 ms after their capture from 1 s on (later
// than the cushion can cover, its newest frame always older than three of its blocks) falls
// short once, and the audio goes on once the gap has waited as long as a backlog stands before
// its release (a quarter of a second, from where the ring held what a block reads), then plays
// to the end, where a gap waiting for it would never end.
TEST (BridgeLateForGood, AGapDoesNotWaitForADeviceThatStaysBehind)
{
    auto s = steadyClockSimulation (512);
    s.seconds = 4.0;
    s.deviceLateFromSeconds = 1.0;
    s.deviceLateSeconds = 0.030;
    std::vector<float> output ((size_t) (s.seconds * rate), 0.0f);
    std::optional<RealtimeGuard::Scope> realtime;
    guardEveryBlock (s, realtime, recordInto (output));
    const auto r = runClockSimulation (s);

    const auto runs = silentRuns (output);
    std::cout << "concealed " << r.diagnostics.concealedFrames << " frames;";
    for (const auto& [start, length] : runs)
        std::cout << " silent run of " << length << " at " << start;
    std::cout << std::endl;
    ASSERT_FALSE (runs.empty());
    const auto [start, length] = runs.back();
    EXPECT_LE (length, int (0.32 * rate)) << "the gap ended";
    EXPECT_LT (start + length, int (2.0 * rate)) << "and the audio played on from there";
}

//==============================================================================
/** What a case played: each channel's output from the stream's start, the constant level its
    device sends on it, and from which sample on the output is the bridge's alone (before it,
    the host may have cut the output itself, as bypass does). */
struct Recording
{
    std::vector<std::vector<float>> channels;
    std::vector<float> levels;
    size_t from = 0;
    bool staged = false; // what the case sets up happened
};

/** The largest step between neighbouring samples, over every channel, as a share of what a
    fade of the set length steps at most on a constant level: level / fade. */
double largestStepInFadeSteps (const Recording& r)
{
    double largest = 0.0;
    for (size_t c = 0; c < r.channels.size(); ++c)
    {
        const auto& x = r.channels[c];
        for (auto n = r.from + 1; n < x.size(); ++n)
            largest = std::max (largest, std::abs (double (x[n]) - double (x[n - 1])) / (r.levels[c] / fade));
    }
    return largest;
}

/** The simulation (one channel at 0.25) with these settings, recorded. */
Recording simulated (ClockSimulationSettings s)
{
    Recording r;
    r.levels = { 0.25f };
    r.channels.resize (1);
    auto& out = r.channels[0];
    out.assign ((size_t) (s.seconds * rate), 0.0f);
    s.hostOutput = [&] (std::int64_t first, const juce::AudioBuffer<float>& block) {
        for (int k = 0; k < block.getNumSamples() && first + k < std::int64_t (out.size()); ++k)
            out[(size_t) (first + k)] = block.getSample (0, k);
    };
    const auto result = runClockSimulation (s);
    r.staged = result.primedAtSeconds >= 0.0 && (s.deviceStalls.empty() || result.diagnostics.steadyUnderruns > 0) &&
        (s.deviceLateFromSeconds < 0.0 || result.diagnostics.concealedFrames > 0);
    return r;
}

/** A second and a half of a stream, in host blocks of `hostBlock` frames. */
ClockSimulationSettings plain (int hostBlock = 512)
{
    ClockSimulationSettings s;
    s.seconds = 1.5;
    s.hostMaxBlock = hostBlock;
    s.randomHostBlocks = false;
    return s;
}

/** A device that stalls for `seconds` at 1 s into the stream, plus `phase` of a host block. */
ClockSimulationSettings stalled (double phase, int hostBlock = 512, double seconds = 0.02)
{
    auto s = plain (hostBlock);
    s.deviceStalls = { { 1.0 + phase * hostBlock / rate, seconds } };
    return s;
}

/** The bridge driven call by call, as BridgeAt48k's tests do, on a clock of its own that each
    host block moves on by its length: two channels at 0.5 and 1.5. */
class DirectBridge
{
public:
    DirectBridge()
    {
        recording.levels = { 0.5f, 1.5f };
        recording.channels.resize (2);
        bridge.prepareHost (rate, 512, 2);
        prepareStream();
    }

    void prepareStream()
    {
        ++token;
        device = std::make_unique<ConstantDevice> (2, 128, 0.5f);
        bridge.prepareForStream (makeBridgeFacts (rate, 128, 2, token));
    }

    void write (int frames)
    {
        for (; frames > 0; frames -= 128)
            device->write (bridge, std::min (frames, 128), token, rate);
    }

    void play (int frames = 512)
    {
        buffer.setSize (2, frames, false, false, true);
        bridge.processHostBlock (buffer, false);
        append (buffer);
        seconds += frames / rate;
    }

    /** A block the host put out silent in the bridge's place: it was bypassed. */
    void bypass (int frames = 512)
    {
        buffer.setSize (2, frames, false, false, true);
        buffer.clear();
        append (buffer);
        bridge.restartOutputFromSilence();
        seconds += frames / rate;
    }

private:
    static std::uint64_t readClock (void* context) noexcept
    {
        return static_cast<std::uint64_t> (*static_cast<const double*> (context) * 1.0e9);
    }
    double seconds = 1.0;

public:
    FeasibilityAudioBridge bridge { FeasibilityAudioBridge::HostTimeSource { &readClock, &seconds } };
    Recording recording;

private:
    void append (const juce::AudioBuffer<float>& block)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < block.getNumSamples(); ++k)
                recording.channels[(size_t) c].push_back (block.getSample (c, k));
    }

    std::uint64_t token = 40;
    std::unique_ptr<ConstantDevice> device;
    juce::AudioBuffer<float> buffer { 2, 512 };
};

/** Primes a new stream and plays `blocks` host blocks with as much written as they take. */
void primeAndPlay (DirectBridge& b, int blocks)
{
    b.play(); // resyncs to the stream
    b.write (723);
    for (int i = 0; i < blocks; ++i)
    {
        b.play();
        b.write (512);
    }
}

struct EdgeCase
{
    const char* name;
    Recording (*play)();
};

void PrintTo (const EdgeCase& c, std::ostream* os) { *os << c.name; }

const EdgeCase edgeCases[] = {
    { "a stream's first block", [] { return simulated (plain()); } },
    { "a stream prepared again while it plays",
        [] {
            DirectBridge b;
            primeAndPlay (b, 3);
            b.prepareStream();
            primeAndPlay (b, 3);
            b.recording.staged = b.bridge.getDiagnostics().streamPrepares == 2;
            return b.recording;
        } },
    { "bypass turned off",
        [] {
            DirectBridge b;
            primeAndPlay (b, 3);
            b.recording.from = b.recording.channels[0].size(); // the host cuts the output to bypass
            b.bypass();
            b.write (512);
            b.bypass();
            b.write (512);
            b.play();
            b.write (512);
            b.play();
            b.recording.staged = b.bridge.lastHostBlockContainedInput();
            return b.recording;
        } },
    { "a block that runs dry in its first samples",
        [] {
            DirectBridge b;
            primeAndPlay (b, 1);
            b.play(); // nothing more written: some 200 frames are left
            // A block that leaves the ring a few frames beyond what its last sample reads,
            // then one that runs dry after those few.
            const auto d = b.bridge.getDiagnostics();
            const auto leaving = int (d.fillFrames) - d.kernelTaps - 4;
            if (leaving < 1 || leaving > 512)
                return b.recording; // not staged
            b.play (leaving);
            const auto concealed = b.bridge.getDiagnostics().concealedFrames;
            b.play();
            const auto rendered = 512 - int (b.bridge.getDiagnostics().concealedFrames - concealed);
            b.play();
            b.write (2048);
            b.play();
            b.play();
            b.recording.staged = concealed == 0 && rendered > 0 && rendered < fade;
            return b.recording;
        } },
    { "stalls that begin anywhere in a host block",
        [] {
            Recording all; // each run as a channel of its own
            all.staged = true;
            for (const auto phase : { 0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 0.97 })
            {
                auto r = simulated (stalled (phase));
                all.staged = all.staged && r.staged;
                all.levels.push_back (r.levels[0]);
                all.channels.push_back (std::move (r.channels[0]));
            }
            return all;
        } },
    { "a stall in random sub-blocks of a period",
        [] {
            auto s = stalled (0.3, 256, 0.04);
            s.hostPattern = HostCallPattern::randomSubBlocks;
            s.subBlocksPerPeriod = 4;
            return simulated (s);
        } },
    { "a stall in host blocks of every length",
        [] {
            auto s = stalled (0.3);
            s.randomHostBlocks = true;
            return simulated (s);
        } },
    { "a hold after the device turned late",
        [] {
            auto s = plain();
            s.deviceLateFromSeconds = 1.0;
            s.deviceLateSeconds = 0.010;
            return simulated (s);
        } },
};

class BridgeOutputEdges : public ::testing::TestWithParam<EdgeCase>
{};

// Wherever the output starts or stops, it steps by no more than a fade of the set length
// does: no start from silence at full level, no fade-out cut short where a block ran dry.
TEST_P (BridgeOutputEdges, NoStepIsLargerThanAFadeOfTheSetLengthMakes)
{
    const auto recording = GetParam().play();
    ASSERT_TRUE (recording.staged) << "the case did not happen as staged";
    EXPECT_LE (largestStepInFadeSteps (recording), 1.0001);
}

INSTANTIATE_TEST_SUITE_P (Edges, BridgeOutputEdges, ::testing::ValuesIn (edgeCases),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

} // namespace
} // namespace audio_quorvelin::test
