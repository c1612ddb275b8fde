// The controller hosting the fixture plug-ins out of their VST3 bundles, through JUCE's own
// VST3 format and the production instance factory (and through the Audio Unit stand-in), driven
// by the real routing engine.
#if ZQ_HOSTING_FIXTURE_BUNDLES

#include "HostedControllerTestDoubles.h"
#include "HostedPluginControllerTestAccess.h"
#include "hosting/HostedProcessorStateCheck.h"
#include "routing/RoutingEngine.h"
#include "routing/RoutingModelTestValues.h"
#include "support/HostileHostedStates.h"
#include "support/MessageLoop.h"
#include "support/RealtimeGuard.h"

#include "FixtureProcessors.h"
#include "audiocomponent/AudioComponentRegistry.h"
#include "formats/HostedPluginFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Policy = HostedProcessorReplacementStatePolicy;
using Instance = HostedPluginInstanceStatus;
using Code = HostedPluginErrorCode;
using Set = juce::AudioChannelSet;

// Scans one fixture bundle with JUCE's VST3 format. Anything other than exactly one description
// records a failure and returns an empty description, so the test fails later rather than crashing
// here.
juce::PluginDescription describeBundle (const juce::String& name)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (
        found, juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile (name + ".vst3").getFullPathName());
    if (found.size() != 1)
    {
        ADD_FAILURE() << name.toStdString() << ": " << found.size() << " descriptions";
        return {};
    }
    return *found[0];
}

// Returns the first parameter whose name, truncated to 64 characters, matches; nullptr when none
// does.
juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

/** The production controller with a recording MIDI sink and editor factory. */
struct Vst3Harness
{
    // The sink is attached at construction so that MIDI from the very first processed block is
    // recorded.
    Vst3Harness() { controller->setMidiOutputSink (&sink); }

    // Waits up to 20 seconds for the status to leave instantiating. The result can be either
    // loaded or failed, so callers check which.
    void load (const juce::PluginDescription& description, std::optional<HostedPluginConfiguration> configuration = {})
    {
        controller->loadPlugin (description, 48000.0, 128, std::move (configuration), Policy::discardOutgoingState);
        ASSERT_TRUE (
            pumpMessagesUntil ([this] { return controller->getStatus().instanceStatus != Instance::instantiating; },
                std::chrono::seconds (20)));
    }

    juce::AudioProcessor* processor() { return HostedPluginControllerTestAccess::processor (*controller); }

    RecordingMidiSink sink;
    std::shared_ptr<RecordingEditorFactory> editors = std::make_shared<RecordingEditorFactory>();
    std::unique_ptr<HostedPluginController> controller =
        std::make_unique<HostedPluginController> (makeProductionHostedPluginInstanceFactory(), editors);
};

void setGainParameter (juce::AudioProcessor& processor, int channel, float gain)
{
    auto* parameter = parameterNamed (processor, "gain" + juce::String (channel));
    ASSERT_NE (parameter, nullptr);
    // The normalised value is gain / 4, so a gain of 2.5 is stored as 0.625. The assert only
    // returns from this helper, not from the calling test.
    parameter->setValueNotifyingHost (gain / 4.0f);
}

