/*
 * Tests how a hosted plug-in's buses are negotiated against per-bus channel requests. Each fixture
 * shape sets which layouts a test plug-in accepts and, optionally, a layout it reports instead of
 * the one applied. negotiateBuses returns a record of attempts, and the tests check the order of
 * layout kinds tried (current, discrete, canonical), whether each was applied, accepted and
 * restored, and the layout left in the plug-in. The later tests convert between topologies and
 * layouts, then use HostedControllerFixture to run routing intent, stream preparation, state
 * restore at preparation, and adoption of a stream prepared before any plug-in is loaded.
 */
#include "HostedControllerFixture.h"

#include "hosting/HostedPluginBusNegotiation.h"

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Set = juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;
using Kind = HostedPluginInputLayoutKind;
using Code = HostedPluginErrorCode;

// Buses are added in the order given, so index i of each vector becomes bus i; an empty vector
// gives no buses of that direction.
Layout layoutOf (std::vector<Set> inputs, std::vector<Set> outputs)
{
    Layout layout;
    for (auto& set : inputs)
        layout.inputBuses.add (set);
    for (auto& set : outputs)
        layout.outputBuses.add (set);
    return layout;
}

// True only for exactly one stereo output bus. Every shape's accepts calls this, so each candidate
// must keep the stereo output.
bool stereoOut (const Layout& l) { return l.outputBuses.size() == 1 && l.outputBuses[0] == Set::stereo(); }

/** The fixtures' shapes: which layouts each accepts, and how it starts. */
struct PluginShape
{
    // Key looked up by shapeNamed; the Case table refers to shapes by this text.
    const char* name;
    // Initial input buses of the test plug-in, copied into its Setup by makePlugin.
    std::vector<Set> inputs;
    // Decides whether the test plug-in accepts a candidate layout.
    std::function<bool (const Layout&)> accepts;
    // Empty for most shapes. When it returns a layout for a candidate, the plug-in is given that
    // layout to report back, so the read-back differs from the candidate (see the reorder test
    // below).
    std::function<std::optional<Layout> (const Layout&)> reportInstead;
};

// Rebuilt on every call. Entries with three members leave reportInstead empty.
std::vector<PluginShape> shapes()
{
    return {
        { "mono only", { Set::mono() },
            [] (const Layout& l) { return l.inputBuses[0] == Set::mono() && stereoOut (l); } },
        { "stereo", { Set::stereo() },
            [] (const Layout& l) {
                // Mono input is accepted too, yet a request of 1 keeps the stereo bus as
                // Kind::current, because the current bus already holds enough channels.
                return (l.inputBuses[0] == Set::stereo() || l.inputBuses[0] == Set::mono()) && stereoOut (l);
            } },
        { "four stereo buses", { Set::stereo(), Set::stereo(), Set::stereo(), Set::stereo() },
            [] (const Layout& l) {
                // Disabled buses pass, so layouts that switch off unrequested buses are also
                // acceptable.
                for (const auto& set : l.inputBuses)
                    if (set != Set::stereo() && ! set.isDisabled())
                        return false;
                return stereoOut (l);
            } },
        { "discrete only", { Set::mono() },
            [] (const Layout& l) {
                // Any discrete layout is accepted, so a request of 2 on the mono bus is met by
                // discreteChannels (2), the first kind tried once the current layout lacks a
                // channel.
                return (l.inputBuses[0] == Set::mono() || l.inputBuses[0].isDiscreteLayout()) && stereoOut (l);
            } },
        { "reorders two channels", { Set::mono() }, [] (const Layout& l) { return stereoOut (l); },
            [] (const Layout& l) -> std::optional<Layout> {
                // The discrete two-channel candidate is applied but read back as stereo, so that
                // attempt is refused. The canonical stereo candidate is then accepted.
                if (l.inputBuses[0] == Set::discreteChannels (2))
                    return layoutOf ({ Set::stereo() }, { Set::stereo() });
                return std::nullopt;
            } },
        { "cannot go back", { Set::mono() },
            [] (const Layout& l) { return l.inputBuses[0] != Set::mono() && stereoOut (l); },
            [] (const Layout& l) -> std::optional<Layout> {
                // Same substitution as the reorder shape, but accepts refuses mono. After the
                // discrete attempt is refused, the initial mono layout cannot be set again, which
                // gives busLayoutRestoreFailed.
                if (l.inputBuses[0] == Set::discreteChannels (2))
                    return layoutOf ({ Set::stereo() }, { Set::stereo() });
                return std::nullopt;
            } },
    };
}

