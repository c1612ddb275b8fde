/*
 * Checks the generated default routing. makeDefaultRoutingConfiguration builds links, connections
 * and processor slots from a project, its device list and an optional hosted bus model, or returns
 * nothing when the routing could not be whole. Helpers make a project on a fixed instance UUID, a
 * single listed device of a given channel count, and discrete input buses. Later tests pass
 * generated configurations to isStructurallyGeneratedDefaultRouting,
 * isReplaceableByGeneratedDefault and removeHostedRoutingFrom, and to applyZykRoutingContract,
 * which turns the connections into the string and DI status text.
 */
#include "core/DefaultRouting.h"
#include "PresentationTestSnapshots.h"

#include <gtest/gtest.h>

namespace audio_quorvelin::test
{
namespace
{
// A fixed instance, so the derived link and connection UUIDs can be compared as exact strings.
const juce::Uuid instance ("00112233-4455-6677-8899-aabbccddeeff");

// Only the instance and the selected device are set; channel intent, hosted identity and routing
// keep their defaults, which several tests then override.
PluginProjectState projectOn (const juce::String& uid)
{
    PluginProjectState project;
    project.instanceUuid = instance;
    project.selectedDeviceUid = uid;
    return project;
}

// The one device's uid matches projectOn ("device"), so a project on any other uid finds no listed
// device.
std::vector<FeasibilityInputDevice> devicesWith (int channels)
{
    FeasibilityInputDevice device;
    device.uid = "device";
    device.name = "Device";
    device.inputChannelCount = channels;
    return { device };
}

// The name "Bus N" is what the hosted test expects back as each endpoint's last known bus label.
HostedPluginBusDescription bus (int index, int channels, bool enabled = true)
{
    HostedPluginBusDescription description;
    description.busIndex = index;
    description.name = "Bus " + juce::String (index);
    description.enabled = enabled;
    description.layout = juce::AudioChannelSet::discreteChannels (channels);
    for (int channel = 0; channel < channels; ++channel)
        description.channelNames.push_back ("Ch " + juce::String (channel + 1));
    return description;
}

// Connections whose source is not a physical input are skipped, so hosted paths do not show up in
// the result.
std::vector<std::pair<int, int>> physicalPairs (const RoutingConfiguration& routing)
{
    std::vector<std::pair<int, int>> pairs; // (connection order, physical channel)
    for (const auto& connection : routing.connections)
        if (const auto* physical = connection.source.getIf<PhysicalInputEndpoint>())
            pairs.push_back ({ connection.order, physical->physicalChannelIndex });
    return pairs;
}

TEST (DefaultRouting, EightAudioLinksWithNamesRolesAndDerivedIdentities)
{
    // A null bus model asks for physical routing only, which also leaves no processor slot.
    const auto routing = makeDefaultRoutingConfiguration (projectOn ("device"), devicesWith (8), nullptr);
    ASSERT_TRUE (routing.has_value());
    const char* names[] = { "DI / Auxiliary 1", "DI / Auxiliary 2", "String 1", "String 2", "String 3", "String 4",
        "String 5", "String 6" };
    ASSERT_EQ (routing->logicalChannels.size(), 8u);
    for (int k = 0; k < 8; ++k)
    {
        const auto& link = routing->logicalChannels[static_cast<std::size_t> (k)];
        EXPECT_EQ (link.name, names[k]);
        EXPECT_EQ (link.order, k);
        // The first two links are the optional DI / auxiliary pair; the other six are the required
        // strings.
        EXPECT_EQ (link.semanticRole, std::optional<juce::String> (k < 2 ? "optional.diAux" : "required.string"));
    }
    // Byte 0 XOR 0x31 and byte 15 XOR the position: worked for positions 1 and 8; then a
    // position that reaches all four bytes: cc dd ee ff XOR 01 02 03 04 = cd df ed fb.
    EXPECT_EQ (routing->logicalChannels[0].uuid.toDashedString(), "31112233-4455-6677-8899-aabbccddeefe");
    EXPECT_EQ (routing->logicalChannels[7].uuid.toDashedString(), "31112233-4455-6677-8899-aabbccddeef7");
    // Connection 0 and link 0 share position 1, so their UUIDs differ only in the first byte.
    EXPECT_EQ (routing->connections[0].uuid.toDashedString(), "51112233-4455-6677-8899-aabbccddeefe");
    EXPECT_TRUE (routing->processorSlots.empty());
    EXPECT_EQ (
        derivedRoutingUuid (instance, 0x71, 0x01020304).toDashedString(), "71112233-4455-6677-8899-aabbcddfedfb");

    auto otherProject = projectOn ("device");
    otherProject.instanceUuid = juce::Uuid ("ffeeddcc-bbaa-9988-7766-554433221100");
    const auto other = makeDefaultRoutingConfiguration (otherProject, devicesWith (8), nullptr);
    // Another instance UUID changes the derived UUIDs, so two projects do not share link
    // identities.
    EXPECT_NE (other->logicalChannels[0].uuid, routing->logicalChannels[0].uuid);
}

TEST (DefaultRouting, PhysicalChannelsFillTheStringsFirst)
{
    struct Case
    {
        int deviceChannels;
        std::vector<std::pair<int, int>> expected; // (order, channel)
    };
    // Physical connections take order 2k for link k, and the strings (links 2 to 7) get channels
    // first. With 6 channels both DI links stay unconnected. With 7, the one spare channel goes to
    // the first DI link at order 0, and the strings take channels 1 to 6. With 10, all eight links
    // are fed from channels 0 to 7, and 8 and 9 stay unused.
    for (const auto& c : { Case { 6, { { 4, 0 }, { 6, 1 }, { 8, 2 }, { 10, 3 }, { 12, 4 }, { 14, 5 } } },
             Case { 7, { { 0, 0 }, { 4, 1 }, { 6, 2 }, { 8, 3 }, { 10, 4 }, { 12, 5 }, { 14, 6 } } },
             Case { 10, { { 0, 0 }, { 2, 1 }, { 4, 2 }, { 6, 3 }, { 8, 4 }, { 10, 5 }, { 12, 6 }, { 14, 7 } } } })
    {
        const auto routing =
            makeDefaultRoutingConfiguration (projectOn ("device"), devicesWith (c.deviceChannels), nullptr);
        ASSERT_TRUE (routing.has_value()) << c.deviceChannels;
        EXPECT_EQ (physicalPairs (*routing), c.expected) << c.deviceChannels;
    }
}

TEST (DefaultRouting, NoDefaultWhenItCannotBeMadeWhole)
{
    auto outsideDevice = projectOn ("device");
    // Channel 9 lies outside an eight-channel device.
    outsideDevice.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 1, 2, 3, 4, 9 } };
    auto fiveChannels = projectOn ("device");
    // Five chosen channels are one short of the six strings.
    fiveChannels.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 1, 2, 3, 4 } };
    auto stereoPlugin = projectOn ("device");
    stereoPlugin.hosted.identity = gainIdentity();
    HostedPluginBusModel stereo;
    stereo.inputBuses = { bus (0, 2) };

    EXPECT_FALSE (makeDefaultRoutingConfiguration (projectOn (""), devicesWith (8), nullptr));
    EXPECT_FALSE (makeDefaultRoutingConfiguration (projectOn ("unlisted"), devicesWith (8), nullptr));
    EXPECT_FALSE (makeDefaultRoutingConfiguration (outsideDevice, devicesWith (8), nullptr));
    EXPECT_FALSE (makeDefaultRoutingConfiguration (fiveChannels, devicesWith (8), nullptr));
    EXPECT_FALSE (makeDefaultRoutingConfiguration (projectOn ("device"), devicesWith (5), nullptr));
    // A hosted plug-in whose only input bus has two channels yields no default at all, not a
    // physical-only one in its place.
    EXPECT_FALSE (makeDefaultRoutingConfiguration (stereoPlugin, devicesWith (8), &stereo))
        << "not a physical-only one";
}