TEST (HostedPluginVst3, LoadReplaceWhilePendingAndUnload)
{
    Vst3Harness h;
    const auto gain = describeBundle ("ZQ Gain Fixture");
    const auto midi = describeBundle ("ZQ MIDI Fixture");

    h.load (gain);
    auto s = h.controller->getStatus();
    ASSERT_EQ (s.instanceStatus, Instance::loaded) << s.message;
    EXPECT_EQ (s.identity->name, "ZQ Gain Fixture");
    ASSERT_NE (h.controller->getBusModel(), nullptr);
    // The gain fixture exposes four input buses; the routing tests below feed all four.
    EXPECT_EQ (h.controller->getBusModel()->inputBuses.size(), 4u);

    // The second load overtakes the first: only the second plug-in is adopted.
    h.controller->loadPlugin (gain, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
    h.controller->loadPlugin (midi, 48000.0, 128, std::nullopt, Policy::discardOutgoingState);
    EXPECT_TRUE (pumpMessagesUntil ([&h] { return h.controller->hasLoadedProcessor(); }, std::chrono::seconds (20)));
    // Extra dispatching gives the overtaken load's late completion time to arrive and be discarded
    // before the status is read.
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    s = h.controller->getStatus();
    EXPECT_EQ (s.instanceStatus, Instance::loaded);
    EXPECT_EQ (s.identity->name, "ZQ MIDI Fixture");

    // Unloading takes effect synchronously: the status reads none straight away.
    h.controller->unloadPlugin();
    s = h.controller->getStatus();
    EXPECT_EQ (s.instanceStatus, Instance::none);
    EXPECT_FALSE (h.controller->hasLoadedProcessor());
}

TEST (HostedPluginVst3, AMissingBundleFailsCreationAndAMissingSavedPlugInSaysSo)
{
    Vst3Harness h;
    auto missing = describeBundle ("ZQ Gain Fixture");
    // The description is real, but its identifier points at a bundle that does not exist.
    missing.fileOrIdentifier = juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile ("Gone.vst3").getFullPathName();

    h.load (missing);
    auto s = h.controller->getStatus();
    EXPECT_EQ (s.instanceStatus, Instance::failed);
    EXPECT_EQ (s.errorCode, Code::asynchronousCreationFailed);
    EXPECT_EQ (toString (s.errorCode), "Asynchronous creation failed");
    EXPECT_FALSE (s.message.isEmpty());

    // Marking the saved plug-in unavailable replaces the creation failure with its own status and
    // error text.
    h.controller->markSavedPluginUnavailable (makeHostedPluginIdentity (missing));
    s = h.controller->getStatus();
    EXPECT_EQ (s.instanceStatus, Instance::savedPluginUnavailable);
    EXPECT_EQ (toString (s.errorCode), "Saved plug-in missing");
}

TEST (HostedPluginVst3, AGainSetBeforeCaptureIsTheGainAfterRestore)
{
    const auto gain = describeBundle ("ZQ Gain Fixture");
    HostedPluginConfiguration saved;
    {
        Vst3Harness h;
        h.load (gain);
        ASSERT_EQ (h.controller->prepareForRoutedStream (runningStream (4, 128, 8), { 2, 2, 2, 2 }),
            HostedStreamPreparation::prepared)
            << h.controller->getStatus().message;
        auto* processor = h.processor();
        ASSERT_NE (processor, nullptr);
        // Only gain3 is changed. After the restore it reads 2.5, while gain4 still reads its
        // default of 1.0.
        setGainParameter (*processor, 3, 2.5f);
        ASSERT_TRUE (h.controller->captureProcessorStateForProjectSave());
        saved = h.controller->getConfiguration();
    }
    ASSERT_TRUE (saved.validate().wasOk());

    Vst3Harness h;
    // Restoring the configuration alone marks the state as saved; the state reaches the plug-in
    // with the load that follows.
    h.controller->restoreConfiguration (saved, false, {});
    EXPECT_EQ (h.controller->getStatus().stateStatus, HostedPluginStateStatus::saved);
    h.load (gain, saved);
    ASSERT_EQ (h.controller->prepareForRoutedStream (runningStream (4, 128, 8), { 2, 2, 2, 2 }),
        HostedStreamPreparation::prepared)
        << h.controller->getStatus().message;
    auto* processor = h.processor();
    ASSERT_NE (processor, nullptr);
    EXPECT_NEAR (parameterNamed (*processor, "gain3")->getValue() * 4.0f, 2.5f, 1e-5f);
    EXPECT_NEAR (parameterNamed (*processor, "gain4")->getValue() * 4.0f, 1.0f, 1e-5f);
}

TEST (HostedPluginVst3, AStateWithWhiteSpaceWhereJucesHostSkipsItPassesTheCheckAndIsApplied)
{
    Vst3Harness h;
    h.load (describeBundle ("ZQ Gain Fixture"));
    auto* processor = h.processor();
    ASSERT_NE (processor, nullptr);
    setGainParameter (*processor, 3, 2.5f);
    juce::MemoryBlock written;
    processor->getStateInformation (written);

    // As a pretty-printer or a hand edit lays the texts out: each on a line of its own, indented.
    const std::string bytes (static_cast<const char*> (written.getData()), written.getSize());
    // Keeps the bytes between the first 8 and the last one as text; inVst3HostForm wraps the
    // edited text back into the host's form.
    auto document = juce::String (bytes.substr (8, bytes.size() - 9));
    ASSERT_TRUE (document.contains ("<IComponent>")) << document;
    // Each IComponent and IEditController tag is moved onto its own line indented by two spaces,
    // with the content between the tags indented by four.
    for (const auto* tag : { "IComponent", "IEditController" })
        document = document.replace ("<" + juce::String (tag) + ">", "\n  <" + juce::String (tag) + ">\n    ")
                       .replace ("</" + juce::String (tag) + ">", "\n  </" + juce::String (tag) + ">");
    const auto edited = test::inVst3HostForm (document.toStdString() + "\n");
    const auto check = checkHostedProcessorState ("VST3", edited);
    EXPECT_TRUE (check.passed()) << check.describe();

    // Resetting gain3 to 1.0 first means a reading of 2.5 afterwards can only come from the edited
    // state.
    setGainParameter (*processor, 3, 1.0f);
    processor->setStateInformation (edited.data(), static_cast<int> (edited.size()));
    EXPECT_NEAR (parameterNamed (*processor, "gain3")->getValue() * 4.0f, 2.5f, 1e-5f);
}

TEST (HostedPluginVst3, NegotiationOverTheFixturesAcceptedLayouts)
{
    struct Case
    {
        const char* bundle;
        std::vector<int> request;
        Code code;
        HostedPluginInputLayoutKind kind;
        std::vector<int> inputCounts; // per bus after preparation
    };
    using K = HostedPluginInputLayoutKind;
    // Worked cases: the picky fixture takes one mono bus as its current layout, stereo as
    // canonical, and two mono buses as discrete. Three channels fail negotiation, and three buses
    // exceed its bus count. The gain fixture keeps four stereo buses even when one mono bus is
    // requested, and five buses are too many. The layout-on-restore fixture prepares a single mono
    // request as stereo.
    const Case cases[] = {
        { "ZQ Picky Layout Fixture", { 1 }, Code::none, K::current, { 1, 0 } },
        { "ZQ Picky Layout Fixture", { 2 }, Code::none, K::canonical, { 2, 0 } },
        { "ZQ Picky Layout Fixture", { 1, 1 }, Code::none, K::discrete, { 1, 1 } },
        { "ZQ Picky Layout Fixture", { 3 }, Code::busLayoutNegotiationFailed, K::none, {} },
        { "ZQ Picky Layout Fixture", { 1, 1, 1 }, Code::unsupportedInputBusCount, K::none, {} },
        { "ZQ Gain Fixture", { 2, 2, 2, 2 }, Code::none, K::current, { 2, 2, 2, 2 } },
        { "ZQ Gain Fixture", { 1 }, Code::none, K::current, { 2, 2, 2, 2 } },
        { "ZQ Gain Fixture", { 2, 2, 2, 2, 2 }, Code::unsupportedInputBusCount, K::none, {} },
        { "ZQ Layout On Restore Fixture", { 1 }, Code::none, K::current, { 2 } },
        { "ZQ Layout On Restore Fixture", { 3 }, Code::busLayoutNegotiationFailed, K::none, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bundle) + ", " + juce::String (c.request.size()) + " bus(es)");
        Vst3Harness h;
        h.load (describeBundle (c.bundle));
        const auto result = h.controller->prepareForRoutedStream (runningStream (4, 128, 8), c.request);
        const auto s = h.controller->getStatus();
        EXPECT_EQ (s.errorCode, c.code) << s.message;
        EXPECT_EQ (result, c.code == Code::none ? HostedStreamPreparation::prepared : HostedStreamPreparation::failed);
        // A negotiation record exists even after a failure; its applied kind is then none.
        ASSERT_NE (h.controller->getBusNegotiation(), nullptr);
        EXPECT_EQ (h.controller->getBusNegotiation()->appliedKind, c.kind);
        if (c.code == Code::none)
        {
            EXPECT_EQ (h.controller->getRuntimeDescription()->inputBusChannelCounts, c.inputCounts);
        }
    }
}

