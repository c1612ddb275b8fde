/*
 * Builds, recognises and checks the default Audio Link routing. makeDefaultRoutingConfiguration
 * derives one link per position, a physical connection into it and, with a hosted plug-in, a
 * connection out of it, all with ids derived from the instance UUID. Because those ids are
 * deterministic, isStructurallyGeneratedDefaultRouting and isReplaceableByGeneratedDefault can
 * recompute them to tell a generated routing from a user's. removeHostedRoutingFrom strips the
 * hosted half, and applyZykRoutingContract rewrites a routing status to report how many string and
 * DI / auxiliary links are fed.
 */
#include "core/DefaultRouting.h"

#include <algorithm>
#include <set>

namespace audio_quorvelin
{
namespace
{
const juce::String diAuxRole = "optional.diAux";
const juce::String stringRole = "required.string";

// Holds a pointer into the bus model's inputBuses plus a channel within that bus, so it is valid
// only while that model lives.
struct HostedDestination
{
    const HostedPluginBusDescription* bus = nullptr;
    int channel = 0;
};

// Returns the first device whose uid matches, or null when none does.
const FeasibilityInputDevice* findDevice (const std::vector<FeasibilityInputDevice>& devices, const juce::String& uid)
{
    for (const auto& device : devices)
        if (device.uid == uid)
            return &device;
    return nullptr;
}

/** The physical channels the default uses, in order, or nothing when they do not fit. */
std::optional<std::vector<int>> physicalChannelList (const PluginProjectState& project, int deviceChannels)
{
    // An explicit selection is taken as given, in its order; otherwise the list is every device
    // channel in turn.
    std::vector<int> list;
    if (project.physicalChannelIntent.kind == PhysicalChannelIntentKind::explicitSelection)
        list = project.physicalChannelIntent.indices;
    else
        for (int index = 0; index < deviceChannels; ++index)
            list.push_back (index);
    const bool inside =
        std::all_of (list.begin(), list.end(), [&] (int index) { return index >= 0 && index < deviceChannels; });
    // Any index outside the device, or fewer than six entries, gives nothing. For example, an
    // explicit {2, 3, 4, 5, 6} has five entries and is refused, while a 10-channel device without
    // a selection gives 0..9, cut below to the link count.
    if (! inside || list.size() < 6)
        return std::nullopt;
    list.resize (std::min<std::size_t> (list.size(), zykDefaultAudioLinkCount));
    return list;
}

/** The hosted plug-in's active input channels in bus order, the first eight of them. */
std::vector<HostedDestination> hostedDestinations (const HostedPluginBusModel& model)
{
    // Buses are ordered by busIndex, not by their order in the model, and disabled buses add
    // nothing. Every channel of each enabled bus is listed, and the caller uses only the leading
    // ones.
    std::vector<const HostedPluginBusDescription*> buses;
    for (const auto& bus : model.inputBuses)
        buses.push_back (&bus);
    std::sort (buses.begin(), buses.end(), [] (auto* a, auto* b) { return a->busIndex < b->busIndex; });
    std::vector<HostedDestination> destinations;
    for (const auto* bus : buses)
        if (bus->enabled)
            for (int channel = 0; channel < bus->channelCount(); ++channel)
                destinations.push_back ({ bus, channel });
    return destinations;
}

/** Which physical list entry feeds the Audio Link at a position: with fewer than eight
    channels the DI / auxiliary links go without, first the second, then both. */
std::optional<int> physicalEntryFor (int position, int channelCount)
{
    // The list holds from six entries up to the link count, so the shortfall is never negative,
    // and any shortfall of two or more is handled as two. With eight links and seven channels,
    // position 1 is unfed and positions 2..7 read entries 1..6. With six channels, positions 0 and
    // 1 are unfed and position p reads entry p - 2.
    const int missingDiChannels = zykDefaultAudioLinkCount - channelCount;
    if (missingDiChannels == 0)
        return position;
    if (missingDiChannels == 1)
    {
        if (position == 1)
            return std::nullopt;
        return position == 0 ? 0 : position - 1;
    }
    if (position < 2)
        return std::nullopt;
    return position - 2;
}

std::vector<LogicalChannel> sortedAudioLinks (const RoutingConfiguration& routing)
{
    auto links = routing.logicalChannels;
    // Positions used below are indices in this sorted order, given by LogicalChannel's own
    // comparison, not its stored order field.
    std::sort (links.begin(), links.end());
    return links;
}

int positionOf (const std::vector<LogicalChannel>& sorted, const juce::Uuid& uuid)
{
    for (int position = 0; position < static_cast<int> (sorted.size()); ++position)
        if (sorted[static_cast<std::size_t> (position)].uuid == uuid)
            return position;
    // Returns -1 when no link has that UUID; callers then reject the connection.
    return -1;
}

bool isGeneratedAudioLinkList (const std::vector<LogicalChannel>& sorted, const juce::Uuid& instance)
{
    for (int position = 0; position < static_cast<int> (sorted.size()); ++position)
    {
        const auto& link = sorted[static_cast<std::size_t> (position)];
        // Each link must match exactly what makeDefaultRoutingConfiguration generates at its
        // position. An empty list passes, so callers check emptiness and count themselves.
        if (link.uuid != derivedRoutingUuid (instance, derived_uuid_kind::audioLink, position + 1) ||
            link.name != canonicalZykLogicalName (position) || ! link.enabled || link.order != position ||
            link.semanticRole != std::optional<juce::String> (canonicalZykSemanticRole (position)))
            return false;
    }
    return true;
}

juce::String contractText (int strings, int diChannels)
{
    // For example, 4 strings give "4/6 string channels connected; Incomplete routing", and 6
    // strings with 1 DI channel report 1 of 2 DI / auxiliary channels available.
    if (strings < 6)
        return juce::String (strings) + "/6 string channels connected; Incomplete routing";
    if (diChannels > 0)
        return "6/6 string channels connected; " + juce::String (diChannels) +
            " of 2 DI / auxiliary channels available";
    return "6/6 string channels connected; DI channels unavailable";
}

} // namespace

juce::String canonicalZykLogicalName (int position)
{
    // Positions 0 and 1 are DI / Auxiliary 1 and 2; from position 2 on they are String 1 onward,
    // so position 7 is String 6.
    if (position <= 1)
        return "DI / Auxiliary " + juce::String (position + 1);
    return "String " + juce::String (position - 1);
}

juce::String canonicalZykSemanticRole (int position) { return position <= 1 ? diAuxRole : stringRole; }

// XORing the kind into byte 0 and the position, big-endian, into bytes 12 to 15 always gives the
// same UUID for the same instance, kind and position, so a regenerated routing keeps its ids and
// checks can recompute them. For example, position 3 leaves bytes 12 to 14 alone and XORs byte 15
// with 3.
juce::Uuid derivedRoutingUuid (const juce::Uuid& instanceUuid, std::uint8_t kind, int oneBasedPosition)
{
    std::uint8_t bytes[16];
    std::copy (instanceUuid.getRawData(), instanceUuid.getRawData() + 16, bytes);
    const auto position = static_cast<std::uint32_t> (oneBasedPosition);
    bytes[0] ^= kind;
    bytes[12] ^= static_cast<std::uint8_t> (position >> 24);
    bytes[13] ^= static_cast<std::uint8_t> (position >> 16);
    bytes[14] ^= static_cast<std::uint8_t> (position >> 8);
    bytes[15] ^= static_cast<std::uint8_t> (position);
    return juce::Uuid (bytes);
}

juce::Uuid generatedProcessorSlotFor (const PluginProjectState& project)
{
    // Reusing an existing first slot keeps the hosted endpoints' slot stable when the default is
    // regenerated; with no slot, the instance UUID serves.
    return project.routing.processorSlots.empty() ? project.instanceUuid : project.routing.processorSlots.front();
}

std::optional<RoutingConfiguration> makeDefaultRoutingConfiguration (const PluginProjectState& project,
    const std::vector<FeasibilityInputDevice>& devices, const HostedPluginBusModel* busModel)
{
    // Gives nothing when no device is selected or found, its channels do not fit, the hosted
    // plug-in has fewer enabled input channels than links, or the result fails validation.
    if (project.selectedDeviceUid.isEmpty())
        return std::nullopt;
    const auto* device = findDevice (devices, project.selectedDeviceUid);
    if (device == nullptr)
        return std::nullopt;
    const auto physical = physicalChannelList (project, device->inputChannelCount);
    if (! physical)
        return std::nullopt;

    std::vector<HostedDestination> hosted;
    // The hosted half is built only with both a hosted identity and a bus model. Otherwise the
    // routing holds links and physical connections only, with no processor slot.
    const bool withHostedPart = project.hosted.identity.has_value() && busModel != nullptr;
    if (withHostedPart)
    {
        hosted = hostedDestinations (*busModel);
        if (hosted.size() < static_cast<std::size_t> (zykDefaultAudioLinkCount))
            return std::nullopt;
    }

    RoutingConfiguration routing;
    const auto& instance = project.instanceUuid;
    const auto slot = generatedProcessorSlotFor (project);
    if (withHostedPart)
        routing.processorSlots.push_back (slot);
    const int channelCount = static_cast<int> (physical->size());
    // Connection orders interleave: the physical connection into position p has order 2p and the
    // hosted one out of it 2p + 1, so an unfed DI link leaves a gap. For example, an explicit
    // selection of channels 2 to 7 leaves positions 0 and 1 unfed and feeds position 2 from
    // channel 2 with order 4.
    for (int position = 0; position < zykDefaultAudioLinkCount; ++position)
    {
        const auto linkUuid = derivedRoutingUuid (instance, derived_uuid_kind::audioLink, position + 1);
        routing.logicalChannels.push_back (
            { linkUuid, canonicalZykLogicalName (position), true, position, canonicalZykSemanticRole (position) });
        if (const auto entry = physicalEntryFor (position, channelCount))
            routing.connections.push_back (
                { derivedRoutingUuid (instance, derived_uuid_kind::physicalConnection, position + 1),
                    PhysicalInputEndpoint { project.selectedDeviceUid, (*physical)[static_cast<std::size_t> (*entry)] },
                    LogicalChannelInputEndpoint { linkUuid }, true, 2 * position });
        if (withHostedPart)
        {
            const auto& destination = hosted[static_cast<std::size_t> (position)];
            HostedProcessorInputEndpoint endpoint { slot, destination.bus->busIndex, destination.channel, {}, {} };
            // Labels are recorded only when the bus has a name, or a name for that channel;
            // otherwise they stay empty.
            if (destination.bus->name.isNotEmpty())
                endpoint.lastKnownBusLabel = destination.bus->name;
            if (destination.channel < static_cast<int> (destination.bus->channelNames.size()))
                endpoint.lastKnownChannelLabel =
                    destination.bus->channelNames[static_cast<std::size_t> (destination.channel)];
            routing.connections.push_back (
                { derivedRoutingUuid (instance, derived_uuid_kind::hostedConnection, position + 1),
                    LogicalChannelOutputEndpoint { linkUuid }, endpoint, true, 2 * position + 1 });
        }
    }
    // A failed validation gives nothing rather than a partial routing.
    if (routing.validate().failed())
        return std::nullopt;
    return routing;
}

bool isStructurallyGeneratedDefaultRouting (const PluginProjectState& project)
{
    const auto& routing = project.routing;
    const auto& instance = project.instanceUuid;
    // This recognises the generated shape, not its channels. Neither the device and physical
    // channel a connection reads nor the connection order fields are compared, so a rewiring that
    // keeps the generated ids still counts as generated.
    if (! routing.channelGroups.empty() || routing.logicalChannels.empty() || routing.connections.empty())
        return false;
    const auto sorted = sortedAudioLinks (routing);
    if (! isGeneratedAudioLinkList (sorted, instance))
        return false;

    std::set<int> physicalPaths, hostedPaths;
    std::set<std::pair<int, int>> hostedChannels;
    for (const auto& connection : routing.connections)
    {
        if (! connection.enabled)
            return false;
        const auto* physical = connection.source.getIf<PhysicalInputEndpoint>();
        const auto* linkInput = connection.destination.getIf<LogicalChannelInputEndpoint>();
        const auto* linkOutput = connection.source.getIf<LogicalChannelOutputEndpoint>();
        const auto* hostedInput = connection.destination.getIf<HostedProcessorInputEndpoint>();
        if (physical != nullptr && linkInput != nullptr)
        {
            const int position = positionOf (sorted, linkInput->logicalChannelUuid);
            // Each link may be fed once, from a non-negative channel, by the connection whose UUID
            // is derived for its position.
            if (position < 0 || ! physicalPaths.insert (position).second || physical->physicalChannelIndex < 0 ||
                connection.uuid != derivedRoutingUuid (instance, derived_uuid_kind::physicalConnection, position + 1))
                return false;
        }
        else if (linkOutput != nullptr && hostedInput != nullptr)
        {
            const int position = positionOf (sorted, linkOutput->logicalChannelUuid);
            // Each link may feed one hosted channel, and no two links may feed the same bus and
            // channel.
            if (position < 0 || ! hostedPaths.insert (position).second || hostedInput->busIndex < 0 ||
                hostedInput->channelIndex < 0 ||
                connection.uuid != derivedRoutingUuid (instance, derived_uuid_kind::hostedConnection, position + 1) ||
                ! hostedChannels.insert ({ hostedInput->busIndex, hostedInput->channelIndex }).second)
                return false;
        }
        else
            return false;
    }
    // The links must number exactly the link count, with six to eight of them fed.
    if (sorted.size() != static_cast<std::size_t> (zykDefaultAudioLinkCount) || physicalPaths.size() < 6 ||
        physicalPaths.size() > 8)
        return false;
    // A hosted half must be complete, with eight hosted paths and one slot; without a hosted half,
    // at most a leftover slot is allowed.
    if (hostedPaths.size() == 8)
        return routing.processorSlots.size() == 1;
    return hostedPaths.empty() && routing.processorSlots.size() <= 1;
}

bool isReplaceableByGeneratedDefault (const RoutingConfiguration& current, const RoutingConfiguration& generated)
{
    // An empty routing can always be replaced.
    if (current.logicalChannels.empty() && current.channelGroups.empty() && current.connections.empty())
        return true;
    if (! current.channelGroups.empty() || current.logicalChannels != generated.logicalChannels)
        return false;
    // Every current connection must come from a physical input and equal some generated one in
    // UUID, source, destination and enabled state. Order is not compared, and any hosted
    // connection makes the routing irreplaceable.
    if (current.connections.size() < 6 || current.connections.size() > 8)
        return false;
    return std::all_of (
        current.connections.begin(), current.connections.end(), [&] (const ChannelConnection& connection) {
            if (connection.source.getIf<PhysicalInputEndpoint>() == nullptr)
                return false;
            return std::any_of (
                generated.connections.begin(), generated.connections.end(), [&] (const ChannelConnection& other) {
                    return other.uuid == connection.uuid && other.source == connection.source &&
                        other.destination == connection.destination && other.enabled == connection.enabled;
                });
        });
}

void removeHostedRoutingFrom (RoutingConfiguration& routing)
{
    auto& connections = routing.connections;
    connections.erase (std::remove_if (connections.begin(), connections.end(),
                           [] (const ChannelConnection& connection) {
                               return connection.source.getIf<LogicalChannelOutputEndpoint>() != nullptr ||
                                   connection.destination.getIf<HostedProcessorInputEndpoint>() != nullptr;
                           }),
        connections.end());
    // Renumbering by vector position closes the gaps the hosted connections left; for example,
    // orders 0, 2, 4 become 0, 1, 2.
    routing.processorSlots.clear();
    for (std::size_t index = 0; index < connections.size(); ++index)
        connections[index].order = static_cast<std::int32_t> (index);
}

RoutingStatus applyZykRoutingContract (
    RoutingStatus status, const PluginProjectState& project, const std::vector<FeasibilityInputDevice>& devices)
{
    const auto sorted = sortedAudioLinks (project.routing);
    // A routing whose link count differs from the default is returned unchanged.
    if (sorted.size() != static_cast<std::size_t> (zykDefaultAudioLinkCount))
        return status;
    const auto* device = findDevice (devices, project.selectedDeviceUid);
    // Without a found device the channel count is 0, so no link counts as connected and the status
    // reports 0/6.
    const int channelCount = device != nullptr ? device->inputChannelCount : 0;
    const auto& intent = project.physicalChannelIntent;
    const bool explicitIntent = intent.kind == PhysicalChannelIntentKind::explicitSelection;

    int strings = 0, diChannels = 0;
    for (int position = 0; position < zykDefaultAudioLinkCount; ++position)
    {
        const auto& linkUuid = sorted[static_cast<std::size_t> (position)].uuid;
        const bool connected = std::any_of (project.routing.connections.begin(), project.routing.connections.end(),
            [&] (const ChannelConnection& connection) {
                const auto* physical = connection.source.getIf<PhysicalInputEndpoint>();
                const auto* linkInput = connection.destination.getIf<LogicalChannelInputEndpoint>();
                if (! connection.enabled || physical == nullptr || linkInput == nullptr)
                    return false;
                const int index = physical->physicalChannelIndex;
                // With an explicit selection, a connection from a channel outside that selection
                // does not count, even when the device has that channel.
                if (explicitIntent &&
                    std::find (intent.indices.begin(), intent.indices.end(), index) == intent.indices.end())
                    return false;
                return linkInput->logicalChannelUuid == linkUuid && physical->deviceUid == project.selectedDeviceUid &&
                    index >= 0 && index < channelCount;
            });
        if (connected)
            (position >= 2 ? strings : diChannels) += 1;
    }

    const auto text = contractText (strings, diChannels);
    status.allStringsConnected = strings >= 6;
    // Fewer than six strings overrides whatever preparation, error and message the status held.
    if (strings < 6)
    {
        status.preparation = RoutingPreparationStatus::unresolvedEndpoints;
        status.error = RoutingErrorCode::unresolvedPhysicalEndpoint;
        status.message = text;
    }
    else if (status.error == RoutingErrorCode::none || status.message.isEmpty())
        status.message = text;
    else
        status.message = text + ". " + status.message;
    return status;
}

} // namespace audio_quorvelin
