#pragma once

#include "FeasibilityAudioBridgeTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace audio_quorvelin::test
{

/** A device clock and a host clock, both virtual, driving the real bridge on one thread
    in time order: deterministic for a given seed, and minutes of audio in seconds. */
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

    /** Whether device blocks carry host timestamps (of their first frame's capture), and
        how far each one may be off (uniformly within +- this). Without them the bridge
        times blocks by their arrival on its own clock, the simulation's. */
    bool timestamps = true;
    double timestampJitterSeconds = 0.0;

    /** A device IO thread that wakes this late once, at this time: the blocks due meanwhile
        arrive together at its end (their timestamps stay those of their capture). */
    double deviceStallAtSeconds = -1.0;
    double deviceStallSeconds = 0.0;

    /** When set, writes each device block's samples (first frame, samples, frames)
        instead of a constant value. */
    std::function<void (std::int64_t, float*, int)> deviceSignal;

    /** Called after every host block: its first host sample position and its output. */
    std::function<void (std::int64_t, const juce::AudioBuffer<float>&)> hostOutput;

    /** Called after every rendered host block: time (s), correction (ppm), fill error (frames). */
    std::function<void (double, double, double)> trace;
};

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
        bridge.prepareForStream (makeBridgeFacts (s.deviceRate, s.deviceBlock, 1, token)) != 1)
        return result;
    bridge.setDeviceInputLatencySamples (s.deviceInputLatencySamples);

    std::mt19937 random (s.seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_int_distribution<int> blockLength (1, s.hostMaxBlock);

    ConstantDevice device (1, s.deviceBlock, 0.25f);
    std::vector<float> signal ((size_t) s.deviceBlock);
    const float* signalChannels[] = { signal.data() };
    juce::AudioBuffer<float> output (1, s.hostMaxBlock);

    const auto devicePeriod = s.deviceBlock / (s.deviceRate * (1.0 + s.offsetPpm * 1.0e-6));
    std::int64_t deviceBlocks = 0;
    double nextDeviceCall = s.devicePhaseSeconds + devicePeriod + unit (random) * s.deviceJitterSeconds;

    double hostNominal = 0.0;
    int nextLength = s.randomHostBlocks ? blockLength (random) : s.hostMaxBlock;
    double nextHostCall = hostNominal + unit (random) * s.hostJitterSeconds;

    const auto ratio = s.deviceRate / s.hostRate;
    double sumCorrection = 0.0, sumFillError = 0.0;
    double secondSum = 0.0, secondFrames = 0.0, secondStart = 0.0;
    std::uint64_t secondHalfBlocks = 0;
    double secondHalfFrames = 0.0;

    while (std::min (nextDeviceCall, nextHostCall) < s.seconds)
    {
        if (nextDeviceCall <= nextHostCall)
        {
            simulatedNow = nextDeviceCall;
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
            bridge.processInputBlock (s.deviceSignal ? signalChannels : device.channels(), 1, s.deviceBlock, context);

            ++deviceBlocks;
            nextDeviceCall =
                s.devicePhaseSeconds + (deviceBlocks + 1) * devicePeriod + unit (random) * s.deviceJitterSeconds;
            const auto stallEnd = s.deviceStallAtSeconds + s.deviceStallSeconds;
            if (s.deviceStallAtSeconds >= 0.0 && nextDeviceCall >= s.deviceStallAtSeconds && nextDeviceCall < stallEnd)
                nextDeviceCall = stallEnd;
            continue;
        }

        const auto now = nextHostCall;
        simulatedNow = now;
        const auto before = bridge.getDiagnostics();
        output.setSize (1, nextLength, false, false, true);
        bridge.processHostBlock (output, false, 0);
        const auto after = bridge.getDiagnostics();
        if (s.hostOutput)
            s.hostOutput (std::llround (hostNominal * s.hostRate), output);

        if (after.primed && result.primedAtSeconds < 0.0)
            result.primedAtSeconds = now;

        if (bridge.lastHostBlockContainedInput())
        {
            ++result.renderedBlocks;
            const auto target =
                s.hostMaxBlock * ratio + (after.kernelTaps - 1) + after.marginFrames + after.deviceBufferSize * 0.75;
            const auto fillError = static_cast<double> (before.fillFrames) - target;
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
                ++secondHalfBlocks;
                secondHalfFrames += nextLength;
                sumCorrection += after.correctionPpm * nextLength;
                sumFillError += fillError;
                result.minCorrectionPpm = std::min (result.minCorrectionPpm, after.correctionPpm);
                result.maxCorrectionPpm = std::max (result.maxCorrectionPpm, after.correctionPpm);
                result.minFillError = std::min (result.minFillError, fillError);
                result.maxFillError = std::max (result.maxFillError, fillError);
            }
        }

        hostNominal += nextLength / s.hostRate;
        nextLength = s.randomHostBlocks ? blockLength (random) : s.hostMaxBlock;
        nextHostCall = std::max (now, hostNominal + unit (random) * s.hostJitterSeconds);
    }

    if (result.settledAtSeconds < 0.0)
        result.settledAtSeconds = result.primedAtSeconds;
    if (result.settledWithin5PpmAtSeconds < 0.0)
        result.settledWithin5PpmAtSeconds = result.primedAtSeconds;
    if (result.settledAtSecondsBothWays < 0.0)
        result.settledAtSecondsBothWays = result.primedAtSeconds;
    if (result.meanSettledAtSeconds < 0.0)
        result.meanSettledAtSeconds = result.primedAtSeconds;
    if (secondHalfBlocks > 0)
    {
        result.meanCorrectionPpm = sumCorrection / secondHalfFrames;
        result.meanFillError = sumFillError / static_cast<double> (secondHalfBlocks);
    }
    result.diagnostics = bridge.getDiagnostics();
    return result;
}

} // namespace audio_quorvelin::test