/** Eight Audio Links: physical channel n -> link n -> gain fixture bus n / 2, channel n % 2. */
RoutingConfiguration eightLinksIntoTheGainFixture()
{
    // Worked example: n = 5 gives physical input 5, link 6 and connections 110 and 111, landing on
    // hosted bus 2, channel 1. The last argument orders the connections 0 to 15.
    RoutingConfiguration configuration;
    std::vector<juce::Uuid> members;
    for (int n = 0; n < 8; ++n)
    {
        configuration.logicalChannels.push_back (makeLink (1 + n, n, "Link " + juce::String (n + 1)));
        members.push_back (uuidOf (1 + n));
        configuration.connections.push_back (makeConnection (100 + 2 * n, physicalIn (n), linkIn (1 + n), 2 * n));
        configuration.connections.push_back (
            makeConnection (101 + 2 * n, linkOut (1 + n), hostedIn (50, n / 2, n % 2), 2 * n + 1));
    }
    configuration.channelGroups = { makeGroup (20, members) };
    configuration.processorSlots = { uuidOf (50) };
    return configuration;
}

/** Known sines through RoutingEngine -> controller -> the gain fixture on a real audio thread:
    the output is the gains' mix, sample-exact after the fixture's latency, and the chain does
    no allocation or lock beyond what the plug-in called directly does (none at all, when
    `wholeChainClean`: the in-process Audio Unit has no wrapper of its own that could). */
