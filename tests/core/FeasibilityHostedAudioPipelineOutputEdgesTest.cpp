// Where the plug-in's output stops and starts again, sample by sample: the real audio path (the
// clock bridge, the routing engine and the gain fixture hosted in process) driven call by call
// on a clock of its own, its device the stand-in's eight known sines. Every stop of audio fades
// out and is silent after it, nothing the hosted plug-in still held from before a stop is heard,
// and a call of no samples changes nothing.
#include "core/FeasibilityHostedAudioPipeline.h"
#include "core/ProcessorTestSupport.h"
#include "support/StreamFactsTestValues.h"

#include "FixtureProcessors.h"
#include "host/OutputGaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
constexpr int period = 512;
constexpr int deviceBlock = 128;
constexpr int fade = OutputStopFades::fadeSamples;
constexpr std::uint64_t streamToken = 7;

/** The two outputs as the gain fixture mixes the routed project's eight links at unity: the
    even device channels on the left, the odd ones on the right. */
struct OutputSignal
{
    double largestStep = 0.0; // the most the mixed sines step between neighbouring samples
    double peak = 0.0;
};

std::vector<OutputSignal> knownOutputSignals (const coreaudio::ScriptedDevice& device)
{
    std::vector<OutputSignal> outputs (2);
    for (size_t c = 0; c < device.inputSignals.size(); ++c)
    {
        const auto& sine = device.inputSignals[c];
        auto& output = outputs[c % 2];
        output.largestStep +=
            sine.amplitude * 2.0 * std::sin (juce::MathConstants<double>::pi * sine.frequencyHz / rate);
        output.peak += sine.amplitude;
    }
    return outputs;
}

/** The audio path of a routed project that hosts the gain fixture (in process), its host side
    prepared at 48 kHz for blocks of up to 512 samples, its device the stand-in's default
    instrument source delivering 128-frame blocks as its clock runs. Each call runs under the
    realtime guard. */
class PathRig
{
public:
    PathRig()
    {
        const auto description = gainFixtureDescription (FixtureFormat::inProcessAudioUnit);
        const auto state = host::makeRoutedProjectState (
            device.uid, device.name, int (device.inputSignals.size()), makeHostedPluginIdentity (description));
        pipeline.prepareHost (rate, period, 2, false);
        pipeline.activate (state.hosted, state.routing, {});
        pipeline.loadProcessor (description, state.hosted, false, int (device.inputSignals.size()),
            state.routing.processorSlots.front(), false, HostedProcessorReplacementStatePolicy::captureOutgoingState);
        pumpMessagesUntil (
            [&] {
                pipeline.poll(); // as the service timer does
                return ! pipeline.hasPendingProcessorLoad();
            },
            processorWait);
        bridge->prepareForStream (makeStreamFacts (int (device.inputSignals.size()), rate, deviceBlock, streamToken,
            int (device.inputSignals.size()), device.uid));
        pipeline.synchronizeAcquisition (acquisition (true));
        recorded.resize (2);
    }

    bool prepared() const
    {
        return pipeline.isPrepared() && pipeline.getSnapshot().phase == FeasibilityHostedPhase::prepared;
    }

    /** What the acquisition controller shows: input active on the device, or stopped. */
    FeasibilityAcquisitionSnapshot acquisition (bool active) const
    {
        FeasibilityAcquisitionSnapshot snapshot;
        snapshot.phase = active ? FeasibilityAcquisitionPhase::active : FeasibilityAcquisitionPhase::inactive;
        snapshot.selectedUid = device.uid;
        ActiveInputFormat format;
        format.sampleRate = rate;
        format.bufferSize = deviceBlock;
        format.deviceInputChannelCount = int (device.inputSignals.size());
        format.activeInputChannels.setRange (0, format.deviceInputChannelCount, true);
        if (active)
            snapshot.activeFormat = format;
        snapshot.bridge = bridge->getDiagnostics();
        return snapshot;
    }

    /** Host calls of `frames` samples each: before each, the device delivers what it captured
        meanwhile (while it runs); then the host calls (or bypasses) the block. */
    void play (int periods = 1)
    {
        for (int i = 0; i < periods; ++i)
        {
            deliver();
            call ([this] (juce::AudioBuffer<float>& b) { pipeline.processHostBlock (b, midi, false); });
        }
    }
    void bypass (int periods = 1)
    {
        for (int i = 0; i < periods; ++i)
        {
            deliver();
            call ([this] (juce::AudioBuffer<float>& b) { pipeline.processBypassedBlock (b); });
        }
    }
    /** A process call of no samples, as a VST3 host flushes parameters with. */
    void emptyCall()
    {
        juce::AudioBuffer<float> none (2, 0);
        RealtimeGuard::Scope realtime ("an empty process call");
        pipeline.processHostBlock (none, midi, false);
    }

