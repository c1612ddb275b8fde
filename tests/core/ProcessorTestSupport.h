#pragma once

#include "core/FeasibilityPluginProcessor.h"
#include "coreaudio_hardware/DeviceScript.h"
#include "host/ProjectStateRecipes.h"
#include "support/RealtimeGuard.h"

#include <atomic>
#include <functional>
#include <thread>

namespace audio_quorvelin::test
{

using RealtimeGuardCounts = RealtimeGuard::Counts;

/** How a test hosts the gain fixture: through its VST3 bundle (JUCE's VST3 hosting, with its
    own locks) or in process through the Audio Unit stand-in. */
enum class FixtureFormat
{
    vst3,
    inProcessAudioUnit
};

/** The gain fixture's description in the given format. */
juce::PluginDescription gainFixtureDescription (FixtureFormat format = FixtureFormat::vst3);

/** Pumps the message loop (so the processor's 20 Hz timer runs) until `done` or the timeout. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000);

/** A processor on the stand-in hardware's default instrument source, with a scanner that has
    published nothing and its presets under a temporary HOME. */
struct ProcessorRig
{
    ProcessorRig();
    ~ProcessorRig();

    /** Restores a routed project state for the default device (into the gain fixture when
        `withGainFixture`) and, with the fixture, loads it through the pipeline. */
    void restoreRoutedProject (bool withGainFixture, FixtureFormat format = FixtureFormat::vst3);
    juce::MemoryBlock encode (const PluginProjectState& state) const;

    juce::TemporaryFile home { juce::String(), juce::File::tempDirectory };
    juce::String previousHome;
    std::shared_ptr<FeasibilityAcquisitionController> controller;
    std::unique_ptr<FeasibilityPluginProcessor> processor;
    coreaudio::ScriptedDevice device = coreaudio::defaultInstrumentSourceDevice();
};

/** Calls processBlock on a thread of its own at the pace of real time, like a host's audio
    thread, and keeps the last block's output peak. */
class HostAudioThread
{
public:
    HostAudioThread (juce::AudioProcessor& processor, int blockSize, double sampleRate);
    ~HostAudioThread();

    /** The next `blocks` blocks run inside a realtime guard scope; returns what it saw. */
    RealtimeGuardCounts guardNextBlocks (int blocks);
    /** Guards every block from the next one on, without waiting, until endGuard (which pumps the
        message loop until the audio thread has closed the scope) returns what it saw. */
    void beginGuard();
    RealtimeGuardCounts endGuard();
    float lastPeak() const { return peak.load(); }
    std::int64_t blocksDone() const { return blocks.load(); }
    void stop();

private:
    void run();

    juce::AudioProcessor& processor;
    int blockSize;
    double sampleRate;
    std::atomic<bool> stopping { false };
    std::atomic<float> peak { 0.0f };
    std::atomic<std::int64_t> blocks { 0 };
    std::atomic<int> guardedBlocksWanted { 0 };
    std::atomic<bool> guardDone { false };
    std::atomic<int> openGuard { 0 }; // 1 wanted, 2 open, 3 closing, 4 closed
    RealtimeGuardCounts guardCounts;
    std::thread thread;
};

} // namespace audio_quorvelin::test