void runGainFixtureThroughRouting (const juce::PluginDescription& description, bool wholeChainClean)
{
    Vst3Harness h;
    h.load (description);
    ASSERT_TRUE (h.controller->hasLoadedProcessor()) << h.controller->getStatus().message;
    RoutingEngine engine (h.controller.get());
    const auto update = engine.replaceConfiguration (eightLinksIntoTheGainFixture());
    // With no stream running, the new configuration is held rather than applied until
    // prepareForStream.
    ASSERT_EQ (update.status, RoutingEngineUpdateStatus::inactive) << update.message; // kept until a stream runs
    constexpr int block = 128;
    // Stream token 11, eight channels and 128-frame blocks; the blocks below carry the same token.
    ASSERT_EQ (engine.prepareForStream (runningStream (11, block, 8)), AudioInputStreamAcceptance::accepted)
        << engine.getStatus().message;
    const auto latency = h.controller->getRuntimeDescription()->latencySamples;
    // Every output check below shifts the input by this latency.
    ASSERT_EQ (latency, fixtures::gainFixtureLatencySamples);

    const std::array<float, 8> gains { 0.5f, 1.0f, 1.5f, 2.0f, 0.25f, 0.75f, 3.0f, 1.25f };
    auto* processor = h.processor();
    ASSERT_NE (processor, nullptr);
    for (int c = 0; c < 8; ++c)
        setGainParameter (*processor, c + 1, gains[static_cast<size_t> (c)]);

    constexpr int blocks = 40;
    constexpr int warmUpBlocks = 2;
    constexpr int total = blocks * block;
    const auto input = [] (int channel, int n) {
        // Channel c carries a sine at 110 × (c + 1) Hz with amplitude 0.1 at 48 kHz, so channel 0
        // is 110 Hz and channel 7 is 880 Hz.
        return 0.1f * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 * (channel + 1)) * n / 48000.0);
    };
    std::vector<std::vector<float>> in (8, std::vector<float> (total));
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < total; ++n)
            in[static_cast<size_t> (c)][static_cast<size_t> (n)] = static_cast<float> (input (c, n));
    std::vector<float> left (total), right (total);
    RealtimeGuard::Counts throughChain, direct;
    // Recorded so the end of the test can show the stream was never re-prepared while audio ran.
    const auto generation = h.controller->getRuntimeDescription()->generation;
    int failures = 0;

    const auto add = [] (RealtimeGuard::Counts& sum, const RealtimeGuard::Counts& seen) {
        sum.allocations += seen.allocations;
        sum.frees += seen.frees;
        sum.locks += seen.locks;
    };

    // A real audio thread; the realtime guard wraps the whole block: routing engine, controller
    // and the hosted plug-in behind JUCE's VST3 host and client wrappers.
    std::thread audio ([&] {
        std::array<const float*, 8> inputs {};
        for (int b = 0; b < blocks; ++b)
        {
            for (size_t c = 0; c < 8; ++c)
                inputs[c] = in[c].data() + b * block;
            float* outputs[2] = { left.data() + b * block, right.data() + b * block };
            AudioInputBlockContext context;
            context.streamToken = 11;
            context.containsInput = true;
            // The first blocks warm JUCE's wrappers up (they allocate once on a new thread).
            std::optional<RealtimeGuard::Scope> guard;
            if (b >= warmUpBlocks)
                guard.emplace ("routing engine -> hosted controller -> gain fixture");
            // A nonzero return from the engine counts as a failed block.
            if (engine.processInputBlockToOutput (inputs.data(), 8, outputs, 2, nullptr, block, context) != 0)
                ++failures;
            if (guard)
                add (throughChain, guard->finish());
        }

        // The same plug-in called directly on buffers of the same shape: whatever JUCE's VST3
        // wrappers do per block shows here too, so the difference is the hand-off's own.
        juce::AudioBuffer<float> buffer (8, block);
        juce::MidiBuffer midi;
        // Reserving MIDI space here, outside the guard, keeps the buffer's own growth out of the
        // direct counts.
        midi.ensureSize (4096);
        auto* plugin = HostedPluginControllerTestAccess::processor (*h.controller);
        // Both loops guard the same 38 blocks, so the two tallies compare like with like.
        for (int b = warmUpBlocks; b < blocks; ++b)
        {
            RealtimeGuard::Scope guard ("the gain fixture's processBlock, called directly");
            plugin->processBlock (buffer, midi);
            add (direct, guard.finish());
        }
    });
    audio.join();

    EXPECT_EQ (failures, 0) << engine.getStatus().message;
    // Equal allocation, free and lock counts mean the routing hand-off adds none of its own.
    EXPECT_EQ (throughChain.allocations, direct.allocations) << throughChain.describe() << " vs " << direct.describe();
    EXPECT_EQ (throughChain.frees, direct.frees);
    EXPECT_EQ (throughChain.locks, direct.locks);
    if (wholeChainClean)
    {
        EXPECT_TRUE (throughChain.clean()) << throughChain.describe();
    }
    // All 40 blocks count as processed, warm-up included.
    EXPECT_EQ (h.controller->getStatus().blocksProcessed, static_cast<std::uint64_t> (blocks));
    EXPECT_EQ (h.controller->getRuntimeDescription()->generation, generation);

    for (int n = 0; n < total; ++n)
    {
        float expectedLeft = 0.0f, expectedRight = 0.0f;
        // Worked example: for n at or past the latency, left is 0.5·in0 + 1.5·in2 + 0.25·in4 +
        // 3.0·in6, each read at n − latency. Earlier samples are expected to be silent.
        if (n >= latency)
            for (int bus = 0; bus < 4; ++bus)
            {
                expectedLeft += gains[static_cast<size_t> (2 * bus)] *
                    in[static_cast<size_t> (2 * bus)][static_cast<size_t> (n - latency)];
                expectedRight += gains[static_cast<size_t> (2 * bus + 1)] *
                    in[static_cast<size_t> (2 * bus + 1)][static_cast<size_t> (n - latency)];
            }
        ASSERT_NEAR (left[static_cast<size_t> (n)], expectedLeft, 1e-5f) << "sample " << n;
        ASSERT_NEAR (right[static_cast<size_t> (n)], expectedRight, 1e-5f) << "sample " << n;
    }
}