    /** The user's Stop: input stops and the path is released at once, before the next block. */
    void stopInput()
    {
        stopDevice();
        pipeline.deactivate (HostedStreamReleaseReason::userStop);
    }
    /** Input stops at a service tick: the acquisition controller closes the device (lost, or
        stopped by bypass at its poll) and the path follows in the same tick. */
    void stopInputAtTick (bool deviceLost)
    {
        if (deviceLost)
            bridge->confirmProducerDeviceLoss (streamToken);
        stopDevice();
        pipeline.synchronizeAcquisition (acquisition (false));
    }

    /** The device's IO thread sleeps through the next `blocks` blocks, then delivers what it
        captured meanwhile at once. */
    void stallDevice (int blocks) { stalledBlocks = blocks; }

    size_t recordedSamples() const { return recorded[0].size(); }
    const std::vector<float>& channel (int c) const { return recorded[size_t (c)]; }

    int frames = period; // of each host call, 1 to the prepared 512

private:
    static std::uint64_t readClock (void* context) noexcept
    {
        return std::uint64_t (*static_cast<const double*> (context) * 1.0e9);
    }

    double seconds = 1.0;
    std::shared_ptr<FeasibilityAudioBridge> bridge =
        std::make_shared<FeasibilityAudioBridge> (FeasibilityAudioBridge::HostTimeSource { &readClock, &seconds });

public:
    const coreaudio::ScriptedDevice device = coreaudio::defaultInstrumentSourceDevice();
    FeasibilityHostedAudioPipeline pipeline { bridge, nullptr, nullptr };

private:
    void stopDevice()
    {
        bridge->beginStreamTransition();
        bridge->releaseFromStream();
        deviceRunning = false;
    }

    /** The device captures as its clock runs with the host's, a block at a time, and delivers
        each block as it is captured, or, after a stall, with the blocks it held back. */
    void deliver()
    {
        hostFrames += frames;
        while (capturedFrames + deviceBlock <= hostFrames)
        {
            capturedFrames += deviceBlock;
            seconds = 1.0 + double (capturedFrames) / rate;
            if (! deviceRunning)
                continue;
            ++heldBack;
            if (stalledBlocks > 0)
            {
                --stalledBlocks;
                continue;
            }
            for (; heldBack > 0; --heldBack)
                deliverBlock();
        }
    }

    void deliverBlock()
    {
        const int channels = int (device.inputSignals.size());
        juce::AudioBuffer<float> captured (channels, deviceBlock);
        for (int c = 0; c < channels; ++c)
        {
            const auto& sine = device.inputSignals[size_t (c)];
            for (int k = 0; k < deviceBlock; ++k)
                captured.setSample (c, k,
                    sine.amplitude *
                        float (std::sin (
                            juce::MathConstants<double>::twoPi * sine.frequencyHz * double (deviceFrames + k) / rate)));
        }
        AudioInputBlockContext context;
        context.streamToken = streamToken;
        context.firstSamplePosition = deviceFrames;
        context.sampleRate = rate;
        context.containsInput = true;
        bridge->processInputBlock (captured.getArrayOfReadPointers(), channels, deviceBlock, context);
        deviceFrames += deviceBlock;
    }

    void call (const std::function<void (juce::AudioBuffer<float>&)>& process)
    {
        juce::AudioBuffer<float> buffer (2, frames);
        buffer.clear();
        {
            RealtimeGuard::Scope realtime ("a host block of the audio path");
            process (buffer);
        }
        for (int c = 0; c < 2; ++c)
            recorded[size_t (c)].insert (
                recorded[size_t (c)].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + frames);
    }

    std::int64_t deviceFrames = 0; // delivered
    std::int64_t capturedFrames = 0, hostFrames = 0; // as their clocks have run
    int stalledBlocks = 0, heldBack = 0;
    bool deviceRunning = true;
    juce::MidiBuffer midi;
    std::vector<std::vector<float>> recorded;
};

/** Stops and bypasses come at these many periods into the stream, each in a rig of its own:
    at as many phases of the signal. */
constexpr int steadyPeriods[] = { 48, 49, 50, 51, 52, 53 };

/** The path playing at full level for `periods` (at least half a second): the stream's start
    and its fade-in lie well behind. */
