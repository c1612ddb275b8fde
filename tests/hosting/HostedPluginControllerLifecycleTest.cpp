/*
 * Tests the message-thread lifecycle of the hosted plug-in controller. Creation is asynchronous
 * through a test factory. Tests call loadPlugin, pump messages until the instance status leaves
 * instantiating, then read status(), getConfiguration() and the live TestPlugin count. A deferred
 * factory holds requests in factory->pending until complete() is called, so a test can put a later
 * load, unload, unavailability mark or shutdown between a request and its completion. Other tests
 * cover same-plugin reuse, state capture on unload and replacement, configuration restore, the
 * finality of shutdown, and locking when a call comes from another thread.
 */
#include "HostedControllerFixture.h"
#include "HostedPluginTestValues.h"

#include <cmath>
#include <limits>
#include <thread>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Instance = HostedPluginInstanceStatus;
using Processing = HostedPluginProcessingStatus;
using State = HostedPluginStateStatus;
using Code = HostedPluginErrorCode;
using Policy = HostedProcessorReplacementStatePolicy;

using LifecycleTest = HostedControllerFixture;
using H = HostedControllerHarness;
using D = juce::PluginDescription;
using C = std::optional<HostedPluginConfiguration>;

TEST_F (LifecycleTest, CreationIsAsynchronousAndEndsLoaded)
{
    controller->loadPlugin (description, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);

    // Right after loadPlugin the status already names the requested identity, but the instance is
    // still instantiating, so hasLoadedProcessor stays false until pumped messages deliver the
    // completion.
    auto s = status();
    EXPECT_EQ (s.instanceStatus, Instance::instantiating);
    ASSERT_TRUE (s.identity.has_value());
    EXPECT_EQ (*s.identity, identity);
    EXPECT_FALSE (controller->hasLoadedProcessor());

    ASSERT_TRUE (pumpMessagesUntil ([this] { return controller->hasLoadedProcessor(); }));
    s = status();
    EXPECT_EQ (s.instanceStatus, Instance::loaded);
    EXPECT_EQ (s.processingStatus, Processing::inactive);
    EXPECT_EQ (s.stateStatus, State::clean);
    EXPECT_EQ (s.editorStatus, HostedPluginEditorStatus::closed);
    EXPECT_EQ (s.errorCode, Code::none);
    // The first successful creation publishes generation 1; later tests compare generations to
    // tell whether a new instance was published.
    EXPECT_EQ (s.generation, 1u);
    ASSERT_NE (controller->getBusModel(), nullptr);
    EXPECT_EQ (controller->getBusModel()->inputBuses.size(), 1u);
    EXPECT_EQ (controller->getConfiguration().identity, identity);
}

TEST_F (LifecycleTest, ImpossibleRatesAndBlockSizesCreateAtTheDefaults)
{
    struct Case
    {
        double rate;
        int block;
        double expectedRate;
        int expectedBlock;
    };
    // Each row maps a requested rate and block size to what the factory must receive. A zero,
    // negative or non-finite rate becomes 48000, and a non-positive block becomes 512. Valid
    // values pass through unchanged: infinity with block 1 gives 48000 and 1, and 44100 with 256
    // is kept as is.
    const Case cases[] = {
        { 0.0, 0, 48000.0, 512 },
        { -44100.0, -1, 48000.0, 512 },
        { std::numeric_limits<double>::infinity(), 1, 48000.0, 1 },
        { std::nan (""), 64, 48000.0, 64 },
        { 44100.0, 256, 44100.0, 256 },
    };
    // With deferred creation every request stays in factory->pending, so each pass reads the
    // values handed over from the newest entry.
    factory->deferred = true;
    for (const auto& c : cases)
    {
        controller->loadPlugin (description, c.rate, c.block, std::nullopt, Policy::discardOutgoingState);
        EXPECT_EQ (factory->pending.back().sampleRate, c.expectedRate) << c.rate;
        EXPECT_EQ (factory->pending.back().blockSize, c.expectedBlock) << c.block;
    }
}