TEST (HostedPluginVst3, AudioThroughRoutingAndTheGainFixtureIsSampleExactAfterItsLatency)
{
    runGainFixtureThroughRouting (describeBundle ("ZQ Gain Fixture"), false);
}

/** The Audio Unit path: the gain fixture registered with the component registry stand-in and
    created through the production factory's "AudioUnit" format. */
TEST (HostedPluginAudioUnit, TheSameChainThroughTheAudioUnitFormatAllocatesAndLocksNothing)
{
    namespace au = audio_quorvelin::audiocomponent;
    // Registers the gain fixture as an effect with subtype Gain and manufacturer Zqfx, built by
    // fixtures::makeGainFixture.
    const au::AudioComponentRegistration registration {
        .description = { au::kAudioUnitType_Effect, au::fourCharCode ("Gain"), au::fourCharCode ("Zqfx"), 0, 0 },
        .name = "ZQ Fixtures: ZQ Gain Fixture",
        .makeProcessor = fixtures::makeGainFixture,
    };
    au::registerAudioComponent (registration);

    juce::AudioPluginFormatManager formats;
    addProductionHostedPluginFormats (formats);
    // The identifier lookup below uses format 0, so it depends on Audio Unit being listed first.
    ASSERT_EQ (formats.getFormat (0)->getName(), "AudioUnit") << "Audio Unit comes first";
    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, "AudioUnit:Effects/aufx,Gain,Zqfx");
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (makeHostedPluginIdentity (*found[0]).formatName, "AudioUnit");

    runGainFixtureThroughRouting (*found[0], true);
    // Unregistering leaves the registry empty for later tests.
    au::unregisterAllAudioComponents();
}