// Inputs and accepts go through Setup before construction. reportInstead is set on the built
// plug-in.
std::unique_ptr<TestPlugin> makePlugin (const PluginShape& shape)
{
    TestPlugin::Setup setup;
    setup.inputs = shape.inputs;
    setup.accepts = shape.accepts;
    auto plugin = std::make_unique<TestPlugin> (setup);
    plugin->reportInstead = shape.reportInstead;
    return plugin;
}

// Linear search by name. An unknown name throws logic_error, so a misspelt case ends the test
// rather than using another shape.
const PluginShape& shapeNamed (const std::vector<PluginShape>& all, const juce::String& name)
{
    for (const auto& shape : all)
        if (name == shape.name)
            return shape;
    throw std::logic_error ("no such shape");
}

TEST (HostedPluginBusNegotiation, EveryFixtureShapeAgainstEveryKindOfRoutingIntent)
{
    struct Case
    {
        const char* shape;
        // One channel count per input bus. A negative count, or more entries than the plug-in has
        // buses, gives unsupportedInputBusCount with no attempts.
        std::vector<int> request;
        Code code;
        Kind kind;
        std::vector<Set> acceptedInputs; // empty when none was accepted
        std::vector<Kind> firstAttempts; // the kinds tried first, in order
    };
    // Worked rows: {2, 0, 2, 1} on four stereo buses keeps the current layout, since each stereo
    // bus covers its count, including 0. Five entries on four buses are refused before any
    // attempt. "mono only" asked for 2 tries discrete, then canonical, and both are refused.
    const Case cases[] = {
        { "mono only", { 1 }, Code::none, Kind::current, { Set::mono() }, { Kind::current } },
        { "mono only", { 2 }, Code::busLayoutNegotiationFailed, Kind::none, {}, { Kind::discrete, Kind::canonical } },
        { "stereo", { 1 }, Code::none, Kind::current, { Set::stereo() }, { Kind::current } },
        { "stereo", { 2 }, Code::none, Kind::current, { Set::stereo() }, { Kind::current } },
        { "stereo", { 3 }, Code::busLayoutNegotiationFailed, Kind::none, {}, { Kind::discrete, Kind::canonical } },
        { "four stereo buses", { 2, 2 }, Code::none, Kind::current,
            { Set::stereo(), Set::stereo(), Set::stereo(), Set::stereo() }, { Kind::current } },
        { "four stereo buses", { 2, 0, 2, 1 }, Code::none, Kind::current,
            { Set::stereo(), Set::stereo(), Set::stereo(), Set::stereo() }, { Kind::current } },
        { "four stereo buses", { 2, 2, 2, 2, 2 }, Code::unsupportedInputBusCount, Kind::none, {}, {} },
        { "stereo", { -1 }, Code::unsupportedInputBusCount, Kind::none, {}, {} },
        { "discrete only", { 2 }, Code::none, Kind::discrete, { Set::discreteChannels (2) }, { Kind::discrete } },
        { "reorders two channels", { 2 }, Code::none, Kind::canonical, { Set::stereo() },
            { Kind::discrete, Kind::canonical } },
        { "cannot go back", { 2 }, Code::busLayoutRestoreFailed, Kind::none, {}, { Kind::discrete } },
    };

    const auto all = shapes();
    for (const auto& c : cases)
    {
        // Labels each failure with the shape and the number of requested buses, since the rows
        // share one loop.
        SCOPED_TRACE (juce::String (c.shape) + " asked for " + juce::String (c.request.size()) + " bus(es)");
        auto plugin = makePlugin (shapeNamed (all, c.shape));
        // Taken before negotiation. It must match record.initialLayout and, on ordinary failures,
        // the plug-in's final layout.
        const auto initial = plugin->getBusesLayout();

        // nullptr means no saved topology, so candidates come from the request alone.
        const auto result = negotiateBuses (*plugin, c.request, nullptr);

        // ASSERT because the record is dereferenced next. Even refused requests must return a
        // record.
        ASSERT_NE (result.negotiation, nullptr);
        const auto& record = *result.negotiation;
        EXPECT_EQ (result.errorCode, c.code);
        // A message is present exactly when the error code is not none.
        EXPECT_EQ (result.message.isEmpty(), c.code == Code::none);
        EXPECT_EQ (record.appliedKind, c.kind);
        EXPECT_EQ (record.applied, c.code == Code::none);
        EXPECT_EQ (record.restoreFailed, c.code == Code::busLayoutRestoreFailed);
        EXPECT_TRUE (layoutsEqual (record.initialLayout, initial));
        // Only a prefix of the attempts is checked, so a record may hold more attempts than the
        // row lists.
        ASSERT_GE (record.attempts.size(), c.firstAttempts.size());
        for (size_t i = 0; i < c.firstAttempts.size(); ++i)
            EXPECT_EQ (record.attempts[i].kind, c.firstAttempts[i]) << "attempt " << i;

        if (c.code == Code::none)
        {
            // On success the last attempt is the accepted one, and the plug-in's live layout must
            // equal what that attempt read back.
            const auto& last = record.attempts.back();
            EXPECT_TRUE (last.accepted);
            EXPECT_TRUE (layoutsEqual (plugin->getBusesLayout(), last.readback));
            ASSERT_EQ (plugin->getBusesLayout().inputBuses.size(), static_cast<int> (c.acceptedInputs.size()));
            for (size_t i = 0; i < c.acceptedInputs.size(); ++i)
                EXPECT_EQ (plugin->getBusesLayout().inputBuses[static_cast<int> (i)], c.acceptedInputs[i]);
            // Every attempt before the last must be refused and restored, so no rejected layout
            // stays applied while the next kind is tried.
            for (size_t i = 0; i + 1 < record.attempts.size(); ++i)
                EXPECT_TRUE (record.attempts[i].restored && ! record.attempts[i].accepted);
        }
        else if (c.code != Code::busLayoutRestoreFailed)
        {
            // Restore failures are skipped here because their initial layout could not be set
            // again.
            EXPECT_TRUE (layoutsEqual (plugin->getBusesLayout(), initial)) << "the initial layout came back";
        }
    }
}

