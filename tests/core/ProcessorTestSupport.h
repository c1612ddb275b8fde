#pragma once

#include "core/FeasibilityPluginProcessor.h"
#include "coreaudio_hardware/DeviceScript.h"
#include "host/ProjectStateRecipes.h"
#include "support/MessageLoop.h"
#include "support/RealtimeGuard.h"

#include "hosting/HostedPluginInstanceFactory.h"
#include "hosting/PluginScanner.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace audio_quorvelin::test
{

using RealtimeGuardCounts = RealtimeGuard::Counts;

/** The host rate and block size at which the running-processor tests play. */
inline constexpr double rate = 48000.0;
inline constexpr int block = 256;
/** Blocks a level is measured over: half a second, many periods of the lowest string. */
inline constexpr int measuredBlocks = 96;
/** Levels of the same setup measured before and after input restarts differ by up to about 8 %
    (the strings' sines meet at other phases, and the clock is still settling); a lost hosted
    state would change them fourfold. */
inline constexpr float levelTolerance = 0.2f;

/** Whether the processor's audio input is acquired and running. */
inline bool acquisitionActive (FeasibilityPluginProcessor& processor)
{
    return processor.getAcquisitionSnapshot().phase == FeasibilityAcquisitionPhase::active;
}

/** How a test hosts the gain fixture: through its VST3 bundle (JUCE's VST3 hosting, with its
    own locks) or in process through the Audio Unit stand-in. */
enum class FixtureFormat
{
    vst3,
    inProcessAudioUnit
};

/** The gain fixture's description in the given format. */
juce::PluginDescription gainFixtureDescription (FixtureFormat format = FixtureFormat::vst3);

/** A stereo pass-through without an editor or MIDI, and with one program: what an in-process
    test plug-in is made from, which adds only what its test needs (its state, its knobs). */
class StereoTestProcessor : public juce::AudioProcessor
{
public:
    StereoTestProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {}

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
};

/** A stereo pass-through whose state capture throws while `refuse` is set: a plug-in that
    cannot give its state now. Hosted in process through refusingStateDescription(). */
class RefusingStateProcessor final : public StereoTestProcessor
{
public:
    static inline std::atomic<bool> refuse { false };

    const juce::String getName() const override { return "ZQ Refusing State"; }
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        if (refuse.load())
            throw std::runtime_error ("This plug-in will not give its state now.");
        destination.replaceAll ("good state", 10);
    }
    void setStateInformation (const void*, int) override {}
};

/** The description of a fixture hosted in process as an Audio Unit effect with this subtype,
    registered on first use; message thread. */
juce::PluginDescription inProcessFixtureDescription (const char (&subtype)[5], const juce::String& name,
    std::function<std::unique_ptr<juce::AudioProcessor>()> makeProcessor);

/** The refusing-state processor's in-process Audio Unit description. */
juce::PluginDescription refusingStateDescription();

/** How long a processor test pumps the message loop (so the processor's 20 Hz timer runs)
    for a load, a start or a restart to finish, at most: minutes, for a machine many times slower
    than a developer's; the wait ends as soon as it has. */
inline constexpr std::chrono::milliseconds processorWait { 120000 };

/** A processor on the stand-in hardware's default instrument source, with a scanner that has
    published nothing and its presets under a temporary HOME. */
struct ProcessorRig
{
    /** An empty `midiBackend` is JUCE's, as in production. */
    explicit ProcessorRig (std::unique_ptr<MidiOutputBackend> midiBackend = {});
    ~ProcessorRig();

    /** Restores a routed project state for the default device (into the gain fixture when
        `withGainFixture`) and, with the fixture, loads it through the pipeline; a given
        `fixtureState` is the fixture's saved state, restored into it. */
    void restoreRoutedProject (
        bool withGainFixture, FixtureFormat format = FixtureFormat::vst3, const juce::MemoryBlock& fixtureState = {});
    /** Restores the project state `bytes` and loads `hosted` into it through the pipeline, as
        a scan that publishes it would, unless the restore opened it by itself. */
    void restoreProject (const juce::MemoryBlock& bytes, const std::optional<juce::PluginDescription>& hosted);
    juce::MemoryBlock encode (const PluginProjectState& state) const;
    /** Replaces the processor (and its controller) by one that finds plug-ins with `scanner`
        and creates them with `factory` (production's when empty). */
    void useScanner (std::shared_ptr<PluginScanner> scanner, std::shared_ptr<HostedPluginInstanceFactory> factory = {});
    /** Restores `state` and loads `description` into its processor slot through the pipeline;
        true once it is loaded. */
    bool restoreAndLoad (const PluginProjectState& state, const juce::PluginDescription& description);