TEST (DefaultRouting, HostedPathsFollowActiveBusesInIndexOrder)
{
    auto project = projectOn ("device");
    project.hosted.identity = gainIdentity();
    HostedPluginBusModel model;
    // Bus 2 is disabled, so its eight channels take nothing even though it is listed before bus 0.
    model.inputBuses = { bus (1, 4), bus (2, 8, false), bus (0, 4) }; // reported as 1, 2, 0
    const auto routing = makeDefaultRoutingConfiguration (project, devicesWith (8), &model);
    ASSERT_TRUE (routing.has_value());
    ASSERT_EQ (routing->processorSlots, std::vector<juce::Uuid> { instance });
    std::vector<std::pair<int, int>> hosted;
    for (const auto& connection : routing->connections)
        if (const auto* input = connection.destination.getIf<HostedProcessorInputEndpoint>())
        {
            hosted.push_back ({ input->busIndex, input->channelIndex });
            // Hosted connections take odd orders, between the even ones of the physical paths.
            EXPECT_EQ (connection.order % 2, 1);
            EXPECT_EQ (input->lastKnownBusLabel, std::optional<juce::String> ("Bus " + juce::String (input->busIndex)));
        }
    // Active buses are filled in index order: all four channels of bus 0, then bus 1.
    const std::vector<std::pair<int, int>> expected { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 }, { 1, 0 }, { 1, 1 },
        { 1, 2 }, { 1, 3 } };
    EXPECT_EQ (hosted, expected);
    project.routing = *routing;
    // The generated shape is recognised with its hosted half too.
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (project));
}