/** Through the in-process Audio Unit a state's layout change reaches the host's side (the VST3
    fixture changes its layout too, but JUCE's VST3 client does not tell its host). */
TEST (HostedPluginAudioUnit, AStateThatRestoresAnotherLayoutKeepsProcessingSilent)
{
    namespace au = audio_quorvelin::audiocomponent;
    const au::AudioComponentRegistration registration {
        .description = { au::kAudioUnitType_Effect, au::fourCharCode ("LoRe"), au::fourCharCode ("Zqfx"), 0, 0 },
        .name = "ZQ Fixtures: ZQ Layout On Restore Fixture",
        .makeProcessor = fixtures::makeLayoutOnRestoreFixture,
    };
    au::registerAudioComponent (registration);
    juce::AudioPluginFormatManager formats;
    addProductionHostedPluginFormats (formats);
    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, "AudioUnit:Effects/aufx,LoRe,Zqfx");
    ASSERT_EQ (found.size(), 1);

    HostedPluginConfiguration saved;
    {
        // A state saved while the input was mono.
        Vst3Harness h;
        h.load (*found[0]);
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (Set::mono());
        mono.outputBuses.add (Set::stereo());
        // The layout is set directly on the plug-in, so the preset captures a mono-input state.
        ASSERT_TRUE (h.processor()->setBusesLayout (mono));
        ASSERT_TRUE (h.controller->captureProcessorStateForPreset());
        saved = h.controller->getConfiguration();
    }

    // Negotiated for stereo, then the restored state makes the input mono again.
    Vst3Harness h;
    h.load (*found[0], saved);
    // Preparing for one stereo bus fails because applying the saved state switches the input back
    // to mono.
    EXPECT_EQ (
        h.controller->prepareForRoutedStream (runningStream (4, 128, 8), { 2 }), HostedStreamPreparation::failed);
    const auto s = h.controller->getStatus();
    EXPECT_EQ (s.errorCode, Code::busLayoutChangedDuringStateRestore) << s.message;
    EXPECT_EQ (s.processingStatus, HostedPluginProcessingStatus::layoutUnsupported);
    // The processor stays loaded, but no hosted audio description remains prepared.
    EXPECT_TRUE (h.controller->hasLoadedProcessor());
    EXPECT_FALSE (h.controller->getPreparedHostedAudioDescription().has_value());
    au::unregisterAllAudioComponents();
}

