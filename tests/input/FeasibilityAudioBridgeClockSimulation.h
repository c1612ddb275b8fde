#pragma once

#include "FeasibilityAudioBridgeTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace audio_quorvelin::test
{

/** A device clock and a host clock, both virtual, driving the real bridge on one thread
    in time order: deterministic for a given seed, and minutes of audio in seconds. */
/** How the simulated host calls its blocks. */
enum class HostCallPattern
{
    blockStart, // one block per period, called when its first sample is due
    subBlocks, // a period of subBlocksPerPeriod maximum blocks, called back to back
    randomSubBlocks, // a period of subBlocksPerPeriod maximum blocks, split at random, back to back
    randomLengthsAtEnd // one block of random length per period, called when its last sample is due
};

/** What the simulated host (or device) stamps its blocks with. */
enum class StampMode
{
    exact, // each block's first sample's time
    jittered, // that, off by up to +-stampJitterSeconds
    onePerPeriod, // every sub-block of a period gets the period's stamp (device blocks: exact)
    none
};

/** A device IO thread that wakes this late once: the blocks due meanwhile arrive back to back
    from the stall's end on, their timestamps those of their capture (a device's catch-up). */
struct SimulatedDeviceStall
{
    double atSeconds = 0.0;
    double seconds = 0.0;
    /** How long the device's thread takes over each block it catches up with: with 0 they all
        arrive at the stall's end, before any host block; a real IO thread takes a while over
        each, and the host's blocks fall among them. */
    double catchUpBlockSeconds = 0.0;
};

/** From `fromSeconds` on, while the device is behind its clock after a stall (or a stop), its
    thread takes `blockSeconds` over each block, in place of the stall's own catch-up pace: less
    than a block lasts catches up, exactly as long stays at the lag it has, longer falls further
    behind. */
struct SimulatedDevicePace
{
    double fromSeconds = 0.0;
    double blockSeconds = 0.0;
};

/** The device's thread woken late now and then, as a busy machine wakes it, without moving where
    it stands: from `fromSeconds` on, the first block after every `everySeconds` arrives
    `leastSeconds` to `mostSeconds` later than it would (a draw each time), and the blocks due
    meanwhile come right after it. A device that stays behind its clock keeps its pace through
    them. */
struct SimulatedDeviceHiccups
{
    double fromSeconds = -1.0; // below 0: none
    double everySeconds = 0.5;
    double leastSeconds = 0.0, mostSeconds = 0.0;
};

/** The device's IO thread stopped from outside (preempted, or its process stopped) at a step of
    a block's delivery, while the host's thread runs on: the first block that reaches `step` at
    or after the stop's time stops there for `seconds`, then finishes its delivery, and the
    blocks due meanwhile follow back to back, `catchUpBlockSeconds` apart, as after a stall. */
struct SimulatedDeviceStop
{
    /** From the session's start, or, with `afterPreviousStop`, from the end of the stop before. */
    double atSeconds = 0.0;
    bool afterPreviousStop = false;
    double seconds = 0.0;
    FeasibilityAudioBridge::DeliveryStep step = FeasibilityAudioBridge::DeliveryStep::accepted;
    double catchUpBlockSeconds = 0.0;
};

/** What a host does after its audio thread stalled. */
enum class HostStallKind
{
    /** It goes on from where it stopped, every later block due (and stamped, and called) the
        stall's length later: its timeline moved, as when its device re-synchronises after an
        overload (the headless host's --stall-at). */
    shiftsTimeline,
    /** It calls the blocks due meanwhile back to back at the stall's end, each stamped with
        the time it was due, and keeps its timeline. */
    catchesUp
};

struct SimulatedHostStall
{
    double atSeconds = 0.0;
    double seconds = 0.0;
    HostStallKind kind = HostStallKind::shiftsTimeline;
};

/** One host block as the simulation played it. */
struct SimulatedHostBlock
{
    std::int64_t firstFrame = 0;
    double callSeconds = 0.0;
    /** How much later than its frame position says the host's timeline runs (host stalls
        that shifted it): output sample m stands for (m - N) / hostRate + this. */
    double timelineShiftSeconds = 0.0;
    int reportedLatency = 0;
    /** How far behind its clock the device stood as its latest block arrived, a hiccup of its
        thread aside (s): where it stands. */
    double deviceLatenessSeconds = 0.0;
    bool containedInput = false; // the block played device audio (some of it, at least)
    const juce::AudioBuffer<float>* output = nullptr;
    // The bridge's before and after the block.
    const FeasibilityAudioBridgeDiagnostics* diagnosticsBefore = nullptr;
    const FeasibilityAudioBridgeDiagnostics* diagnostics = nullptr;
};

struct ClockSimulationSettings
{
    double deviceRate = 48000.0;
    double hostRate = 48000.0;
    double offsetPpm = 0.0; // how much faster the device's clock runs
    int deviceBlock = 128;
    int hostMaxBlock = 512;
    bool randomHostBlocks = true; // lengths 1..max, else always max
    double deviceJitterSeconds = 0.0005;
    double hostJitterSeconds = 0.001;
    double seconds = 600.0;
    std::uint32_t seed = 1;
    double devicePhaseSeconds = 0.0; // the device's block grid starts this much after the host's
    int deviceInputLatencySamples = 0;

    HostCallPattern hostPattern = HostCallPattern::blockStart;
    int subBlocksPerPeriod = 2;
    double subBlockGapSeconds = 0.00006; // at most this between back-to-back calls
    double hostCallSeconds = 0.0; // how long each host call takes: the next one comes no sooner
    StampMode hostStamps = StampMode::none;
    double hostStampJitterSeconds = 0.0001;

    /** Whether device blocks carry host timestamps (of their first frame's capture), and
        how far each one may be off (uniformly within +- this). Without them the bridge
        times blocks by their arrival on its own clock, the simulation's. */
    bool timestamps = true;
    double timestampJitterSeconds = 0.0;

    /** Device IO threads that wake late, and host audio threads that stall, in time order. */
    std::vector<SimulatedDeviceStall> deviceStalls;
    std::vector<SimulatedHostStall> hostStalls;
    /** The device's thread stopped inside a delivery, in time order. */
    std::vector<SimulatedDeviceStop> deviceStops;
    /** How fast the device's thread delivers while it is behind, from when on, in time order. */
    std::vector<SimulatedDevicePace> devicePaces;
    SimulatedDeviceHiccups deviceHiccups;

    /** From this time on every device block arrives this much later than it is due, its
        timestamp unchanged: lateness that shows only after the stream has started. */
    double deviceLateFromSeconds = -1.0;
    double deviceLateSeconds = 0.0;
    double deviceLateUntilSeconds = 1.0e9; // ... and on time again from then on

    /** When set, writes each device block's samples (first frame, samples, frames)
        instead of a constant value. */
    std::function<void (std::int64_t, float*, int)> deviceSignal;

    /** Called after every host block: its first host sample position and its output. */
    std::function<void (std::int64_t, const juce::AudioBuffer<float>&)> hostOutput;

    /** Called after every rendered host block: time (s), correction (ppm), fill error (frames). */
    std::function<void (double, double, double)> trace;

    /** Called right before every host block (and `hostOutput` right after it): a test can put
        the block alone under its realtime guard. */
    std::function<void()> beforeHostBlock;

    /** Called right before every host block, after `beforeHostBlock`, with the bridge, the
        block's call time and whether the device has yet to deliver what a stall made it miss:
        a test can reach into the bridge as the host's thread finds it. */
    std::function<void (FeasibilityAudioBridge&, double, bool)> hostBlockFinds;

    /** Called after every host block, after `hostOutput`. */
    std::function<void (const SimulatedHostBlock&)> hostBlockDone;

    /** Called right before and right after every device block: a test can put it alone under
        its realtime guard. */
    std::function<void()> beforeDeviceBlock, afterDeviceBlock;
};

/** Host blocks of `hostBlock` frames every time, and neither thread woken late by chance: a
    run whose every block comes when it is planned to. */
inline ClockSimulationSettings steadyClockSimulation (int hostBlock)
{
    ClockSimulationSettings s;
    s.hostMaxBlock = hostBlock;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = 0.0;
    s.hostJitterSeconds = 0.0;
    return s;
}

/** A period of `period` host frames called as `pattern` says (split in two where it splits),
    both threads up to 0.2 ms late, the device's blocks 1.1 ms after the host's, both sides
    stamped or neither: the session a stall's gap and the delay after it are measured in. */
inline ClockSimulationSettings stallSession (int period, HostCallPattern pattern, bool stamps)
{
    const bool split = pattern != HostCallPattern::blockStart;
    ClockSimulationSettings s;
    s.hostPattern = pattern;
    s.subBlocksPerPeriod = split ? 2 : 1;
    s.hostMaxBlock = period / s.subBlocksPerPeriod;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = 0.0002;
    s.hostJitterSeconds = 0.0002;
    s.timestamps = stamps;
    s.hostStamps = stamps ? StampMode::exact : StampMode::none;
    s.devicePhaseSeconds = 0.0011;
    return s;
}

struct ClockSimulationResult
{
    FeasibilityAudioBridgeDiagnostics diagnostics;
    double primedAtSeconds = -1.0;
    double settledAtSeconds = -1.0; // after this the correction stays within +-30 ppm of the offset
    double meanSettledAtSeconds = -1.0; // after this every 5 s mean of the correction is within 5 ppm of it
    double settledWithin5PpmAtSeconds = -1.0; // after this every block's correction is within 5 ppm of it
    double maxFillErrorAfterSettling = 0.0; // largest |fill error| (frames) after settling within 5 ppm
    /** After this every block's correction is within 5 ppm of the offset and its fill
        within one device block of the target: the clock has settled. */
    double settledAtSecondsBothWays = -1.0;
    double meanCorrectionPpm = 0.0; // over the second half, weighted by time
    double minCorrectionPpm = 1.0e9, maxCorrectionPpm = -1.0e9;
    double meanFillError = 0.0; // frames from the target for the largest block, second half
    double minFillError = 1.0e9, maxFillError = -1.0e9;
    std::uint64_t renderedBlocks = 0;
    /** When the device had delivered what each of its stalls kept back: the first moment after
        the stall at which its next block is not due yet. */
    std::vector<double> deviceCaughtUpSeconds;
};

/** The simulated host's calls, period by period, in the pattern the settings give. */
class SimulatedHost
{
public:
    struct Call
    {
        int length = 0;
        double seconds = 0.0; // when the call happens
        std::uint64_t stamp = 0; // what the host passes as the block's time (0: none)
        std::int64_t firstFrame = 0;
        bool firstOfPeriod = false;
        double timelineShiftSeconds = 0.0; // see SimulatedHostBlock
    };

    SimulatedHost (const ClockSimulationSettings& settings, double timeBaseSeconds)
        : s (settings)
        , base (timeBaseSeconds)
        , random (settings.seed * 7919u + 17u)
        , blockLength (1, settings.hostMaxBlock)
    {}

    Call next()
    {
        Call call;
        call.firstFrame = frame;
        const auto rate = s.hostRate;

        if (remaining == 0)
        {
            periodStart = frame;
            const bool split =
                s.hostPattern == HostCallPattern::subBlocks || s.hostPattern == HostCallPattern::randomSubBlocks;
            const bool randomLength = s.hostPattern == HostCallPattern::randomLengthsAtEnd ||
                (s.hostPattern == HostCallPattern::blockStart && s.randomHostBlocks);
            remaining = split  ? s.subBlocksPerPeriod * s.hostMaxBlock
                : randomLength ? blockLength (random)
                               : s.hostMaxBlock;
            auto due = static_cast<double> (frame) / rate + shift +
                (s.hostPattern == HostCallPattern::randomLengthsAtEnd ? remaining / rate : 0.0);
            double catchUpUntil = 0.0;
            for (; nextStall < s.hostStalls.size() && due >= s.hostStalls[nextStall].atSeconds; ++nextStall)
            {
                const auto& stall = s.hostStalls[nextStall];
                if (stall.kind == HostStallKind::shiftsTimeline)
                {
                    shift += stall.seconds;
                    due += stall.seconds;
                }
                else if (due < stall.atSeconds + stall.seconds)
                {
                    catchUpUntil = stall.atSeconds + stall.seconds;
                    break; // later periods due within it are called at its end too
                }
            }
            call.seconds = std::max (due + unit (random) * s.hostJitterSeconds, catchUpUntil);
            call.firstOfPeriod = true;
        }
        else
        {
            call.seconds = lastCall + unit (random) * s.subBlockGapSeconds;
        }
        call.seconds = std::max (call.seconds, lastCall + (frame > 0 ? s.hostCallSeconds : 0.0));
        lastCall = call.seconds;
        call.timelineShiftSeconds = shift;

        call.length = s.hostPattern == HostCallPattern::randomSubBlocks ? std::min (blockLength (random), remaining)
            : s.hostPattern == HostCallPattern::subBlocks               ? s.hostMaxBlock
                                                                        : remaining;
        remaining -= call.length;

        const auto jitter = (2.0 * unit (random) - 1.0) * s.hostStampJitterSeconds;
        switch (s.hostStamps)
        {
            case StampMode::exact: call.stamp = nanoseconds (static_cast<double> (frame) / rate + shift); break;
            case StampMode::jittered:
                call.stamp = nanoseconds (static_cast<double> (frame) / rate + shift + jitter);
                break;
            case StampMode::onePerPeriod:
                call.stamp = nanoseconds (static_cast<double> (periodStart) / rate + shift);
                break;
            case StampMode::none: break;
        }
        frame += call.length;
        return call;
    }

private:
    std::uint64_t nanoseconds (double seconds) const { return static_cast<std::uint64_t> ((base + seconds) * 1.0e9); }

    const ClockSimulationSettings& s;
    double base;
    std::mt19937 random;
    std::uniform_real_distribution<double> unit { 0.0, 1.0 };
    std::uniform_int_distribution<int> blockLength;
    std::int64_t frame = 0, periodStart = 0;
    int remaining = 0;
    double lastCall = 0.0;
    double shift = 0.0; // the stalls' shift of the timeline so far
    size_t nextStall = 0; // the first stall the host has not reached yet
};

inline ClockSimulationResult runClockSimulation (const ClockSimulationSettings& s)
{
    constexpr std::uint64_t token = 99;
    ClockSimulationResult result;

    // Host time is simulated time plus one second, so no block is ever stamped 0.
    constexpr double startSeconds = 1.0;
    double simulatedNow = 0.0;
    FeasibilityAudioBridge::HostTimeSource timeSource;
    timeSource.context = &simulatedNow;
    timeSource.now = [] (void* context) noexcept {
        return static_cast<std::uint64_t> ((startSeconds + *static_cast<const double*> (context)) * 1.0e9);
    };
    FeasibilityAudioBridge bridge (timeSource);

    if (! bridge.prepareHost (s.hostRate, s.hostMaxBlock, 1) ||
        bridge.prepareForStream (makeBridgeFacts (s.deviceRate, s.deviceBlock, 1, token)) !=
            AudioInputStreamAcceptance::accepted)
        return result;
    bridge.setDeviceInputLatencySamples (s.deviceInputLatencySamples);

    std::mt19937 random (s.seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    ConstantDevice device (1, s.deviceBlock, 0.25f);
    std::vector<float> signal ((size_t) s.deviceBlock);
    const float* signalChannels[] = { signal.data() };
    juce::AudioBuffer<float> output (1, s.hostMaxBlock);

    const auto devicePeriod = s.deviceBlock / (s.deviceRate * (1.0 + s.offsetPpm * 1.0e-6));
    std::int64_t deviceBlocks = 0;
    double catchUpBlockSeconds = 0.0; // while the device catches up after a stall
    bool behind = false; // the device stalled and has not delivered what it missed yet
    // A hiccup of the device's thread: until when it held the device's blocks back, and when the
    // next block would have come without it.
    double hiccupUntil = -1.0, scheduledCall = 0.0;
    double deviceLateness = 0.0; // how far behind its clock the latest block stood, a hiccup aside
    double nextHiccupAt = s.deviceHiccups.fromSeconds;
    double nextDeviceCall = s.devicePhaseSeconds + devicePeriod + unit (random) * s.deviceJitterSeconds;

    SimulatedHost host (s, startSeconds);
    auto hostCall = host.next();

    double sumCorrection = 0.0, sumFillError = 0.0;
    double secondSum = 0.0, secondFrames = 0.0, secondStart = 0.0;
    std::uint64_t secondHalfBlocks = 0;
    double secondHalfFrames = 0.0;

    const auto playHostCall = [&] {
        const auto now = hostCall.seconds;
        const auto nextLength = hostCall.length;
        simulatedNow = now;
        const auto before = bridge.getDiagnostics();
        output.setSize (1, nextLength, false, false, true);
        if (s.beforeHostBlock)
            s.beforeHostBlock();
        if (s.hostBlockFinds)
            s.hostBlockFinds (bridge, now, behind);
        bridge.processHostBlock (output, false, HostTimeStamp { hostCall.stamp });
        const auto after = bridge.getDiagnostics();
        if (s.hostOutput)
            s.hostOutput (hostCall.firstFrame, output);
        if (s.hostBlockDone)
            s.hostBlockDone (SimulatedHostBlock { hostCall.firstFrame, now, hostCall.timelineShiftSeconds,
                after.reportedLatencySamples, deviceLateness, bridge.lastHostBlockContainedInput(), &output, &before,
                &after });

        if (after.primed && result.primedAtSeconds < 0.0)
            result.primedAtSeconds = now;

        if (bridge.lastHostBlockContainedInput())
        {
            ++result.renderedBlocks;
            // The ring's fill as the period's first call finds it, against the target the
            // clock steers to; later sub-blocks of a period find it lower by design.
            const auto fillError =
                hostCall.firstOfPeriod ? static_cast<double> (before.fillFrames) - after.fillTargetFrames : 0.0;
            const auto deviation = std::abs (after.correctionPpm - s.offsetPpm);

            if (s.trace)
                s.trace (now, after.correctionPpm, fillError);

            if (deviation > 30.0)
                result.settledAtSeconds = now;
            if (deviation > 5.0 || std::abs (fillError) > s.deviceBlock)
                result.settledAtSecondsBothWays = now;
            if (deviation > 5.0)
            {
                result.settledWithin5PpmAtSeconds = now;
                result.maxFillErrorAfterSettling = 0.0;
            }
            else
            {
                result.maxFillErrorAfterSettling = std::max (result.maxFillErrorAfterSettling, std::abs (fillError));
            }

            secondSum += after.correctionPpm * nextLength;
            secondFrames += nextLength;
            if (now - secondStart >= 5.0)
            {
                if (std::abs (secondSum / secondFrames - s.offsetPpm) > 5.0)
                    result.meanSettledAtSeconds = now;
                secondSum = secondFrames = 0.0;
                secondStart = now;
            }

            if (now >= s.seconds * 0.5)
            {
                secondHalfFrames += nextLength;
                sumCorrection += after.correctionPpm * nextLength;
                result.minCorrectionPpm = std::min (result.minCorrectionPpm, after.correctionPpm);
                result.maxCorrectionPpm = std::max (result.maxCorrectionPpm, after.correctionPpm);
                if (hostCall.firstOfPeriod)
                {
                    ++secondHalfBlocks;
                    sumFillError += fillError;
                    result.minFillError = std::min (result.minFillError, fillError);
                    result.maxFillError = std::max (result.maxFillError, fillError);
                }
            }
        }

        hostCall = host.next();
    };

    // A stop of the device's thread inside a delivery: the host's blocks due meanwhile play, then
    // the delivery goes on.
    size_t nextStop = 0;
    double previousStopEnd = 0.0;
    const auto stopStarts = [&] {
        if (nextStop == s.deviceStops.size())
            return false;
        const auto& stop = s.deviceStops[nextStop];
        return simulatedNow >= stop.atSeconds + (stop.afterPreviousStop ? previousStopEnd : 0.0);
    };
    auto stopHere = [&] (FeasibilityAudioBridge::DeliveryStep step) {
        if (! stopStarts() || s.deviceStops[nextStop].step != step)
            return;
        const auto& stop = s.deviceStops[nextStop++];
        const auto end = simulatedNow + stop.seconds;
        if (s.afterDeviceBlock)
            s.afterDeviceBlock();
        while (hostCall.seconds < end && hostCall.seconds < s.seconds)
            playHostCall();
        simulatedNow = end;
        previousStopEnd = end;
        catchUpBlockSeconds = stop.catchUpBlockSeconds;
        behind = true;
        if (s.beforeDeviceBlock)
            s.beforeDeviceBlock();
    };
    using StopHere = decltype (stopHere);
    if (! s.deviceStops.empty())
    {
        FeasibilityAudioBridge::DeliverySeam seam;
        seam.reached = [] (void* context, FeasibilityAudioBridge::DeliveryStep step) noexcept {
            (*static_cast<const StopHere*> (context)) (step);
        };
        seam.context = &stopHere;
        bridge.setDeliverySeamForTest (seam);
    }

    while (std::min (nextDeviceCall, hostCall.seconds) < s.seconds)
    {
        if (nextDeviceCall <= hostCall.seconds)
        {
            // A block due while the device's thread was stopped comes as soon as it goes on.
            simulatedNow = std::max (simulatedNow, nextDeviceCall);
            AudioInputBlockContext context;
            context.streamToken = token;
            context.firstSamplePosition = deviceBlocks * s.deviceBlock;
            context.sampleRate = s.deviceRate;
            if (s.timestamps)
            {
                const auto jitter =
                    s.timestampJitterSeconds > 0.0 ? (2.0 * unit (random) - 1.0) * s.timestampJitterSeconds : 0.0;
                context.hostTimeNanoseconds = static_cast<std::uint64_t> (
                    (startSeconds + s.devicePhaseSeconds + deviceBlocks * devicePeriod + jitter) * 1.0e9);
                context.hostTimeValid = true;
            }
            if (s.deviceSignal)
                s.deviceSignal (context.firstSamplePosition, signal.data(), s.deviceBlock);
            if (s.beforeDeviceBlock)
                s.beforeDeviceBlock();
            bridge.processInputBlock (s.deviceSignal ? signalChannels : device.channels(), 1, s.deviceBlock, context);
            if (s.afterDeviceBlock)
                s.afterDeviceBlock();

            ++deviceBlocks;
            // Where the device stands: when its latest block would have arrived but for a hiccup,
            // against when its last frame was captured.
            const auto deviceNow = simulatedNow <= hiccupUntil ? scheduledCall : simulatedNow;
            deviceLateness = deviceNow - (s.devicePhaseSeconds + deviceBlocks * devicePeriod);
            nextDeviceCall =
                s.devicePhaseSeconds + (deviceBlocks + 1) * devicePeriod + unit (random) * s.deviceJitterSeconds;
            if (behind && nextDeviceCall > deviceNow)
            {
                behind = false;
                result.deviceCaughtUpSeconds.push_back (deviceNow);
            }
            for (const auto& stall : s.deviceStalls)
                if (nextDeviceCall >= stall.atSeconds && nextDeviceCall < stall.atSeconds + stall.seconds)
                {
                    nextDeviceCall = stall.atSeconds + stall.seconds;
                    catchUpBlockSeconds = stall.catchUpBlockSeconds;
                    behind = true;
                }
            if (behind)
                for (const auto& pace : s.devicePaces)
                    if (pace.fromSeconds <= deviceNow)
                        catchUpBlockSeconds = pace.blockSeconds;
            // A catch-up goes on, a block at a time, until the device has caught up.
            if (catchUpBlockSeconds > 0.0 && nextDeviceCall < deviceNow + catchUpBlockSeconds)
                nextDeviceCall = deviceNow + catchUpBlockSeconds;
            else
                catchUpBlockSeconds = 0.0;
            if (s.deviceLateFromSeconds >= 0.0 && nextDeviceCall >= s.deviceLateFromSeconds &&
                nextDeviceCall < s.deviceLateUntilSeconds)
                nextDeviceCall += s.deviceLateSeconds;
            scheduledCall = nextDeviceCall;
            if (nextHiccupAt >= 0.0 && nextDeviceCall >= nextHiccupAt)
            {
                const auto& h = s.deviceHiccups;
                nextDeviceCall += h.leastSeconds + unit (random) * (h.mostSeconds - h.leastSeconds);
                hiccupUntil = nextDeviceCall;
                while (nextHiccupAt <= nextDeviceCall)
                    nextHiccupAt += h.everySeconds;
            }
            continue;
        }

        playHostCall();
    }

    if (result.settledAtSeconds < 0.0)
        result.settledAtSeconds = result.primedAtSeconds;
    if (result.settledWithin5PpmAtSeconds < 0.0)
        result.settledWithin5PpmAtSeconds = result.primedAtSeconds;
    if (result.settledAtSecondsBothWays < 0.0)
        result.settledAtSecondsBothWays = result.primedAtSeconds;
    if (result.meanSettledAtSeconds < 0.0)
        result.meanSettledAtSeconds = result.primedAtSeconds;
    if (secondHalfFrames > 0.0)
        result.meanCorrectionPpm = sumCorrection / secondHalfFrames;
    if (secondHalfBlocks > 0)
    {
        result.meanFillError = sumFillError / static_cast<double> (secondHalfBlocks);
    }
    result.diagnostics = bridge.getDiagnostics();
    return result;
}

//==============================================================================
/** One case of the host-pattern table: how the host calls, what both sides stamp their
    blocks with, and the device's rate and offset. */
struct HostPatternCase
{
    std::string name;
    HostCallPattern pattern = HostCallPattern::blockStart;
    int subBlocksPerPeriod = 1;
    int hostMaxBlock = 512;
    bool randomLengths = false; // block-start pattern only
    double hostJitterSeconds = 0.0001;
    StampMode stamps = StampMode::exact;
    double deviceRate = 48000.0;
    double offsetPpm = 0.0;
};

// Lists each case by its name rather than by its bytes.
inline void PrintTo (const HostPatternCase& c, std::ostream* os) { *os << c.name; }

/** The simulation settings of a case; the device's stamps follow the case's stamps (exact
    for one stamp per host period), the host's are the case's own. */
inline ClockSimulationSettings settingsFor (const HostPatternCase& c)
{
    ClockSimulationSettings s;
    s.deviceRate = c.deviceRate;
    s.offsetPpm = c.offsetPpm;
    s.hostPattern = c.pattern;
    s.subBlocksPerPeriod = c.subBlocksPerPeriod;
    s.hostMaxBlock = c.hostMaxBlock;
    s.randomHostBlocks = c.randomLengths;
    s.hostJitterSeconds = c.hostJitterSeconds;
    s.hostStamps = c.stamps;
    s.timestamps = c.stamps != StampMode::none;
    s.timestampJitterSeconds = c.stamps == StampMode::jittered ? 0.0001 : 0.0;
    return s;
}

/** Host patterns x stamps x rates: every case of the table. */
inline std::vector<HostPatternCase> everyHostPatternCase()
{
    struct Pattern
    {
        const char* name;
        HostCallPattern pattern;
        int subBlocks, maxBlock;
        bool randomLengths;
        double jitter;
    };
    const Pattern patterns[] = {
        { "block start", HostCallPattern::blockStart, 1, 512, false, 0.0001 },
        { "2 x 256 back to back", HostCallPattern::subBlocks, 2, 256, false, 0.0001 },
        { "4 x 256 back to back", HostCallPattern::subBlocks, 4, 256, false, 0.0001 },
        { "random sub-blocks of 512", HostCallPattern::randomSubBlocks, 2, 256, false, 0.0001 },
        { "random lengths at their end", HostCallPattern::randomLengthsAtEnd, 1, 512, false, 0.0001 },
        { "random lengths, host 0-1 ms late", HostCallPattern::blockStart, 1, 512, true, 0.001 },
    };
    const std::pair<const char*, StampMode> stamps[] = { { "exact stamps", StampMode::exact },
        { "100 us stamp jitter", StampMode::jittered }, { "one stamp per period", StampMode::onePerPeriod },
        { "no stamps", StampMode::none } };
    const std::tuple<const char*, double, double> rates[] = { { "44.1k->48k", 44100.0, 0.0 },
        { "48k +100 ppm", 48000.0, 100.0 }, { "48k -100 ppm", 48000.0, -100.0 }, { "48k +350 ppm", 48000.0, 350.0 },
        { "48k -350 ppm", 48000.0, -350.0 }, { "48.0048k->48k", 48004.8, 0.0 }, { "96k->48k", 96000.0, 0.0 } };

    std::vector<HostPatternCase> cases;
    for (const auto& p : patterns)
        for (const auto& [stampName, stamp] : stamps)
            for (const auto& [rateName, rate, offset] : rates)
            {
                HostPatternCase c;
                c.name = std::string (p.name) + ", " + stampName + ", " + rateName;
                c.pattern = p.pattern;
                c.subBlocksPerPeriod = p.subBlocks;
                c.hostMaxBlock = p.maxBlock;
                c.randomLengths = p.randomLengths;
                c.hostJitterSeconds = p.jitter;
                c.stamps = stamp;
                c.deviceRate = rate;
                c.offsetPpm = offset;
                cases.push_back (c);
            }
    return cases;
}

} // namespace audio_quorvelin::test