TEST (DefaultRouting, RecognisesOnlyTheGeneratedShape)
{
    auto project = projectOn ("device");
    project.routing = *makeDefaultRoutingConfiguration (project, devicesWith (8), nullptr);
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (project));

    struct Case
    {
        const char* name;
        std::function<void (RoutingConfiguration&)> change;
    };
    // Each change below, made alone to a fresh copy, is enough to make the routing no longer count
    // as generated.
    for (const auto& c : std::vector<Case> {
             { "renamed link", [] (auto& r) { r.logicalChannels[3].name = "Low E"; } },
             { "disabled connection", [] (auto& r) { r.connections[0].enabled = false; } },
             { "foreign connection UUID", [] (auto& r) { r.connections[2].uuid = juce::Uuid(); } },
             { "only five physical paths", [] (auto& r) { r.connections.resize (5); } },
             { "a group",
                 [] (auto& r) {
                     // Any channel group, even an empty one, breaks the shape.
                     r.channelGroups.push_back ({ juce::Uuid(), "Group", 0, {} });
                 } },
             { "seven links", [] (auto& r) { r.logicalChannels.pop_back(); } },
         })
    {
        auto changed = project;
        c.change (changed.routing);
        EXPECT_FALSE (isStructurallyGeneratedDefaultRouting (changed)) << c.name;
    }
    auto otherDevice = project; // device UIDs are not compared
    // Every connection of a physical-only default has a physical source, so std::get finds one
    // each time.
    for (auto& connection : otherDevice.routing.connections)
        std::get<PhysicalInputEndpoint> (connection.source.value).deviceUid = "elsewhere";
    EXPECT_TRUE (isStructurallyGeneratedDefaultRouting (otherDevice));
}

TEST (DefaultRouting, APhysicalOnlyDefaultIsUpgradedButACustomOneIsNot)
{
    auto project = projectOn ("device");
    const auto physicalOnly = *makeDefaultRoutingConfiguration (project, devicesWith (6), nullptr);
    project.hosted.identity = gainIdentity();
    HostedPluginBusModel model;
    model.inputBuses = { bus (0, 8) };
    const auto full = *makeDefaultRoutingConfiguration (project, devicesWith (6), &model);
    // An empty routing counts as replaceable.
    EXPECT_TRUE (isReplaceableByGeneratedDefault ({}, full));
    // The physical-only default made before a plug-in was hosted may be upgraded to the full one.
    EXPECT_TRUE (isReplaceableByGeneratedDefault (physicalOnly, full));
    auto renamed = physicalOnly;
    renamed.logicalChannels[2].name = "Low E";
    // One renamed link makes the routing custom, so it is kept.
    EXPECT_FALSE (isReplaceableByGeneratedDefault (renamed, full));
    EXPECT_FALSE (isReplaceableByGeneratedDefault (full, full)) << "hosted paths are no physical-only default";
}