    juce::TemporaryFile home { juce::String(), juce::File::tempDirectory };
    juce::String previousHome;
    std::shared_ptr<FeasibilityAcquisitionController> controller;
    std::unique_ptr<FeasibilityPluginProcessor> processor;
    coreaudio::ScriptedDevice device = coreaudio::defaultInstrumentSourceDevice();
    coreaudio::AudioObjectID deviceObject = 0; // the stand-in hardware's id of `device`
};

/** A scan driver that finds the gain fixture's VST3 bundle and nothing else, without a scan
    worker. The description is read on the message thread, as JUCE's VST3 format requires; the
    scanner's thread only hands it over. */
struct GainFixtureScanDriver : PluginScanDriver
{
    const juce::PluginDescription gain = gainFixtureDescription();

    Enumeration enumerateCandidates (PluginScanMode, const std::function<bool()>&) override;
    PluginScanDriverStatus scan (juce::KnownPluginList& list, const juce::File&,
        const std::vector<PluginScanCandidate>&, const Callbacks&) override;
    void cancel() override {}
    bool doesPluginStillExist (const juce::PluginDescription&) const override { return true; }
    bool requiresAsynchronousInstantiation (const juce::PluginDescription&) const override { return false; }
    const void* formatManagerIdentity() const override { return this; }
};

/** Creates plug-ins as production does, but hands each new instance over from a later
    message-loop turn, as a plug-in that must be instantiated asynchronously does. */
std::shared_ptr<HostedPluginInstanceFactory> makeDeferredInstanceFactory();

/** A processor whose scanner has published the gain fixture's VST3 bundle; with
    `loadGainFixture`, hosting it in a routed project (with `fixtureState` as its state when
    given), otherwise with a routed project that has no hosted plug-in. With
    `deferredCreation`, plug-ins are created as makeDeferredInstanceFactory does. */
struct PublishedGainFixtureRig : ProcessorRig
{
    explicit PublishedGainFixtureRig (
        bool loadGainFixture = true, const juce::MemoryBlock& fixtureState = {}, bool deferredCreation = false);

    SharedBytes loadedState() const;

    /** Pumps the timer until the preset open's outcome arrives. */
    std::optional<RoutingPresetOperationResult> awaitCompletion (int timeoutMs = 120000);

    std::shared_ptr<PluginScanner> scanner;
};

/** The gain fixture's VST3 state with every left-side gain (inputs 1, 3, 5, 7) at `left`
    and every right-side gain at `right`, as a host reads it from the loaded bundle. */
juce::MemoryBlock gainFixtureVst3State (float left, float right);

/** Root mean square of the host's two output channels over a run of blocks. */
struct StereoLevels
{
    float left = 0.0f;
    float right = 0.0f;
};

/** Calls processBlock on a thread of its own at the pace of real time, like a host's audio
    thread (at realtime priority where the system allows it), and keeps the last block's output
    peak. */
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
    /** The output levels of the next `blocks` blocks. */
    StereoLevels measureNextBlocks (int blocks);
    float lastPeak() const { return peak.load(); }
    /** The largest peak of any block since the thread started. */
    float loudestPeak() const { return loudest.load(); }
    /** Whether a block peaks above `level` within a processor wait. One block's peak says
        little on its own: a loaded machine can leave a single block short and silent. */
    bool soundsAbove (float level);
    std::int64_t blocksDone() const { return blocks.load(); }
    void stop();

private:
    void run();

    juce::AudioProcessor& processor;
    int blockSize;
    double sampleRate;
    std::atomic<bool> stopping { false };
    std::atomic<float> peak { 0.0f };
    std::atomic<float> loudest { 0.0f };
    std::atomic<std::int64_t> blocks { 0 };
    std::atomic<int> guardedBlocksWanted { 0 };
    std::atomic<bool> guardDone { false };
    std::atomic<int> openGuard { 0 }; // 1 wanted, 2 open, 3 closing, 4 closed
    RealtimeGuardCounts guardCounts;
    std::atomic<int> measuredBlocksWanted { 0 };
    std::atomic<bool> measureDone { false };
    StereoLevels measured;
    std::thread thread;
};

} // namespace audio_quorvelin::test