// With "reorders two channels", the first attempt is applied and restored yet not accepted,
// because its read-back (stereo) differs from the candidate (two discrete channels).
TEST (HostedPluginBusNegotiation, AReadBackOtherThanTheCandidateIsRejectedEvenWhenApplied)
{
    auto plugin = makePlugin (shapeNamed (shapes(), "reorders two channels"));
    const auto result = negotiateBuses (*plugin, { 2 }, nullptr);
    const auto& first = result.negotiation->attempts.at (0);
    EXPECT_TRUE (first.applied);
    EXPECT_FALSE (first.accepted);
    EXPECT_TRUE (first.restored);
    EXPECT_EQ (first.readback.inputBuses[0], Set::stereo());
    EXPECT_EQ (first.candidate.inputBuses[0], Set::discreteChannels (2));
}

// A saved topology replaces candidate generation, so at most one attempt is made.
TEST (HostedPluginBusNegotiation, ASavedTopologyIsTheOnlyCandidateAndMustStillFit)
{
    auto plugin = makePlugin (shapeNamed (shapes(), "stereo"));
    const auto initial = plugin->getBusesLayout();

    // Mono in and stereo out fits the "stereo" shape, which accepts mono input. One attempt
    // results, recorded as Kind::current, and the plug-in ends with a mono input.
    auto fitting = topologyForLayout (layoutOf ({ Set::mono() }, { Set::stereo() }));
    auto result = negotiateBuses (*plugin, { 1 }, &fitting);
    EXPECT_EQ (result.errorCode, Code::none);
    ASSERT_EQ (result.negotiation->attempts.size(), 1u);
    EXPECT_EQ (result.negotiation->appliedKind, Kind::current);
    EXPECT_EQ (plugin->getBusesLayout().inputBuses[0], Set::mono());

    // Two input buses saved for a plug-in with one: refused before any layout is tried.
    auto twoBuses = topologyForLayout (layoutOf ({ Set::stereo(), Set::mono() }, { Set::stereo() }));
    // The first negotiation left the mono layout applied, so the initial layout is set again
    // before the second check.
    ASSERT_TRUE (plugin->setBusesLayout (initial));
    // The topology has two input buses but the plug-in has one. It is refused with no attempts,
    // and the layout is unchanged.
    result = negotiateBuses (*plugin, { 2 }, &twoBuses);
    EXPECT_EQ (result.errorCode, Code::busLayoutNegotiationFailed);
    EXPECT_EQ (result.message,
        "The saved exact hosted bus topology is unavailable or no longer satisfies the routed endpoints.");
    EXPECT_TRUE (result.negotiation->attempts.empty());
    EXPECT_TRUE (layoutsEqual (plugin->getBusesLayout(), initial));
}