bool playUntilSteady (PathRig& rig, int periods = steadyPeriods[0])
{
    rig.play (periods);
    const auto& left = rig.channel (0);
    float peak = 0.0f;
    for (auto n = left.size() - size_t (4 * period); n < left.size(); ++n)
        peak = std::max (peak, std::abs (left[n]));
    return rig.prepared() && peak > 0.5f;
}

/** The largest step between neighbouring samples of [from, to), over both outputs, in steps of
    the signal on that output. */
double largestStep (const PathRig& rig, size_t from, size_t to)
{
    const auto signals = knownOutputSignals (rig.device);
    double largest = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        const auto& x = rig.channel (c);
        for (auto n = std::max<size_t> (from, 1); n < std::min (to, x.size()); ++n)
            largest =
                std::max (largest, std::abs (double (x[n]) - double (x[n - 1])) / signals[size_t (c)].largestStep);
    }
    return largest;
}

/** The places in [from, to) where either output steps beyond its signal's largest step (each
    run of such steps within a fade's length once): drops and cuts. */
int stepsBeyondTheSignals (const PathRig& rig, size_t from, size_t to)
{
    const auto signals = knownOutputSignals (rig.device);
    int places = 0;
    std::optional<size_t> last;
    for (auto n = std::max<size_t> (from, 1); n < std::min (to, rig.recordedSamples()); ++n)
        for (int c = 0; c < 2; ++c)
        {
            const auto& x = rig.channel (c);
            if (std::abs (double (x[n]) - double (x[n - 1])) <= 1.01 * signals[size_t (c)].largestStep)
                continue;
            places += ! last.has_value() || n - *last > size_t (fade) ? 1 : 0;
            last = n;
        }
    return places;
}

/** What a fade of the set length may step at most on either output, in steps of its signal:
    the signal's own step and its peak over the fade's length. */
double fadeBound (const PathRig& rig)
{
    double bound = 0.0;
    for (const auto& signal : knownOutputSignals (rig.device))
        bound = std::max (bound, 1.0 + signal.peak / fade / signal.largestStep);
    return bound;
}

/** Whether [from, to) is exactly silent on both outputs. */
bool silent (const PathRig& rig, size_t from, size_t to)
{
    for (int c = 0; c < 2; ++c)
        for (auto n = from; n < std::min (to, rig.recordedSamples()); ++n)
            if (rig.channel (c)[n] != 0.0f)
                return false;
    return true;
}

/** Where the audio stops, sample by sample: from a steady output a case stops it the way it
    names and plays a few periods on; silence must follow the stop after `silentAfter`. */
struct StopCase
{
    const char* name;
    void (*stopAndPlayOn) (PathRig&);
    size_t silentAfter;
};

void PrintTo (const StopCase& c, std::ostream* os) { *os << c.name; }

const StopCase stopCases[] = {
    { "the user's Stop",
        [] (PathRig& rig) {
            rig.stopInput();
            rig.play (3);
        },
        fade },
    { "bypass turned on", [] (PathRig& rig) { rig.bypass (4); }, fade },
    { "a lost device",
        [] (PathRig& rig) {
            rig.stopInputAtTick (true);
            rig.play (3);
        },
        fade },
};

class PathStops : public ::testing::TestWithParam<StopCase>
{};

TEST_P (PathStops, TheOutputFadesOutOverTheSetLengthAndIsSilentAfterIt)
{
    const auto& c = GetParam();
    double largest = 0.0, loudestStop = 0.0;
    for (const auto periods : steadyPeriods)
    {
        PathRig rig;
        ASSERT_TRUE (playUntilSteady (rig, periods));
        const auto stop = rig.recordedSamples();
        loudestStop = std::max (loudestStop, double (std::abs (rig.channel (0)[stop - 1])));
        c.stopAndPlayOn (rig);
        const auto step = largestStep (rig, stop, rig.recordedSamples());
        largest = std::max (largest, step);
        EXPECT_LE (step, fadeBound (rig)) << periods << " periods in";
        EXPECT_TRUE (silent (rig, stop + c.silentAfter, rig.recordedSamples())) << periods << " periods in";
    }
    std::cout << c.name << ": largest step " << largest << " x the signal's (a fade of " << fade
              << " samples steps up to " << fadeBound (PathRig()) << " x)" << std::endl;
    EXPECT_GT (loudestStop, 0.4) << "some stop came where the output was loud";
}

