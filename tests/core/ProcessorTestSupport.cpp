/*
 * Shared support for the processor tests. Fixture descriptions come either from the VST3 gain
 * fixture bundle or from in-process Audio Unit components registered once per subtype.
 * ProcessorRig points HOME at its own directory, resets the scripted system state, adds one device
 * and builds a processor that keeps its profiles under that directory. Its restore helpers encode
 * a state, hand it to the processor and pump messages until any hosted load settles.
 * HostAudioThread calls processBlock at a paced rate and answers the message thread's guard and
 * measurement requests through atomics.
 */
#include "core/ProcessorTestSupport.h"
#include "core/HostedInputChannelDemand.h"
#include "core/ValueCopy.h"

#include "FixtureProcessors.h"
#include "audiocomponent/AudioComponentRegistry.h"
#include "audiocomponent/AudioUnitPluginFormat.h"
#include "avfoundation/AudioCaptureAuthorization.h"
#include "hosting/ProductionPluginScanDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include <pthread.h>
#include <sched.h>

namespace audio_quorvelin::test
{

juce::PluginDescription gainFixtureDescription (FixtureFormat kind)
{
    if (kind == FixtureFormat::inProcessAudioUnit)
        return inProcessFixtureDescription ("Zqga", "ZQ Gain Fixture", [] { return fixtures::makeGainFixture(); });
    juce::OwnedArray<juce::PluginDescription> types;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (
        types, juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile ("ZQ Gain Fixture.vst3").getFullPathName());
    // An empty description is returned when the bundle yields no type, so callers see a default
    // description rather than an error.
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

juce::PluginDescription inProcessFixtureDescription (const char (&subtype)[5], const juce::String& name,
    std::function<std::unique_ptr<juce::AudioProcessor>()> makeProcessor)
{
    using namespace audiocomponent;
    const AudioComponentDescription codes { kAudioUnitType_Effect, fourCharCode (subtype), fourCharCode ("Zqfx") };
    static std::set<OSType> registered; // the message thread's; each subtype once per process
    // insert reports true only for a subtype not seen before, so a later call for the same subtype
    // keeps the first registration and its makeProcessor.
    if (registered.insert (codes.componentSubType).second)
    {
        AudioComponentRegistration registration;
        registration.description = codes;
        registration.name = ("ZQ Fixtures: " + name).toStdString();
        registration.makeProcessor = std::move (makeProcessor);
        registerAudioComponent (registration);
    }
    AudioUnitPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, audioUnitIdentifier (codes));
    // Returns the first type found for the registered component, or an empty description.
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

juce::PluginDescription refusingStateDescription()
{
    return inProcessFixtureDescription (
        "Zqrs", "ZQ Refusing State", [] { return std::make_unique<RefusingStateProcessor>(); });
}

ProcessorRig::ProcessorRig (std::unique_ptr<MidiOutputBackend> midiBackend)
{
    previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    // HOME then points into the rig's directory, so files the processor writes under the home
    // folder stay there and are deleted with the rig.
    home.getFile().createDirectory();
    ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    // The stand-in system's state is the process's: each rig starts from a fresh process's, so
    // that a test passes or fails alike whatever ran before it in the same process.
    coreaudio::scripted::reset();
    avfoundation::scripted::reset();
    deviceObject = coreaudio::scripted::addDevice (device);
    controller = FeasibilityAcquisitionController::createProduction();
    PluginScanner::Settings settings;
    // Uses the production driver with an empty file; nothing has been scanned yet, so the scanner
    // has published nothing.
    auto scanner = std::make_shared<PluginScanner> (settings,
        makeProductionPluginScanDriver (
            juce::File(), settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, {}));
    // The processor gets the Profiles folder under the rig's home, the same folder the tests write
    // presets into.
    processor = std::make_unique<FeasibilityPluginProcessor> (
        controller, nullptr, nullptr, std::move (midiBackend), scanner, home.getFile().getChildFile ("Profiles"));
}

ProcessorRig::~ProcessorRig()
{
    // The processor goes first so it can shut its controller down; only afterwards are the
    // scripted state reset, HOME restored and the directory deleted.
    processor.reset();
    controller.reset();
    coreaudio::scripted::reset();
    avfoundation::scripted::reset();
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    home.getFile().deleteRecursively();
}

juce::MemoryBlock ProcessorRig::encode (const PluginProjectState& state) const
{
    juce::MemoryBlock block;
    juce::String error;
    // The error text is dropped, so a caller can tell a failed encode only from the bytes it gets
    // back.
    encodePluginProjectState (state, block, error);
    return block;
}

// Replaces both the processor and the controller while keeping HOME, the device and the scripted
// state; the new processor has no MIDI backend.
void ProcessorRig::useScanner (
    std::shared_ptr<PluginScanner> scanner, std::shared_ptr<HostedPluginInstanceFactory> factory)
{
    processor.reset(); // the old processor shuts its controller down
    controller = FeasibilityAcquisitionController::createProduction();
    processor = std::make_unique<FeasibilityPluginProcessor> (controller, nullptr, std::move (factory), nullptr,
        std::move (scanner), home.getFile().getChildFile ("Profiles"));
}

bool ProcessorRig::restoreAndLoad (const PluginProjectState& state, const juce::PluginDescription& description)
{
    const auto bytes = encode (state);
    processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    auto& pipeline = *processor->getHostedPipeline();
    // When loadProcessor refuses at once, the && short-circuits and false is returned without
    // waiting; otherwise true needs the load to finish with a loaded processor within
    // processorWait.
    return pipeline.loadProcessor (description, state.hosted, false, hostedInputChannelDemandFor (state),
               state.routing.processorSlots.front(), false,
               HostedProcessorReplacementStatePolicy::captureOutgoingState) &&
        pumpMessagesUntil (
            [&] { return ! pipeline.hasPendingProcessorLoad() && pipeline.hasLoadedProcessor(); }, processorWait);
}

void ProcessorRig::restoreRoutedProject (
    bool withGainFixture, FixtureFormat format, const juce::MemoryBlock& fixtureState)
{
    const auto description = gainFixtureDescription (format);
    std::optional<HostedPluginIdentity> identity;
    if (withGainFixture)
        identity = makeHostedPluginIdentity (description);
    // Eight channels on the rig's device, with a hosted identity only when the gain fixture is
    // wanted.
    auto state = host::makeRoutedProjectState (device.uid, device.name, 8, identity);
    // The given fixture bytes become the hosted plug-in's saved state.
    state.hosted.processorState = copyOf (fixtureState);
    restoreProject (encode (state), withGainFixture ? std::optional (description) : std::nullopt);
}

void ProcessorRig::restoreProject (const juce::MemoryBlock& bytes, const std::optional<juce::PluginDescription>& hosted)
{
    processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    // Without a hosted plug-in, the restore is complete once the state is set.
    if (! hosted.has_value())
        return;
    const auto state = processor->getProjectState();
    auto& pipeline = *processor->getHostedPipeline();
    // A restore whose plug-in is published reopens it by itself.
    pumpMessagesUntil ([&] { return ! pipeline.hasPendingProcessorLoad(); }, processorWait);
    // The plug-in is loaded here only when the restore did not reopen it, as happens when the
    // scanner has not published it.
    if (! pipeline.hasLoadedProcessor())
        pipeline.loadProcessor (*hosted, state.hosted, false, hostedInputChannelDemandFor (state),
            state.routing.processorSlots.front(), ! state.hosted.processorState.isEmpty(),
            HostedProcessorReplacementStatePolicy::captureOutgoingState);
    // Also waits for the explicit load, but does not check its outcome, so callers inspect the
    // pipeline themselves.
    pumpMessagesUntil ([&] { return ! pipeline.hasPendingProcessorLoad(); }, processorWait);
}

// Always reports a single VST3 candidate for the gain fixture and completes, whatever the mode or
// cancellation check.
GainFixtureScanDriver::Enumeration GainFixtureScanDriver::enumerateCandidates (
    PluginScanMode, const std::function<bool()>&)
{
    PluginScanCandidate candidate;
    candidate.formatName = "VST3";
    candidate.fileOrIdentifier = gain.fileOrIdentifier;
    return { PluginScanDriverStatus::completed, { candidate } };
}

PluginScanDriverStatus GainFixtureScanDriver::scan (
    juce::KnownPluginList& list, const juce::File&, const std::vector<PluginScanCandidate>&, const Callbacks&)
{
    list.addType (gain);
    return PluginScanDriverStatus::completed;
}

std::shared_ptr<HostedPluginInstanceFactory> makeDeferredInstanceFactory()
{
    // Wraps the production factory but hands each result back through callAsync, so the creation
    // callback runs on a later turn of the message loop, not inside the production factory's own
    // callback.
    struct Deferred : HostedPluginInstanceFactory
    {
        std::shared_ptr<HostedPluginInstanceFactory> production = makeProductionHostedPluginInstanceFactory();

        void createPluginInstanceAsync (const juce::PluginDescription& description, double sampleRate, int blockSize,
            CreationCallback callback) override
        {
            production->createPluginInstanceAsync (description, sampleRate, blockSize,
                [callback] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error) {
                    // The instance is moved into a shared_ptr because callAsync takes a
                    // std::function, which needs a copyable callable, and a unique_ptr cannot be
                    // copied.
                    auto created = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (instance));
                    juce::MessageManager::callAsync (
                        [callback, created, error] { callback (std::move (*created), error); });
                });
        }
        const void* formatManagerIdentity() const override { return production->formatManagerIdentity(); }
    };
    return std::make_shared<Deferred>();
}

