/*
 * Checks RoutingRepair::plan against a project whose default routing each case damages, then
 * compares the plan's outcome and exact message. RepairFixture builds an eight-input device and a
 * hosted plug-in, generates the default routing, and installs it as the project's routing. Cases
 * then address Audio Links by sorted position through link() and cut connections with the into and
 * outOf matchers. The default is always generated against eight plug-in inputs, while plan() sees
 * the fixture's `channels`-wide bus, so a case can hold more links than the plug-in accepts. Every
 * repaired plan must also validate and must plan as unchanged when repaired again.
 */
#include "core/RoutingRepair.h"
#include "PresentationTestSnapshots.h"
#include "core/DefaultRouting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace audio_quorvelin::test
{
namespace
{
/** A project on an eight-channel device with a hosted plug-in whose bus 0 has `channels`
    inputs, its routing the generated default, which each case then makes its own. */
struct RepairFixture
{
    // `channels` sets only the bus that plan() later sees. The default routing below is generated
    // as if the bus had eight inputs.
    explicit RepairFixture (int channels)
    {
        // Fixed identity values keep every fixture on the same project. The selected device uid
        // matches the FeasibilityInputDevice below, so physical paths resolve.
        project.instanceUuid = juce::Uuid ("00112233-4455-6677-8899-aabbccddeeff");
        project.selectedDeviceUid = "device";
        project.hosted.identity = gainIdentity();
        HostedPluginBusDescription bus;
        bus.busIndex = 0;
        bus.name = "Main";
        bus.enabled = true;
        bus.layout = juce::AudioChannelSet::discreteChannels (channels);
        model.inputBuses = { bus };
        FeasibilityInputDevice device;
        device.uid = "device";
        device.inputChannelCount = 8;
        // A widened copy of the bus model gives the default routing eight links whatever
        // `channels` is. With `channels` 6, plan() then finds two links beyond the plug-in's
        // inputs.
        HostedPluginBusModel eightInputs = model;
        eightInputs.inputBuses[0].layout = juce::AudioChannelSet::discreteChannels (8);
        // An empty result leaves project.routing untouched; the test asserts has_value before
        // using the fixture.
        generated = makeDefaultRoutingConfiguration (project, { device }, &eightInputs);
        if (generated.has_value())
            project.routing = *generated;
    }

    // Sorts a copy, so the routing's own vector order is unchanged. With eight generated links,
    // positions run 0 to 7.
    juce::Uuid link (int position) const
    {
        auto links = project.routing.logicalChannels;
        std::sort (links.begin(), links.end());
        return links[static_cast<std::size_t> (position)].uuid;
    }

    // True when the connection ends at the input of the given Audio Link.
    static bool into (const ChannelConnection& c, const juce::Uuid& uuid)
    {
        const auto* input = c.destination.getIf<LogicalChannelInputEndpoint>();
        return input != nullptr && input->logicalChannelUuid == uuid;
    }

    // True when the connection starts at the output of the given Audio Link.
    static bool outOf (const ChannelConnection& c, const juce::Uuid& uuid)
    {
        const auto* output = c.source.getIf<LogicalChannelOutputEndpoint>();
        return output != nullptr && output->logicalChannelUuid == uuid;
    }

    // Erase-remove idiom: drops every matching connection and shrinks the vector.
    void removeConnectionsWhere (const std::function<bool (const ChannelConnection&)>& match)
    {
        auto& connections = project.routing.connections;
        connections.erase (std::remove_if (connections.begin(), connections.end(), match), connections.end());
    }

    // Walks down from position 7 because link() re-sorts the remaining links on each call.
    // Removing position 6 first would leave seven links, and position 7 would then index past the
    // end. This helper relies on the routing holding exactly eight links.
    void removeLinksFrom (int position)
    {
        for (int p = 7; p >= position; --p)
        {
            const auto uuid = link (p);
            removeConnectionsWhere ([&] (const ChannelConnection& c) { return into (c, uuid) || outOf (c, uuid); });
            auto& links = project.routing.logicalChannels;
            links.erase (
                std::remove_if (links.begin(), links.end(), [&] (const LogicalChannel& l) { return l.uuid == uuid; }),
                links.end());
        }
    }

    // Plans from the current project, the generated default and the fixture's own bus model. That
    // model may be narrower than the eight inputs the default was built for.
    RoutingRepair::Plan plan() const { return RoutingRepair::plan (project, generated, &model); }

    PluginProjectState project;
    HostedPluginBusModel model;
    std::optional<RoutingConfiguration> generated;
};

TEST (RoutingRepair, AddsWhatIsMissingKeepsWhatIsThereAndSaysSo)
{
    // A named damage applied to a fresh fixture, the bus width that fixture uses, and the outcome
    // and message plan() must return.
    struct Case
    {
        const char* what;
        int busChannels;
        std::function<void (RepairFixture&)> change;
        RoutingRepair::Outcome outcome;
        juce::String message;
    };
    using Outcome = RoutingRepair::Outcome;
    const std::vector<Case> cases {
        { "two links lost their device and hosted paths", 8,
            [] (RepairFixture& f) {
                // Links 6 and 7 keep existing but lose every connection, so repair adds no links,
                // but two physical and two hosted paths.
                for (const int p : { 6, 7 })
                {
                    const auto uuid = f.link (p);
                    f.removeConnectionsWhere (
                        [&] (const ChannelConnection& c) { return f.into (c, uuid) || f.outOf (c, uuid); });
                }
            },
            Outcome::repaired,
            "Repair Routing added 0 Audio Links, 2 physical paths, and 2 hosted paths and preserved 6 existing "
            "paths." },
        { "two links are gone", 8, [] (RepairFixture& f) { f.removeLinksFrom (6); }, Outcome::repaired,
            "Repair Routing added 2 Audio Links, 2 physical paths, and 2 hosted paths and preserved 6 existing "
            "paths." },
        { "a link is fed from a device no longer selected", 8,
            [] (RepairFixture& f) {
                // Only link 0's physical feed is moved to a device that is not listed. The old
                // route counts as stale and is detached, and repair adds one physical path from
                // the selected device.
                const auto uuid = f.link (0);
                for (auto& c : f.project.routing.connections)
                    if (const auto* physical = c.source.getIf<PhysicalInputEndpoint>(); physical && f.into (c, uuid))
                        c.source = PhysicalInputEndpoint { "old device", physical->physicalChannelIndex };
            },
            Outcome::repaired,
            "Repair Routing added 0 Audio Links, 1 physical path, and 0 hosted paths and preserved 8 existing "
            "paths. 1 stale route was detached from the active graph." },
        { "the hosted input of a link is held by a custom route", 8,
            [] (RepairFixture& f) {
                // Link 1 loses its hosted path, and a custom route from link 0 takes hosted bus 0
                // input 1. Repair then has no free compatible input for link 1 and changes
                // nothing. The new route's order is the connection count, which places it last.
                const auto second = f.link (1);
                f.removeConnectionsWhere ([&] (const ChannelConnection& c) { return f.outOf (c, second); });
                f.project.routing.connections.push_back ({ juce::Uuid(), LogicalChannelOutputEndpoint { f.link (0) },
                    HostedProcessorInputEndpoint { f.project.routing.processorSlots.front(), 0, 1, {}, {} }, true,
                    static_cast<std::int32_t> (f.project.routing.connections.size()) });
            },
            Outcome::unchanged, "Compatible hosted inputs are already occupied by preserved custom routes." },
        { "links beyond the plug-in's inputs", 6, [] (RepairFixture&) {}, Outcome::unchanged,
            "2 Audio Links exceed the hosted plug-in's 6 available inputs." },
        { "no hosted plug-in", 8, [] (RepairFixture& f) { f.project.hosted.identity.reset(); }, Outcome::refused,
            "Repair Routing requires a loaded hosted plug-in with available input endpoints." },
        { "no Audio Links at all", 8,
            [] (RepairFixture& f) {
                // Without links or a generated default, there is nothing to repair from, and
                // plan() points to Rebuild Default Routing instead.
                f.removeLinksFrom (0);
                f.generated.reset();
            },
            Outcome::refused,
            "There are no compatible current paths to repair. Use Rebuild Default Routing to create a complete "
            "identity graph." },
    };
    for (const auto& c : cases)
    {
        // A fresh fixture per case, so damage never carries over between cases.
        RepairFixture fixture (c.busChannels);
        // A fatal assertion ends the whole test, because a fixture without a generated default
        // cannot stand for any case.
        ASSERT_TRUE (fixture.generated.has_value()) << c.what;
        c.change (fixture);
        const auto plan = fixture.plan();
        EXPECT_EQ (plan.outcome, c.outcome) << c.what;
        EXPECT_EQ (plan.message, c.message) << c.what;
        // Only a repaired plan carries a new routing to check; unchanged and refused plans stop
        // here.
        if (plan.outcome != Outcome::repaired)
            continue;
        // The second validate() call only supplies the error text shown when the first fails.
        EXPECT_TRUE (plan.routing.validate().wasOk()) << c.what << ": " << plan.routing.validate().getErrorMessage();
        // The copy keeps the same generated default and bus model, so only the routing differs
        // from the first plan.
        auto repaired = fixture;
        repaired.project.routing = plan.routing;
        EXPECT_EQ (repaired.plan().outcome, Outcome::unchanged) << c.what << ": a repaired routing needs no repair";
    }
}

} // namespace
} // namespace audio_quorvelin::test