INSTANTIATE_TEST_SUITE_P (Stops, PathStops, ::testing::ValuesIn (stopCases),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

// Bypass on for two periods and off again while input still runs (it stops at the controller's
// next poll): the fixture still holds its latency's worth of what it had before bypass, which is
// not heard; then the bridge's audio fades in, and fades out when input stops.
TEST (PathBypassToggle, NothingStaleIsHeardAndNoEdgeStepsBeyondAFade)
{
    double largest = 0.0;
    for (const auto periods : steadyPeriods)
    {
        PathRig rig;
        ASSERT_TRUE (playUntilSteady (rig, periods));
        const auto bypassed = rig.recordedSamples();
        rig.bypass (2);
        const auto resumed = rig.recordedSamples();
        rig.play (2);
        ASSERT_TRUE (rig.pipeline.getSnapshot().outputPeak > 0.3f) << "the audio came back";
        rig.stopInputAtTick (false);
        rig.play (2);

        const auto step = largestStep (rig, bypassed, rig.recordedSamples());
        largest = std::max (largest, step);
        EXPECT_LE (step, fadeBound (rig)) << periods << " periods in";
        EXPECT_TRUE (silent (rig, bypassed + fade, resumed + size_t (fixtures::gainFixtureLatencySamples)))
            << "the fixture's stale samples are silenced, " << periods << " periods in";
    }
    std::cout << "bypass toggled: largest step " << largest << " x the signal's (a fade steps up to "
              << fadeBound (PathRig()) << " x)" << std::endl;
}

// One empty call before every tenth period, for two seconds: the output plays on as if there
// were none (no drop, no fade), nothing is counted, and the meter keeps its reading.
TEST (PathEmptyCalls, ACallOfNoSamplesChangesNothing)
{
    PathRig rig;
    ASSERT_TRUE (playUntilSteady (rig));
    const auto from = rig.recordedSamples();
    const auto dropoutsBefore = rig.pipeline.getOutputDropouts();
    int changedMeters = 0;
    for (int p = 0; p < 190; ++p)
    {
        if (p % 10 == 0)
        {
            const auto peak = rig.pipeline.getSnapshot().outputPeak;
            rig.emptyCall();
            changedMeters += rig.pipeline.getSnapshot().outputPeak != peak ? 1 : 0;
        }
        rig.play();
    }
    const auto step = largestStep (rig, from, rig.recordedSamples());
    std::cout << "empty calls: largest step " << step << " x the signal's, "
              << stepsBeyondTheSignals (rig, from, rig.recordedSamples()) << " places stepping beyond it" << std::endl;
    // The signal's own steps, through the resampler at a clock correction of at most 400 ppm.
    EXPECT_LE (step, 1.01);
    EXPECT_EQ (changedMeters, 0);
    const auto dropouts = rig.pipeline.getOutputDropouts();
    EXPECT_EQ (dropouts.dropouts, dropoutsBefore.dropouts);
    EXPECT_EQ (dropouts.totalBlocks(), dropoutsBefore.totalBlocks());
}

// The device stalls for 4 to 10 blocks (11 to 27 ms) at several points of host blocks of
// every length: the bridge conceals each shortfall with its fades, and the headless host's
// click count, judged against the device's known sines, finds no click in any of them: it
// counts what a listener hears as a click, not the plug-in's own fades.
TEST (PathConcealment, TheHostsClickCountFindsNoClickInTheBridgesFades)
{
    std::uint32_t lengths = 1;
    int concealed = 0;
    for (int at = 8; at < 16; ++at)
        for (const int stalledBlocks : { 4, 10 })
        {
            PathRig rig;
            ASSERT_TRUE (playUntilSteady (rig));
            for (int i = 0; i < 40; ++i)
            {
                lengths = lengths * 1664525u + 1013904223u;
                rig.frames = 1 + int ((lengths >> 8) % std::uint32_t (period));
                if (i == at)
                    rig.stallDevice (stalledBlocks);
                rig.play();
            }
            juce::AudioBuffer<float> audio (2, int (rig.recordedSamples()));
            for (int c = 0; c < 2; ++c)
                audio.copyFrom (c, 0, rig.channel (c).data(), audio.getNumSamples());
            const auto first = host::findFirstAudibleFrame (audio);
            const auto gaps = host::findOutputGaps (audio, first);
            std::vector<host::SignalYardstick> known;
            for (const auto& signal : knownOutputSignals (rig.device))
                known.push_back ({ signal.largestStep, signal.peak });
            EXPECT_EQ (host::measureOutputSteps (audio, first, gaps, fade, 2 * fade, known).clicks, 0)
                << "a stall of " << stalledBlocks << " device blocks at host block " << at;
            concealed += gaps.empty() ? 0 : 1;
        }
    EXPECT_GE (concealed, 8) << "the stalls left gaps to conceal";
}

} // namespace
} // namespace audio_quorvelin::test
