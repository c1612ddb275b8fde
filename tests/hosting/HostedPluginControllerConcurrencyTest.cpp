#include "HostedControllerFixture.h"

#include <thread>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Policy = HostedProcessorReplacementStatePolicy;

/** The message thread loads, replaces, unloads, restores and captures as fast as it can while
    an audio thread runs blocks through the controller. Every processor the message thread
    destroys must be one that no block is inside: ThreadSanitizer and AddressSanitizer see any
    block that touches a released or deleted instance. */
TEST (HostedPluginControllerConcurrency, LifecycleOperationsNeverPullAnInstanceFromUnderARunningBlock)
{
    HostedControllerHarness t;
    t.factory->makeFor = [] (const juce::PluginDescription& description) {
        TestPlugin::Setup setup;
        setup.fileOrIdentifier = description.fileOrIdentifier;
        setup.latency = 64;
        auto plugin = std::make_unique<TestPlugin> (setup);
        plugin->emitPerBlock = { juce::MidiMessage::noteOn (1, 64, 0.5f).withTimeStamp (1) };
        return plugin;
    };
    TestPlugin::Setup otherSetup;
    otherSetup.fileOrIdentifier = "/fixtures/Other.vst3";
    const auto other = testDescription (otherSetup);
    ASSERT_EQ (
        t.controller->prepareForRoutedStream (runningStream (3, 64), { 2 }), HostedStreamPreparation::nothingToPrepare);

    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> processed { 0 };
    std::thread audio ([&] {
        juce::MidiBuffer hostMidi;
        hostMidi.ensureSize (256);
        hostMidi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        AudioInputBlockContext context;
        context.collectedMidi = &hostMidi;
        while (! stop.load())
        {
            HostedAudioEndpointBlock block;
            if (! t.controller->beginBlock (generation.load(), 64, block))
            {
                std::this_thread::yield();
                continue;
            }
            for (int c = 0; c < block.inputChannelCount; ++c)
                std::fill (block.inputChannels[c], block.inputChannels[c] + 64, 0.25f);
            t.controller->processBlock (block, 64, context);
            if (block.outputsReady)
                processed.fetch_add (1);
            t.controller->endBlock (block);
        }
    });

    const auto publishGeneration = [&] {
        const auto description = t.controller->getRuntimeDescription();
        generation.store (description != nullptr ? description->generation : 0);
    };
    const auto waitForCreation = [&] {
        pumpMessagesUntil ([&] { return t.status().instanceStatus != HostedPluginInstanceStatus::instantiating; });
        publishGeneration();
    };

    for (int cycle = 0; cycle < 60; ++cycle)
    {
        // Load; then replace while the load is pending, so its completion is stale.
        t.controller->loadPlugin (t.description, 48000.0, 64, std::nullopt, Policy::captureOutgoingState);
        t.controller->loadPlugin (other, 48000.0, 64, std::nullopt, Policy::captureOutgoingState);
        waitForCreation();
        std::this_thread::yield();

        // Replace a running processor, capturing its state while blocks run.
        EXPECT_TRUE (t.controller->captureProcessorStateForProjectSave());
        t.controller->loadPlugin (t.description, 48000.0, 64, std::nullopt, Policy::captureOutgoingState);
        waitForCreation();

        // Re-prepare, as a stream change does, then unload.
        t.controller->prepareForRoutedStream (runningStream (3, 64), { 2 });
        publishGeneration();
        t.controller->serviceMidiObservations();
        t.controller->unloadPlugin();

        // Restore a saved configuration and load under it.
        auto configuration = t.controller->getConfiguration();
        t.controller->restoreConfiguration (configuration, false, {});
        t.controller->loadPlugin (t.description, 48000.0, 64, configuration, Policy::discardOutgoingState);
        waitForCreation();
        t.controller->markSavedPluginUnavailable (t.identity);
    }

    // And a failure flagged on the audio thread, serviced here while blocks keep coming.
    t.controller->loadPlugin (t.description, 48000.0, 64, std::nullopt, Policy::discardOutgoingState);
    waitForCreation();
    t.plugin().throwOnProcess = true;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return t.controller->serviceRealtimeFailure(); }));

    stop = true;
    audio.join();
    EXPECT_GT (processed.load(), 0u);
    EXPECT_EQ (t.status().errorCode, HostedPluginErrorCode::hostedProcessingException);
    t.controller.reset();
    EXPECT_EQ (TestPlugin::liveCount.load(), 0);
    EXPECT_EQ (TestPlugin::destroyedOffTheMessageThread.load(), 0) << "instances go on the message thread only";
}

} // namespace
} // namespace audio_quorvelin
