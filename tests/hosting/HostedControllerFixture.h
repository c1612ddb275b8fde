#pragma once

#include "HostedControllerTestDoubles.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{

/** A configuration of the TestPlugin whose saved state has gain 1 on every channel but the
    first, which has `firstGain`. */
inline HostedPluginConfiguration configurationWithGain (const HostedPluginIdentity& identity, float firstGain)
{
    HostedPluginConfiguration configuration;
    configuration.identity = identity;
    std::array<float, 8> gains {};
    gains.fill (1.0f);
    gains[0] = firstGain;
    configuration.processorState = TestPlugin::stateOf (gains, identity.formatName);
    return configuration;
}

/** A controller over the test factories, with helpers that load and prepare the TestPlugin. */
struct HostedControllerHarness
{
    HostedControllerHarness() { controller->setMidiOutputSink (&sink); }

    ~HostedControllerHarness()
    {
        controller.reset();
        factory->pending.clear(); // held completions keep the factory alive
    }

    HostedPluginStatus status() const { return controller->getStatus(); }

    /** Loads and pumps the message loop until the creation completed. */
    void load (std::optional<HostedPluginConfiguration> configuration = std::nullopt,
        HostedProcessorReplacementStatePolicy policy = HostedProcessorReplacementStatePolicy::discardOutgoingState,
        const juce::PluginDescription* other = nullptr)
    {
        controller->loadPlugin (
            other != nullptr ? *other : description, 48000.0, 128, std::move (configuration), policy);
        ASSERT_TRUE (pumpMessagesUntil (
            [this] { return status().instanceStatus != HostedPluginInstanceStatus::instantiating; }));
    }

    /** Prepares the loaded plug-in for a 128-frame stereo stream; 1 when published. */
    HostedStreamPreparation prepare (std::uint64_t token = 7, std::vector<int> busChannels = { 2 })
    {
        return controller->prepareForRoutedStream (runningStream (token), busChannels);
    }

    TestPlugin& plugin() const { return *factory->lastCreated; }

    std::shared_ptr<TestInstanceFactory> factory = std::make_shared<TestInstanceFactory>();
    std::shared_ptr<RecordingEditorFactory> editors = std::make_shared<RecordingEditorFactory>();
    RecordingMidiSink sink;
    std::unique_ptr<HostedPluginController> controller = std::make_unique<HostedPluginController> (factory, editors);
    juce::PluginDescription description = testDescription();
    HostedPluginIdentity identity = makeHostedPluginIdentity (description);
};

struct HostedControllerFixture : ::testing::Test, HostedControllerHarness
{};

} // namespace audio_quorvelin::test