PublishedGainFixtureRig::PublishedGainFixtureRig (
    bool loadGainFixture, const juce::MemoryBlock& fixtureState, bool deferredCreation)
{
    PluginScanner::Settings settings;
    settings.cacheFile = home.getFile().getChildFile ("inventory.xml");
    scanner = std::make_shared<PluginScanner> (settings, std::make_unique<GainFixtureScanDriver>());
    useScanner (scanner, deferredCreation ? makeDeferredInstanceFactory() : nullptr);
    // The scan must finish with a non-empty inventory before the restore, so the restore finds the
    // gain fixture published and can reopen it by itself.
    EXPECT_TRUE (processor->refreshHostedProcessorsFromUser());
    EXPECT_TRUE (pumpMessagesUntil (
        [&] { return ! scanner->isScanRunning() && ! scanner->getInventory().empty(); }, processorWait));
    restoreRoutedProject (loadGainFixture, FixtureFormat::vst3, fixtureState);
    processor->refreshAcquisitionDevices();
    EXPECT_EQ (processor->getHostedPipeline()->hasLoadedProcessor(), loadGainFixture);
}

SharedBytes PublishedGainFixtureRig::loadedState() const
{
    return processor->getHostedPipeline()->getHostedConfiguration().processorState;
}

std::optional<RoutingPresetOperationResult> PublishedGainFixtureRig::awaitCompletion (int timeoutMs)
{
    std::optional<RoutingPresetOperationResult> completion;
    // The assignment inside the predicate keeps the completion it took; on timeout the result
    // stays empty.
    pumpMessagesUntil ([&] { return (completion = processor->takeRoutingPresetCompletion()).has_value(); },
        std::chrono::milliseconds (timeoutMs));
    return completion;
}

