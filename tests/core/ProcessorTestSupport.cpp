#include "core/ProcessorTestSupport.h"

#include "FixtureProcessors.h"
#include "audiocomponent/AudioComponentRegistry.h"
#include "audiocomponent/AudioUnitPluginFormat.h"
#include "hosting/ProductionPluginScanDriver.h"

#include <chrono>
#include <cstdlib>
#include <optional>

namespace audio_quorvelin::test
{

juce::PluginDescription gainFixtureDescription (FixtureFormat kind)
{
    juce::OwnedArray<juce::PluginDescription> types;
    if (kind == FixtureFormat::vst3)
    {
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (
            types, juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile ("ZQ Gain Fixture.vst3").getFullPathName());
    }
    else
    {
        using namespace audiocomponent;
        const AudioComponentDescription codes { kAudioUnitType_Effect, fourCharCode ("Zqga"), fourCharCode ("Zqfx") };
        static const auto registered = [codes] {
            AudioComponentRegistration registration;
            registration.description = codes;
            registration.name = "ZQ Fixtures: ZQ Gain Fixture";
            registration.makeProcessor = [] { return fixtures::makeGainFixture(); };
            return registerAudioComponent (registration);
        }();
        juce::ignoreUnused (registered);
        AudioUnitPluginFormat format;
        format.findAllTypesForFile (types, audioUnitIdentifier (codes));
    }
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

ProcessorRig::ProcessorRig()
{
    previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    home.getFile().createDirectory();
    ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    coreaudio::scripted::reset();
    coreaudio::scripted::addDevice (device);
    controller = FeasibilityAcquisitionController::createProduction();
    PluginScanner::Settings settings;
    auto scanner = std::make_shared<PluginScanner> (
        settings, makeProductionPluginScanDriver (juce::File(), settings.candidateTimeout, {}));
    processor = std::make_unique<FeasibilityPluginProcessor> (
        controller, nullptr, nullptr, nullptr, scanner, home.getFile().getChildFile ("Profiles"));
}

ProcessorRig::~ProcessorRig()
{
    processor.reset();
    controller.reset();
    coreaudio::scripted::reset();
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    home.getFile().deleteRecursively();
}

juce::MemoryBlock ProcessorRig::encode (const PluginProjectState& state) const
{
    juce::MemoryBlock block;
    juce::String error;
    encodePluginProjectState (state, block, error);
    return block;
}

void ProcessorRig::restoreRoutedProject (bool withGainFixture, FixtureFormat format)
{
    const auto description = gainFixtureDescription (format);
    std::optional<HostedPluginIdentity> identity;
    if (withGainFixture)
        identity = makeHostedPluginIdentity (description);
    const auto state = host::makeRoutedProjectState (device.uid, device.name, 8, identity);
    const auto bytes = encode (state);
    processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    if (withGainFixture)
    {
        auto& pipeline = *processor->getHostedPipeline();
        pipeline.loadProcessor (description, state.hosted, false, 8, state.routing.processorSlots.front(), false,
            HostedProcessorReplacementStatePolicy (0));
        pumpUntil ([&] { return ! pipeline.hasPendingProcessorLoad(); });
    }
}

HostAudioThread::HostAudioThread (juce::AudioProcessor& processorIn, int blockSizeIn, double sampleRateIn)
    : processor (processorIn)
    , blockSize (blockSizeIn)
    , sampleRate (sampleRateIn)
{
    thread = std::thread ([this] { run(); });
}

HostAudioThread::~HostAudioThread() { stop(); }

void HostAudioThread::stop()
{
    stopping.store (true);
    if (thread.joinable())
        thread.join();
}

RealtimeGuardCounts HostAudioThread::guardNextBlocks (int count)
{
    guardDone.store (false);
    guardedBlocksWanted.store (count);
    while (! guardDone.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return guardCounts;
}

void HostAudioThread::beginGuard() { openGuard.store (1); }

RealtimeGuardCounts HostAudioThread::endGuard()
{
    openGuard.store (3);
    while (openGuard.load() != 4)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    openGuard.store (0);
    return guardCounts;
}

void HostAudioThread::run()
{
    std::optional<RealtimeGuard::Scope> open;
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    const auto period = std::chrono::duration<double> (blockSize / sampleRate);
    auto next = std::chrono::steady_clock::now();
    while (! stopping.load())
    {
        buffer.clear();
        if (const int wanted = guardedBlocksWanted.exchange (0); wanted > 0)
        {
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
        peak.store (buffer.getMagnitude (0, blockSize));
        blocks.fetch_add (1);
        std::this_thread::sleep_until (
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period));
    }
}

} // namespace audio_quorvelin::test