TEST_F (LifecycleTest, EveryFailedLoadLeavesItsStatusAndCode)
{
    struct Case
    {
        const char* name;
        std::function<void (
            HostedControllerHarness&, juce::PluginDescription&, std::optional<HostedPluginConfiguration>&)>
            arrange;
        Instance instance;
        Processing processing;
        Code code;
        juce::String message;
    };
    // Each case bends one input and names the status, code and exact message it must leave. Only
    // the missing input bus case ends loaded, and it marks processing layoutUnsupported rather
    // than failing the instance.
    const Case cases[] = {
        { "identity of another format", [] (H&, D& d, C&) { d.pluginFormatName = "LV2"; }, Instance::failed,
            Processing::inactive, Code::asynchronousCreationFailed,
            "The requested hosted plug-in identity is incomplete or unsupported." },
        { "configuration of another plug-in", [] (H&, D&, C& c) { c = configurationWithGain (echoIdentity(), 0.5f); },
            Instance::failed, Processing::inactive, Code::processorStateDecodeFailed,
            "The complete hosted configuration did not match the exact requested plug-in identity." },
        { "factory throws", [] (H& t, D&, C&) { t.factory->throwOnCreate = true; }, Instance::failed,
            Processing::inactive, Code::asynchronousCreationFailed,
            "The runtime plug-in factory threw while starting asynchronous creation." },
        { "creation fails with a text", [] (H& t, D&, C&) { t.factory->failure = "No such bundle."; }, Instance::failed,
            Processing::inactive, Code::asynchronousCreationFailed, "No such bundle." },
        { "creation yields another plug-in",
            [] (H& t, D&, C&) {
                t.factory->make = [] {
                    TestPlugin::Setup other;
                    other.fileOrIdentifier = "/fixtures/Other.vst3";
                    return std::make_unique<TestPlugin> (other);
                };
            },
            Instance::failed, Processing::inactive, Code::asynchronousCreationFailed,
            "The created processor did not match the exact requested plug-in identity." },
        { "inspection throws",
            [] (H& t, D&, C&) {
                t.factory->make = [] {
                    auto plugin = std::make_unique<TestPlugin> (TestPlugin::Setup {});
                    plugin->throwOnDescription = true;
                    return plugin;
                };
            },
            Instance::failed, Processing::inactive, Code::inProcessRuntimeFailureNotIsolatable,
            "The created processor threw while its identity or bus model was being inspected." },
        { "no input bus",
            [] (H& t, D& d, C&) {
                TestPlugin::Setup setup;
                setup.inputs.clear();
                t.factory->make = [setup] { return std::make_unique<TestPlugin> (setup); };
                // The description is rebuilt from the same setup so the created processor matches
                // the requested identity and the load gets as far as the bus check.
                d = testDescription (setup);
            },
            Instance::loaded, Processing::layoutUnsupported, Code::unsupportedInputBusCount,
            "The hosted processor exposes no routed audio input bus." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh harness per case keeps one case's factory settings and status out of the next.
        HostedControllerHarness t;
        auto d = t.description;
        std::optional<HostedPluginConfiguration> configuration;
        c.arrange (t, d, configuration);
        t.controller->loadPlugin (d, 48000.0, 128, configuration, Policy::discardOutgoingState);
        // The wait ends on any status but instantiating, because most cases end failed and one
        // ends loaded.
        pumpMessagesUntil ([&t] { return t.status().instanceStatus != Instance::instantiating; });
        const auto s = t.status();
        EXPECT_EQ (s.instanceStatus, c.instance);
        EXPECT_EQ (s.processingStatus, c.processing);
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        EXPECT_EQ (t.controller->hasLoadedProcessor(), c.instance == Instance::loaded);
    }
    // After every harness is gone no TestPlugin may remain, so a failed load must not leak the
    // instance it created.
    EXPECT_EQ (TestPlugin::liveCount.load(), 0);
}

TEST_F (LifecycleTest, ACompletionOvertakenByALaterOperationChangesNothingAndItsInstanceGoes)
{
    struct Case
    {
        const char* name;
        std::function<void (HostedControllerHarness&)> overtake;
        Instance expected;
    };
    // Each operation overtakes a creation that is still pending. The expected status is the one
    // that operation leaves on its own, and the late completion must not change it.
    const Case cases[] = {
        { "another load",
            [] (HostedControllerHarness& t) {
                t.controller->loadPlugin (t.description, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
            },
            Instance::instantiating },
        { "unload", [] (HostedControllerHarness& t) { t.controller->unloadPlugin(); }, Instance::none },
        { "saved plug-in missing",
            [] (HostedControllerHarness& t) { t.controller->markSavedPluginUnavailable (t.identity); },
            Instance::savedPluginUnavailable },
        { "shutdown", [] (HostedControllerHarness& t) { t.controller->shutdown(); }, Instance::none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedControllerHarness t;
        t.factory->deferred = true;
        t.controller->loadPlugin (t.description, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
        c.overtake (t);
        const auto before = t.status();

        // Completing the pending creation only now makes it stale. It must not publish the
        // instance or bump the generation, and the created plug-in is destroyed, so liveCount
        // returns to zero.
        t.factory->complete (0);

        EXPECT_EQ (t.status().instanceStatus, c.expected);
        EXPECT_EQ (t.status().generation, before.generation);
        EXPECT_FALSE (t.controller->hasLoadedProcessor());
        EXPECT_EQ (TestPlugin::liveCount.load(), 0);
    }
}

TEST_F (LifecycleTest, ACompletionAfterTheControllerIsGoneDeletesItsInstance)
{
    factory->deferred = true;
    controller->loadPlugin (description, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
    // The controller is destroyed while creation is pending; the completion that arrives
    // afterwards must still delete the instance it produced.
    controller.reset();
    factory->complete (0);
    EXPECT_EQ (TestPlugin::liveCount.load(), 0);
}

TEST_F (LifecycleTest, TheSamePlugInWithAMatchingConfigurationKeepsAnIdleProcessor)
{
    load();
    auto* first = &plugin();
    const auto generation = status().generation;

    // The same identity with a matching configuration on an idle processor (created, never
    // prepared) keeps the same instance and generation. It only marks the state saved.
    controller->loadPlugin (
        description, 48000.0, 128, configurationWithGain (identity, 0.25f), Policy::captureOutgoingState);
    EXPECT_EQ (&plugin(), first);
    EXPECT_TRUE (controller->hasLoadedProcessor());
    EXPECT_EQ (status().instanceStatus, Instance::loaded);
    EXPECT_EQ (status().stateStatus, State::saved);
    EXPECT_EQ (status().generation, generation);

    // Prepared, the same call makes a new instance, which receives the saved state.
    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    EXPECT_FLOAT_EQ (plugin().gain (0), 0.25f);
    // After a prepare, loading with a new configuration publishes a new generation, and the 0.75
    // gain reaches the instance at the next prepare.
    load (configurationWithGain (identity, 0.75f));
    EXPECT_NE (status().generation, generation);
    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    EXPECT_FLOAT_EQ (plugin().gain (0), 0.75f);
}

TEST_F (LifecycleTest, UnloadKeepsTheConfigurationWithTheStateCapturedOnRelease)
{
    load();
    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    plugin().setGain (0, 1.5f);

    controller->unloadPlugin();

    auto s = status();
    EXPECT_EQ (s.instanceStatus, Instance::none);
    EXPECT_FALSE (s.identity.has_value());
    EXPECT_EQ (s.errorCode, Code::none);
    EXPECT_FALSE (controller->hasLoadedProcessor());
    EXPECT_FALSE (s.realtimeStatePublished);
    EXPECT_EQ (controller->getConfiguration().identity, identity);
    // Only the size of the captured state is compared here; the gain it holds, 1.5, is checked
    // after the reload below.
    EXPECT_EQ (controller->getConfiguration().processorState.getSize(), TestPlugin::stateOf ({}).getSize());

    // Loaded again without a configuration, it is prepared at once for the stream still
    // running, and the captured state reaches it there.
    load();
    EXPECT_EQ (status().processingStatus, Processing::running);
    EXPECT_EQ (status().stateStatus, State::clean);
    EXPECT_FLOAT_EQ (plugin().gain (0), 1.5f);
}

TEST_F (LifecycleTest, ASavedPlugInMissingFromTheInventoryKeepsItsState)
{
    controller->restoreConfiguration (configurationWithGain (identity, 0.5f), false, {});
    // Marking the restored plug-in unavailable reports it missing but keeps the restored state. A
    // later load of that identity applies the state on prepare, giving gain 0.5.
    controller->markSavedPluginUnavailable (identity);

    const auto s = status();
    EXPECT_EQ (s.instanceStatus, Instance::savedPluginUnavailable);
    EXPECT_EQ (s.errorCode, Code::savedPluginMissing);
    EXPECT_EQ (toString (s.errorCode), "Saved plug-in missing");
    EXPECT_EQ (s.message, "The exact saved hosted plug-in is not present in the published inventory.");
    EXPECT_EQ (controller->getConfiguration().processorState.getSize(), TestPlugin::stateOf ({}).getSize());

    load();
    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    EXPECT_FLOAT_EQ (plugin().gain (0), 0.5f);
}

TEST_F (LifecycleTest, ReplacementCapturesTheOutgoingStateOnlyWhenItWasEstablished)
{
    load();
    // The first instance is created but never prepared, so replacing it with captureOutgoingState
    // leaves the configuration's state empty even though its gain was changed.
    auto* never = &plugin();
    never->setGain (0, 0.1f);
    load (std::nullopt, Policy::captureOutgoingState);
    EXPECT_TRUE (controller->getConfiguration().processorState.isEmpty()) << "created but never prepared";

    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    plugin().setGain (0, 0.3f);
    // This time the outgoing processor was prepared, so its state is captured, and the next
    // prepare restores gain 0.3 into the new instance.
    load (std::nullopt, Policy::captureOutgoingState);
    EXPECT_EQ (controller->getConfiguration().processorState.getSize(), TestPlugin::stateOf ({}).getSize());

    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    EXPECT_FLOAT_EQ (plugin().gain (0), 0.3f);
    plugin().setGain (0, 0.9f);
    // discardOutgoingState drops the 0.9 gain, so the configuration still holds 0.3 from the
    // previous capture.
    load (std::nullopt, Policy::discardOutgoingState);
    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    EXPECT_FLOAT_EQ (plugin().gain (0), 0.3f) << "the discarded state never reached the configuration";
}

TEST_F (LifecycleTest, RestoringAConfigurationAdoptsItOrFallsBackToTheDefault)
{
    struct Case
    {
        const char* name;
        HostedPluginConfiguration configuration;
        bool force;
        juce::String failureMessage;
        State state;
        Code code;
        juce::String message;
        bool identityKept;
    };
    // Editor bounds of 0, 0, 0, 10 make validate() fail; its exact error text is what
    // restoreConfiguration must report.
    auto invalid = configurationWithGain (identity, 1.0f);
    invalid.editorBounds = HostedPluginEditorBounds { 0, 0, 0, 10 };
    const auto invalidText = invalid.validate().getErrorMessage();
    // A valid configuration is adopted with state saved. An empty one leaves state none. An
    // invalid or forced restore reports restoreFailed with processorStateDecodeFailed and the
    // given text (the validation text, the caller's text, or none), and it keeps no identity.
    const Case cases[] = {
        { "saved plug-in", configurationWithGain (identity, 1.0f), false, {}, State::saved, Code::none, {}, true },
        { "nothing saved", {}, false, {}, State::none, Code::none, {}, false },
        { "invalid", invalid, false, {}, State::restoreFailed, Code::processorStateDecodeFailed, invalidText, false },
        { "forced with a text", configurationWithGain (identity, 1.0f), true, "The saved project was damaged.",
            State::restoreFailed, Code::processorStateDecodeFailed, "The saved project was damaged.", false },
        { "forced without a text", configurationWithGain (identity, 1.0f), true, {}, State::restoreFailed,
            Code::processorStateDecodeFailed, {}, false },
    };
    ASSERT_TRUE (invalid.validate().failed());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedControllerHarness t;
        t.controller->restoreConfiguration (c.configuration, c.force, c.failureMessage);
        const auto s = t.status();
        EXPECT_EQ (s.stateStatus, c.state);
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        EXPECT_EQ (t.controller->getConfiguration().identity.has_value(), c.identityKept);
        EXPECT_EQ (t.controller->hasLoadedProcessor(), false);
    }
}

TEST_F (LifecycleTest, ShutdownIsFinalAndLeavesTheCapturedConfiguration)
{
    load();
    ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
    plugin().setGain (0, 0.6f);
    juce::Component owner;
    controller->openEditor (owner);
    ASSERT_EQ (status().editorStatus, HostedPluginEditorStatus::open);
    editors->last->bounds = { 5, 6, 700, 500 };

    // Shutdown is called twice. After it, the later load, unavailability mark, restore and prepare
    // are all ignored, so the status stays none with no error code.
    controller->shutdown();
    controller->shutdown();
    controller->loadPlugin (description, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
    controller->markSavedPluginUnavailable (identity);
    controller->restoreConfiguration ({}, true, "ignored");
    EXPECT_EQ (prepare(), HostedStreamPreparation::nothingToPrepare);

    const auto s = status();
    EXPECT_EQ (s.instanceStatus, Instance::none);
    EXPECT_EQ (s.errorCode, Code::none);
    EXPECT_FALSE (controller->hasLoadedProcessor());
    const auto& configuration = controller->getConfiguration();
    // The editor bounds and the 0.6 gain captured at shutdown stay in the configuration after the
    // editor and the instance are gone.
    EXPECT_EQ (configuration.editorBounds, (HostedPluginEditorBounds { 5, 6, 700, 500 }));
    const auto saved = TestPlugin::gainsIn (configuration.processorState);
    ASSERT_TRUE (saved.has_value());
    EXPECT_FLOAT_EQ ((*saved)[0], 0.6f);
    EXPECT_EQ (TestPlugin::liveCount.load(), 0);
    EXPECT_EQ (sink.prepared.size(), sink.released.size()) << "every MIDI output key was released";
}

TEST_F (LifecycleTest, AnOperationFromAnotherThreadRunsWithTheMessageManagerLocked)
{
    load();
    bool lockedDuringCapture = false;
    // The state getter records whether the thread running it holds the message manager lock.
    plugin().onGetState = [&lockedDuringCapture] {
        lockedDuringCapture = juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
    };
    std::atomic<bool> done { false };
    bool captured = false;
    // The capture runs on another thread while this thread keeps pumping messages until it
    // finishes; the plug-in's state must be read with the message manager locked.
    std::thread saver ([&] {
        captured = controller->captureProcessorStateForProjectSave();
        done = true;
    });
    EXPECT_TRUE (pumpMessagesUntil ([&done] { return done.load(); }));
    saver.join();
    EXPECT_TRUE (captured);
    EXPECT_TRUE (lockedDuringCapture);
}

} // namespace
} // namespace audio_quorvelin