TEST (HostedPluginVst3, AThrowingPlugInAndAnOversizeBlockAreServicedAsFailures)
{
    struct Case
    {
        const char* bundle;
        int frames;
        Code code;
        HostedPluginProcessingStatus processing;
        juce::String message;
    };
    const Case cases[] = {
        { "ZQ Throwing Fixture", 64, Code::hostedProcessingException, HostedPluginProcessingStatus::processingFailed,
            "The hosted processor threw from processBlock. Hosted processing was detached." },
        { "ZQ Gain Fixture", 129, Code::oversizeBlock, HostedPluginProcessingStatus::blockTooLarge,
            "A callback block exceeded the prepared hosted scratch capacity. Hosted processing was detached." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        Vst3Harness h;
        h.load (describeBundle (c.bundle));
        const std::vector<int> request =
            juce::String (c.bundle).contains ("Gain") ? std::vector<int> { 2, 2, 2, 2 } : std::vector<int> { 2 };
        ASSERT_EQ (h.controller->prepareForRoutedStream (runningStream (4, 128, 8), request),
            HostedStreamPreparation::prepared);
        // Only the throwing fixture has this parameter. The gain case instead fails by asking for
        // 129 frames against 128 prepared.
        if (auto* throwing = parameterNamed (*h.processor(), "throwFromProcessBlock"))
            throwing->setValueNotifyingHost (1.0f);

        const auto generation = h.controller->getRuntimeDescription()->generation;
        // The failing block runs on its own thread. The failure is only recorded there;
        // serviceRealtimeFailure on the test thread then reports it and detaches the plug-in.
        std::thread audio ([&] {
            HostedAudioEndpointBlock block;
            if (h.controller->beginBlock (generation, c.frames, block))
            {
                h.controller->processBlock (block, c.frames, {});
                h.controller->endBlock (block);
            }
        });
        audio.join();

        EXPECT_TRUE (h.controller->serviceRealtimeFailure());
        const auto s = h.controller->getStatus();
        EXPECT_EQ (s.instanceStatus, Instance::failed);
        EXPECT_EQ (s.processingStatus, c.processing);
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        EXPECT_FALSE (h.controller->hasLoadedProcessor());
    }
}

TEST (HostedPluginVst3, TheMidiFixturesNotesReachTheSinkAndItsBurstIsReportedCut)
{
    Vst3Harness h;
    h.load (describeBundle ("ZQ MIDI Fixture"));
    ASSERT_EQ (
        h.controller->prepareForRoutedStream (runningStream (4, 128, 2), { 2 }), HostedStreamPreparation::prepared)
        << h.controller->getStatus().message;
    auto* processor = h.processor();
    ASSERT_NE (processor, nullptr);
    const auto generation = h.controller->getRuntimeDescription()->generation;

    // Each block runs on a fresh thread, joined before any check. Its assert only ends the lambda.
    const auto runBlock = [&] {
        std::thread audio ([&] {
            HostedAudioEndpointBlock block;
            ASSERT_TRUE (h.controller->beginBlock (generation, 128, block));
            h.controller->processBlock (block, 128, {});
            h.controller->endBlock (block);
        });
        audio.join();
    };

    runBlock();
    ASSERT_EQ (h.sink.eventCount.load(), 2);
    // 0x90 is a MIDI note-on status byte.
    EXPECT_EQ (h.sink.events[0].bytes[0], 0x90);
    EXPECT_EQ (h.sink.events[0].samplePosition, 0);
    EXPECT_EQ (h.sink.events[1].samplePosition, fixtures::midiFixtureNoteOffSample);
    EXPECT_EQ (h.sink.truncations.load(), 0);

    // With burst on, the second block emits 2 + 2 × burstNotes events. The sink receives only
    // midiEventLimit of them, and the excess is reported as dropped in one truncation.
    parameterNamed (*processor, "burst")->setValueNotifyingHost (1.0f);
    runBlock();
    EXPECT_EQ (h.sink.eventCount.load(), 2 + HostedPluginController::midiEventLimit);
    EXPECT_EQ (h.sink.truncations.load(), 1);
    EXPECT_EQ (h.sink.droppedReported.load(),
        2 + 2 * fixtures::midiFixtureBurstNotes - HostedPluginController::midiEventLimit);
    EXPECT_EQ (h.controller->getStatus().lastBlockOutputEvents, 1024u);
}

} // namespace
} // namespace audio_quorvelin

#endif