juce::MemoryBlock gainFixtureVst3State (float left, float right)
{
    juce::VST3PluginFormat format;
    juce::String error;
    const auto instance = format.createInstanceFromDescription (gainFixtureDescription(), 48000.0, 256, error);
    // Without an instance no state can be produced, so an empty block is returned.
    if (instance == nullptr)
        return {};
    const auto& parameters = instance->getParameters();
    // Even parameter indices get the left gain and odd ones the right.
    for (int channel = 0; channel < parameters.size(); ++channel)
    {
        // The fixture's gains run from 0 to 4.
        const float gain = channel % 2 == 0 ? left : right;
        // Normalised to the 0 to 1 range: a left gain of 2.0 is set as 0.5.
        parameters[channel]->setValueNotifyingHost (gain / 4.0f);
    }
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

namespace
{
/** Runs the message loop until the audio thread has answered. No timeout: an audio thread
    that never answers is a fault that the test run's own timeout reports. */
void pumpUntilAnswered (const std::function<bool()>& answered)
{
    while (! answered())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
} // namespace

HostAudioThread::HostAudioThread (juce::AudioProcessor& processorIn, int blockSizeIn, double sampleRateIn)
    : processor (processorIn)
    , blockSize (blockSizeIn)
    , sampleRate (sampleRateIn)
{
    // The thread starts at once, so processBlock begins running as soon as the object exists.
    thread = std::thread ([this] { run(); });
}

HostAudioThread::~HostAudioThread() { stop(); }

// The joinable check makes a second call, such as the destructor's after an explicit stop, do
// nothing.
void HostAudioThread::stop()
{
    stopping.store (true);
    if (thread.joinable())
        thread.join();
}

RealtimeGuardCounts HostAudioThread::guardNextBlocks (int count)
{
    // The done flag is cleared before the count is published; in the other order the audio thread
    // could finish and set the flag before it was cleared, and the wait would never end.
    guardDone.store (false);
    guardedBlocksWanted.store (count);
    pumpUntilAnswered ([this] { return guardDone.load(); });
    return guardCounts;
}

// openGuard steps through 1 (asked to open), 2 (open on the audio thread), 3 (asked to close) and
// 4 (closed), then returns to 0 once endGuard has read the counts.
void HostAudioThread::beginGuard() { openGuard.store (1); }

RealtimeGuardCounts HostAudioThread::endGuard()
{
    // Without a prior beginGuard no scope is open, and the counts come back empty.
    openGuard.store (3);
    pumpUntilAnswered ([this] { return openGuard.load() == 4; });
    openGuard.store (0);
    return guardCounts;
}

bool HostAudioThread::soundsAbove (float level)
{
    return pumpMessagesUntil ([this, level] { return lastPeak() > level; }, processorWait);
}

StereoLevels HostAudioThread::measureNextBlocks (int count)
{
    measureDone.store (false);
    measuredBlocksWanted.store (count);
    pumpUntilAnswered ([this] { return measureDone.load(); });
    return measured;
}

void HostAudioThread::run()
{
    // A host's audio thread runs at realtime priority (best effort: without the privilege it
    // stays a normal thread). A normal one, starved by a loaded machine for a quarter of a
    // second, would look to the processor like a host that stopped calling.
    sched_param priority {};
    priority.sched_priority = 40;
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);

    std::optional<RealtimeGuard::Scope> open;
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    // One block's duration: 256 samples at 48000 Hz is about 5.33 ms.
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);
    // Deadlines advance by whole periods from this start, so time spent processing adds no drift;
    // after an overrun, sleep_until returns at once until the schedule catches up.
    auto next = std::chrono::steady_clock::now();
    int measuring = 0;
    int measuredBlocks = 0;
    double sums[2] = { 0.0, 0.0 };
    while (! stopping.load())
    {
        // A new measurement request is taken only when none is running; exchange(0) consumes it so
        // it starts only once.
        if (measuring == 0 && (measuring = measuredBlocksWanted.exchange (0)) > 0)
        {
            measuredBlocks = 0;
            sums[0] = sums[1] = 0.0;
        }
        // Cleared before each block, so the peak reflects only what processBlock wrote.
        buffer.clear();
        if (const int wanted = guardedBlocksWanted.exchange (0); wanted > 0)
        {
            // All requested blocks run inside one scope, each paced by the same deadline; the peak
            // and measurement code below then sees only the last of them.
            RealtimeGuard::Scope scope ("the processor's whole processBlock");
            for (int i = 0; i < wanted; ++i)
            {
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_until (
                    next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period));
            }
            guardCounts = scope.finish();
            guardDone.store (true);
        }
        else
        {
            if (openGuard.load() == 1)
            {
                open.emplace ("the processor's whole processBlock");
                openGuard.store (2);
            }
            processor.processBlock (buffer, midi);
            if (openGuard.load() == 3)
            {
                guardCounts = open.has_value() ? open->finish() : RealtimeGuardCounts {};
                open.reset();
                openGuard.store (4);
            }
        }
        // Takes the peak of channel 0 only; loudest keeps the highest peak seen so far.
        const auto blockPeak = buffer.getMagnitude (0, blockSize);
        peak.store (blockPeak);
        if (blockPeak > loudest.load())
            loudest.store (blockPeak);
        if (measuring > 0)
        {
            for (int channel = 0; channel < std::min (2, buffer.getNumChannels()); ++channel)
            {
                const auto rms = buffer.getRMSLevel (channel, 0, blockSize);
                // Sums per-block mean squares, so the result is the RMS over all measured blocks:
                // blocks at 0.3 and 0.4 give sqrt((0.09 + 0.16) / 2), about 0.354. With one output
                // channel, the right level stays 0.
                sums[channel] += double (rms) * rms;
            }
            if (++measuredBlocks == measuring)
            {
                measured = { float (std::sqrt (sums[0] / measuring)), float (std::sqrt (sums[1] / measuring)) };
                measuring = 0;
                measureDone.store (true);
            }
        }
        blocks.fetch_add (1);
        std::this_thread::sleep_until (
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period));
    }
}

} // namespace audio_quorvelin::test
