#pragma once

// What the processor and editor benchmarks share: the processor on the stand-in hardware's
// default device, routed through eight Audio Links into the gain fixture, which runs in process
// through the Audio Unit stand-in. Not prepared and not playing yet.

#include "FixtureProcessors.h"
#include "audiocomponent/AudioComponentRegistry.h"
#include "audiocomponent/AudioUnitPluginFormat.h"
#include "core/FeasibilityPluginProcessor.h"
#include "coreaudio_hardware/DeviceScript.h"
#include "host/ProjectStateRecipes.h"
#include "hosting/ProductionPluginScanDriver.h"

namespace audio_quorvelin::bench
{

inline void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** The in-process gain fixture, registered with the Audio Unit stand-in. */
inline juce::PluginDescription inProcessGainFixture()
{
    using namespace audiocomponent;
    const AudioComponentDescription codes { kAudioUnitType_Effect, fourCharCode ("Zqga"), fourCharCode ("Zqfx") };
    AudioComponentRegistration registration;
    registration.description = codes;
    registration.name = "ZQ Fixtures: ZQ Gain Fixture";
    registration.makeProcessor = [] { return fixtures::makeGainFixture(); };
    registerAudioComponent (registration);
    AudioUnitPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, audioUnitIdentifier (codes));
    return *types[0];
}

/** Adds `device` to the stand-in hardware and returns a processor routed into the loaded fixture,
    whose saved state is `hostedState` when one is given, keeping its Zyk presets in
    `presetsFolder` (a scratch folder of the benchmarks' when none is given). */
inline std::unique_ptr<FeasibilityPluginProcessor> makeRoutedGainProcessor (
    std::shared_ptr<FeasibilityAcquisitionController> controller, const coreaudio::ScriptedDevice& device,
    const juce::MemoryBlock& hostedState = {}, juce::File presetsFolder = {})
{
    if (presetsFolder == juce::File())
        presetsFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zq-bench-presets");
    coreaudio::scripted::addDevice (device);
    PluginScanner::Settings settings;
    auto processor = std::make_unique<FeasibilityPluginProcessor> (std::move (controller), nullptr, nullptr, nullptr,
        std::make_shared<PluginScanner> (settings,
            makeProductionPluginScanDriver ({}, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, {})),
        presetsFolder);
    const auto description = inProcessGainFixture();
    auto state = host::makeRoutedProjectState (device.uid, device.name, 8, makeHostedPluginIdentity (description));
    if (hostedState.getSize() > 0)
        state.hosted.processorState = hostedState;
    juce::MemoryBlock bytes;
    juce::String error;
    encodePluginProjectState (state, bytes, error);
    processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    processor->getHostedPipeline()->loadProcessor (description, state.hosted, false, 8,
        state.routing.processorSlots.front(), false, HostedProcessorReplacementStatePolicy::captureOutgoingState);
    for (int i = 0; i < 200 && processor->getHostedPipeline()->hasPendingProcessorLoad(); ++i)
        pump (5);
    return processor;
}

/** The default device, its acquisition controller and a processor routed into the loaded
    fixture, prepared at `rate` for blocks of up to `maximumBlock` frames. */
struct RoutedGainRig
{
    RoutedGainRig (double rate, int maximumBlock, const juce::MemoryBlock& hostedState = {})
        : processor (makeRoutedGainProcessor (controller, device, hostedState))
    {
        processor->prepareToPlay (rate, maximumBlock);
    }

    coreaudio::ScriptedDevice device = coreaudio::defaultInstrumentSourceDevice();
    std::shared_ptr<FeasibilityAcquisitionController> controller = FeasibilityAcquisitionController::createProduction();
    std::unique_ptr<FeasibilityPluginProcessor> processor;
};

} // namespace audio_quorvelin::bench