TEST (DefaultRouting, StrippingTheHostedHalfKeepsPhysicalRoutesInOrder)
{
    auto project = projectOn ("device");
    project.hosted.identity = gainIdentity();
    HostedPluginBusModel model;
    model.inputBuses = { bus (0, 8) };
    auto routing = *makeDefaultRoutingConfiguration (project, devicesWith (8), &model);
    // With 8 channels the physical connections had orders 0, 2 through 14; after stripping they
    // are renumbered 0 to 7 in the same sequence.
    removeHostedRoutingFrom (routing);
    EXPECT_TRUE (routing.processorSlots.empty());
    EXPECT_EQ (routing.logicalChannels.size(), 8u);
    ASSERT_EQ (routing.connections.size(), 8u);
    for (int index = 0; index < 8; ++index)
    {
        EXPECT_EQ (routing.connections[static_cast<std::size_t> (index)].order, index);
        EXPECT_NE (
            routing.connections[static_cast<std::size_t> (index)].source.getIf<PhysicalInputEndpoint>(), nullptr);
    }
}

TEST (RoutingContract, CountsStringsAndDiChannelsFedFromTheSelectedDevice)
{
    RoutingStatus ready;
    ready.preparation = RoutingPreparationStatus::ready;
    RoutingStatus engineError = ready;
    engineError.error = RoutingErrorCode::missingInputChannel;
    engineError.message = "A channel is missing.";

    struct Case
    {
        const char* name;
        int deviceChannels;
        int removedPhysicalPaths; // from the start of the connection list
        RoutingStatus engine;
        RoutingPreparationStatus preparation;
        RoutingErrorCode error;
        const char* message;
    };
    // Eight channels feed both DI links, seven only the first, and six none. The engine's own
    // message follows the contract text after a full stop.
    for (const auto& c : { Case { "eight", 8, 0, ready, RoutingPreparationStatus::ready, RoutingErrorCode::none,
                               "6/6 string channels connected; 2 of 2 DI / auxiliary channels available" },
             Case { "seven with an engine error", 7, 0, engineError, RoutingPreparationStatus::ready,
                 RoutingErrorCode::missingInputChannel,
                 "6/6 string channels connected; 1 of 2 DI / auxiliary channels available. A channel is missing." },
             Case { "six", 6, 0, ready, RoutingPreparationStatus::ready, RoutingErrorCode::none,
                 "6/6 string channels connected; DI channels unavailable" },
             Case { "five strings although the engine is ready", 6, 1, ready,
                 RoutingPreparationStatus::unresolvedEndpoints, RoutingErrorCode::unresolvedPhysicalEndpoint,
                 "5/6 string channels connected; Incomplete routing" } })
    {
        auto project = projectOn ("device");
        project.routing = *makeDefaultRoutingConfiguration (project, devicesWith (c.deviceChannels), nullptr);
        // With six channels the DI links have no connection, so removing the first connection cuts
        // the first string, and the contract reports unresolved endpoints even though the engine
        // said ready.
        project.routing.connections.erase (
            project.routing.connections.begin(), project.routing.connections.begin() + c.removedPhysicalPaths);
        const auto status = applyZykRoutingContract (c.engine, project, devicesWith (c.deviceChannels));
        EXPECT_EQ (status.preparation, c.preparation) << c.name;
        EXPECT_EQ (status.error, c.error) << c.name;
        EXPECT_EQ (status.message, c.message) << c.name;
        // The flag follows the string count alone: it is true only for 6/6.
        EXPECT_EQ (status.allStringsConnected, juce::String (c.message).startsWith ("6/6")) << c.name;
    }

    auto sevenLinks = projectOn ("device");
    sevenLinks.routing = *makeDefaultRoutingConfiguration (sevenLinks, devicesWith (8), nullptr);
    sevenLinks.routing.logicalChannels.pop_back();
    // Without all eight links the contract adds no text.
    EXPECT_EQ (applyZykRoutingContract (ready, sevenLinks, devicesWith (8)).message, "") << "no contract text at all";
}

} // namespace
} // namespace audio_quorvelin::test