TEST (HostedPluginBusNegotiation, TopologiesAndLayoutsConvertBothWays)
{
    // Mixes an enabled and a disabled bus, so both topology forms are checked.
    const auto layout = layoutOf ({ Set::stereo(), Set::disabled() }, { Set::stereo() });
    const auto topology = topologyForLayout (layout);
    ASSERT_EQ (topology.inputBuses.size(), 2u);
    // The stereo bus becomes index 0 with a true flag, the text "L R" and 2 channels. The disabled
    // bus becomes index 1 with a false flag, empty text and 0 channels.
    EXPECT_EQ (topology.inputBuses[0], (HostedPluginBusTopology { 0, true, "L R", 2 }));
    EXPECT_EQ (topology.inputBuses[1], (HostedPluginBusTopology { 1, false, "", 0 }));
    // Takes the expected input and output bus counts. It returns nullopt below when the counts
    // differ, when a busIndex does not match its position, or when a channelCount does not fit its
    // bus.
    const auto back = layoutForTopology (topology, 2, 1);
    ASSERT_TRUE (back.has_value());
    EXPECT_TRUE (layoutsEqual (*back, layout));

    EXPECT_FALSE (layoutForTopology (topology, 1, 1).has_value()) << "bus counts differ";
    auto misnumbered = topology;
    misnumbered.inputBuses[1].busIndex = 5;
    EXPECT_FALSE (layoutForTopology (misnumbered, 2, 1).has_value());
    auto miscounted = topology;
    miscounted.inputBuses[0].channelCount = 3;
    EXPECT_FALSE (layoutForTopology (miscounted, 2, 1).has_value());
}

using RoutingIntentTest = HostedControllerFixture;

// Asking for 6 channels on stereo plus mono grows the buses from 2, 1 to 2, 2 (smallest), then 3,
// 2 (tie, earlier bus), then 3, 3. Three-channel buses give Kind::discrete.
TEST_F (RoutingIntentTest, TheSmallestBusGrowsFirstAndTheEarlierBusWinsTies)
{
    TestPlugin::Setup setup;
    setup.inputs = { Set::stereo(), Set::mono() };
    setup.accepts = [] (const Layout& l) { return stereoOut (l); };
    factory->make = [setup] { return std::make_unique<TestPlugin> (setup); };
    description = testDescription (setup);
    load();

    ASSERT_TRUE (controller->configureTopologyForRoutingIntent (6)) << status().message;
    const auto& configuration = controller->getConfiguration();
    ASSERT_EQ (configuration.topology.inputBuses.size(), 2u);
    EXPECT_EQ (configuration.topology.inputBuses[0].channelCount, 3);
    EXPECT_EQ (configuration.topology.inputBuses[1].channelCount, 3);
    EXPECT_EQ (configuration.lastNegotiatedInputCount, 6);
    EXPECT_EQ (configuration.lastNegotiatedLayoutKind, Kind::discrete);
    EXPECT_EQ (controller->getBusModel()->inputBuses[0].channelCount(), 3);

    // 0 asks for the current total, so the counts stay.
    ASSERT_TRUE (controller->configureTopologyForRoutingIntent (0));
    EXPECT_EQ (controller->getConfiguration().topology.inputBuses[0].channelCount, 3);
    EXPECT_EQ (controller->getConfiguration().lastNegotiatedInputCount, 6);

    // A negative total is refused. After preparation at stream token 7 with {3, 3}, renegotiation
    // is refused while streaming.
    EXPECT_FALSE (controller->configureTopologyForRoutingIntent (-1));
    ASSERT_EQ (prepare (7, { 3, 3 }), HostedStreamPreparation::prepared);
    EXPECT_FALSE (controller->configureTopologyForRoutingIntent (2)) << "not while streaming";
}

TEST_F (RoutingIntentTest, PreparationOutcomes)
{
    struct Case
    {
        const char* name;
        std::function<void (TestPlugin&)> arrange;
        AudioInputStreamFacts facts;
        std::vector<int> request;
        HostedStreamPreparation result;
        HostedPluginProcessingStatus processing;
        HostedPluginInstanceStatus instance;
        Code code;
        juce::String message;
    };
    // The invalid streams are token 0, buffer size 0 and a NaN sample rate. Each is reported with
    // the same invalid-format text and mappingUnconfirmed.
    auto noToken = runningStream (0);
    auto noBuffer = runningStream (7, 0);
    auto noRate = runningStream (7);
    noRate.sampleRate = std::nan ("");
    const auto invalidText = "The active stream format is invalid.";
    using P = HostedPluginProcessingStatus;
    using I = HostedPluginInstanceStatus;
    constexpr auto prepared = HostedStreamPreparation::prepared;
    constexpr auto failed = HostedStreamPreparation::failed;
    const Case cases[] = {
        { "running", [] (TestPlugin&) {}, runningStream(), { 2 }, prepared, P::running, I::loaded, Code::none, {} },
        { "stream token 0", [] (TestPlugin&) {}, noToken, { 2 }, failed, P::mappingUnconfirmed, I::loaded,
            Code::directMappingInvalid, invalidText },
        { "buffer size 0", [] (TestPlugin&) {}, noBuffer, { 2 }, failed, P::mappingUnconfirmed, I::loaded,
            Code::directMappingInvalid, invalidText },
        { "sample rate NaN", [] (TestPlugin&) {}, noRate, { 2 }, failed, P::mappingUnconfirmed, I::loaded,
            Code::directMappingInvalid, invalidText },
        { "more buses than the plug-in has", [] (TestPlugin&) {}, runningStream(), { 2, 2 }, failed,
            P::layoutUnsupported, I::loaded, Code::unsupportedInputBusCount,
            "The routed input requirements reference an unavailable hosted input bus." },
        { "prepareToPlay throws", [] (TestPlugin& p) { p.throwOnPrepare = true; }, runningStream(), { 2 }, failed,
            P::inactive, I::loaded, Code::processorPreparationFailed,
            "The hosted processor threw while being prepared." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh harness per case, so a plug-in set to throw in one case cannot affect the next.
        HostedControllerHarness t;
        t.load();
        c.arrange (t.plugin());
        EXPECT_EQ (t.controller->prepareForRoutedStream (c.facts, c.request), c.result);
        const auto s = t.status();
        EXPECT_EQ (s.processingStatus, c.processing);
        EXPECT_EQ (s.instanceStatus, c.instance);
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        // Published real-time state, the prepared description and the runtime description must all
        // exist exactly when preparation succeeded.
        EXPECT_EQ (s.realtimeStatePublished, c.result == prepared);
        EXPECT_EQ (t.controller->getPreparedHostedAudioDescription().has_value(), c.result == prepared);
        EXPECT_EQ (t.controller->getRuntimeDescription() != nullptr, c.result == prepared);
    }
}

TEST_F (RoutingIntentTest, AStateThatChangesTheLayoutAtPreparationKeepsTheProcessorSilent)
{
    // Saved configuration carrying plug-in state, a negotiated count of 0 and Kind::none, so
    // preparation restores that state.
    load (HostedPluginConfiguration {
        makeHostedPluginIdentity (description), TestPlugin::stateOf ({}), 0, Kind::none, {}, {}, {} });
    // Changing the layout inside the state restore simulates a plug-in whose state alters its
    // buses after negotiation.
    plugin().onSetState = [this] (const void*, int) {
        plugin().setBusesLayout (layoutOf ({ Set::mono() }, { Set::stereo() }));
    };

    EXPECT_EQ (prepare(), HostedStreamPreparation::failed);
    const auto s = status();
    EXPECT_EQ (s.errorCode, Code::busLayoutChangedDuringStateRestore);
    EXPECT_EQ (s.processingStatus, HostedPluginProcessingStatus::layoutUnsupported);
    EXPECT_EQ (s.message,
        "The hosted processor state changed the exact bus topology after negotiation. The saved "
        "topology and route intent were retained; processing remains silent.");
    EXPECT_TRUE (controller->hasLoadedProcessor());
    EXPECT_FALSE (s.realtimeStatePublished);
    // The processor stays loaded but is released once, and nothing is published for the real-time
    // side.
    EXPECT_EQ (plugin().releaseCalls, 1);
}

TEST_F (RoutingIntentTest, AStateThatCannotBeRestoredAtPreparationDestroysTheProcessor)
{
    load (HostedPluginConfiguration {
        makeHostedPluginIdentity (description), TestPlugin::stateOf ({}), 0, Kind::none, {}, {}, {} });
    // Throwing while state is set at preparation unloads the processor but keeps the saved state
    // in the configuration.
    plugin().throwOnSetState = true;

    EXPECT_EQ (prepare(), HostedStreamPreparation::failed);
    const auto s = status();
    EXPECT_EQ (s.errorCode, Code::processorStateRestoreFailed);
    EXPECT_EQ (s.instanceStatus, HostedPluginInstanceStatus::failed);
    EXPECT_EQ (s.stateStatus, HostedPluginStateStatus::restoreFailed);
    EXPECT_EQ (s.message, "The hosted processor threw while restoring state; hosted processing was not published.");
    EXPECT_FALSE (controller->hasLoadedProcessor());
    EXPECT_EQ (controller->getConfiguration().processorState.getSize(), TestPlugin::stateOf ({}).getSize())
        << "the saved state stays";
}

TEST_F (RoutingIntentTest, AStreamPreparedBeforeThePlugInExistsIsPreparedOnAdoption)
{
    // No plug-in yet, so nothing is prepared. The stream facts are kept and applied when load
    // adopts the plug-in.
    EXPECT_EQ (
        controller->prepareForRoutedStream (runningStream (9), { 2 }), HostedStreamPreparation::nothingToPrepare);
    load();
    const auto s = status();
    EXPECT_EQ (s.processingStatus, HostedPluginProcessingStatus::running);
    EXPECT_EQ (s.counterStreamToken, 9u);
    const auto description = controller->getPreparedHostedAudioDescription();
    ASSERT_TRUE (description.has_value());
    EXPECT_EQ (description->streamToken, 9u);
    EXPECT_EQ (description->maximumBlockSize, 128);
    // One input bus at index 0 with two channels and a stereo output follow from the default test
    // plug-in and the request of 2.
    EXPECT_EQ (description->inputBuses, (std::vector<HostedAudioInputBusDescription> { { 0, 2, 2 } }));
    EXPECT_EQ (description->outputBusChannelCounts, (std::vector<int> { 2 }));
    EXPECT_EQ (description->hostedGeneration, controller->getRuntimeDescription()->generation);
    EXPECT_EQ (sink.prepared, (std::vector<std::uint64_t> { description->hostedGeneration }));
    EXPECT_EQ (sink.lastStreamKey, 9u);

    // Releasing returns processing to inactive while the instance stays loaded. The sink must
    // release each generation it prepared.
    controller->releaseFromRoutedStream (HostedStreamReleaseReason::userStop);
    EXPECT_EQ (status().processingStatus, HostedPluginProcessingStatus::inactive);
    EXPECT_EQ (status().instanceStatus, HostedPluginInstanceStatus::loaded);
    EXPECT_FALSE (controller->getPreparedHostedAudioDescription().has_value());
    EXPECT_EQ (sink.released, sink.prepared);
}

} // namespace
} // namespace audio_quorvelin
