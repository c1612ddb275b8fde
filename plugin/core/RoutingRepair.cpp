/*
 * Builds a Repair Routing plan over a copy of the project's routing. plan first checks that a
 * hosted plug-in, its primary input bus and a processor slot exist. The steps then run in a fixed
 * order: missing links, then device paths into those links, then hosted paths out of them. Each
 * step only appends or disables connections in `working` and raises a counter, and the counters
 * alone decide between repaired and unchanged and word the message. New connection identities come
 * from derivedRoutingUuid, retried over a range of constants so that none repeats an existing
 * connection's identity.
 */
#include "core/RoutingRepair.h"

#include "core/DefaultRouting.h"
#include "core/RoutingChangeNotificationRules.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
// One refusal sentence serves every case where the plug-in, its bus model or a processor slot is
// missing.
const juce::String needsHostedPlugin =
    "Repair Routing requires a loaded hosted plug-in with available input endpoints.";

// The number followed by the matching tail: counted (2, " hosted path", " hosted paths") gives "2
// hosted paths". The tails carry their own leading space.
juce::String counted (int count, const char* singular, const char* plural)
{
    return juce::String (count) + (count == 1 ? singular : plural);
}

bool connectionUuidTaken (const RoutingConfiguration& routing, const juce::Uuid& uuid)
{
    return std::any_of (routing.connections.begin(), routing.connections.end(),
        [&] (const ChannelConnection& connection) { return connection.uuid == uuid; });
}

/** The derived identity of a repaired path, trying the kind's other constants while one is
    taken; nothing when every variant is taken. */
std::optional<juce::Uuid> repairedConnectionUuid (
    const RoutingConfiguration& routing, const juce::Uuid& instance, bool hosted, int oneBasedPosition)
{
    // Hosted and physical repairs start from different constants and may try different numbers of
    // further ones.
    const int first = hosted ? 0x72 : 0x52;
    const int variants = hosted ? 112 : 30;
    auto uuid = derivedRoutingUuid (instance, static_cast<std::uint8_t> (first), oneBasedPosition);
    // Tries the base constant, then first + 1, first + 2 and so on, one per taken identity: when
    // the base and first + 1 are both taken, the third try uses first + 2. Once `variants` further
    // tries are taken too, the path gets no identity.
    for (int attempt = 0; connectionUuidTaken (routing, uuid); ++attempt)
    {
        if (attempt >= variants)
            return std::nullopt;
        uuid =
            derivedRoutingUuid (instance, static_cast<std::uint8_t> (first + 1 + attempt % variants), oneBasedPosition);
    }
    return uuid;
}

// Matches on the bus's busIndex field, not its position in inputBuses; null when the model has no
// such bus.
const HostedPluginBusDescription* inputBus (const HostedPluginBusModel& model, int busIndex)
{
    for (const auto& bus : model.inputBuses)
        if (bus.busIndex == busIndex)
            return &bus;
    return nullptr;
}

// Takes the links by value, so the caller's vector keeps its stored order.
std::vector<LogicalChannel> inOrder (std::vector<LogicalChannel> links)
{
    std::sort (links.begin(), links.end());
    return links;
}

/** The generated default's connection from the device into `link`, if it has one. */
const ChannelConnection* physicalSourceOf (const RoutingConfiguration& generated, const LogicalChannel& link)
{
    // Only a connection from a physical input into this link's input counts, and the first one
    // found wins.
    const auto found = std::find_if (generated.connections.begin(), generated.connections.end(), [&] (const auto& c) {
        const auto* input = c.destination.template getIf<LogicalChannelInputEndpoint>();
        return c.source.template getIf<PhysicalInputEndpoint>() != nullptr && input != nullptr &&
            input->logicalChannelUuid == link.uuid;
    });
    return found != generated.connections.end() ? &*found : nullptr;
}
} // namespace

// Refusals are checked in order: no hosted plug-in, no bus model or no processor slot; then no bus
// with index 0, or one without channels.
RoutingRepair::Plan RoutingRepair::plan (const PluginProjectState& project,
    const std::optional<RoutingConfiguration>& generated, const HostedPluginBusModel* model)
{
    if (! project.hosted.identity.has_value() || model == nullptr || project.routing.processorSlots.empty())
        return { Outcome::refused, needsHostedPlugin, {} };
    const auto* primary = inputBus (*model, 0);
    if (primary == nullptr || primary->channelCount() == 0)
        return { Outcome::refused, "The hosted plug-in has no compatible primary input endpoints to repair.", {} };

    RoutingRepair repair (project, *model, *primary);
    // Without a generated default, no links or device paths are added; only links already present
    // can get hosted paths.
    if (generated.has_value())
    {
        repair.addMissingLinks (*generated);
        repair.addPhysicalPaths (*generated);
    }
    // Checked after links are added, so an empty routing is still repaired when the generated
    // default has links.
    if (repair.sorted.empty())
        return { Outcome::refused,
            "There are no compatible current paths to repair. Use Rebuild Default Routing to "
            "create a complete identity graph.",
            {} };
    repair.addHostedPaths();
    // Preserved, exceeding and occupied counts are not changes; the unchanged plan explains them
    // instead.
    if (! repair.changedAnything())
        return repair.unchanged();

    normalizeRoutingOrder (repair.working);
    return { Outcome::repaired, repair.describeRepair(), std::move (repair.working) };
}

// Keeps references to plan's arguments, which outlive the repair because it lives only inside
// plan. `sorted` is built from `working`, so `working` must be declared first.
RoutingRepair::RoutingRepair (
    const PluginProjectState& projectToRepair, const HostedPluginBusModel& buses, const HostedPluginBusDescription& bus)
    : project (projectToRepair)
    , model (buses)
    , primary (bus)
    , working (projectToRepair.routing)
    , sorted (inOrder (working.logicalChannels))
{}

// Appends default links by count, not by identity. With 2 existing links and 4 default ones,
// defaults[2] and defaults[3] are appended. Each gets a fresh random identity when its own is null
// or already used, and an order equal to the link count at that moment.
void RoutingRepair::addMissingLinks (const RoutingConfiguration& generated)
{
    const auto defaults = inOrder (generated.logicalChannels);
    const auto taken = [&] (const juce::Uuid& uuid) {
        return std::any_of (working.logicalChannels.begin(), working.logicalChannels.end(),
            [&] (const LogicalChannel& existing) { return existing.uuid == uuid; });
    };
    while (sorted.size() < defaults.size())
    {
        auto link = defaults[sorted.size()];
        while (link.uuid.isNull() || taken (link.uuid))
            link.uuid = juce::Uuid();
        link.order = static_cast<std::int32_t> (working.logicalChannels.size());
        working.logicalChannels.push_back (link);
        sorted.push_back (link);
        ++addedLinks;
    }
}

// Pairs the i-th default link with the i-th working link by sorted position; after
// addMissingLinks, `sorted` is at least as long as `defaults`. The default supplies the physical
// source, and i + 1 seeds the identity.
void RoutingRepair::addPhysicalPaths (const RoutingConfiguration& generated)
{
    const auto defaults = inOrder (generated.logicalChannels);
    for (std::size_t i = 0; i < defaults.size(); ++i)
        if (const auto* source = physicalSourceOf (generated, defaults[i]))
            addPhysicalPath (source->source, sorted[i], static_cast<int> (i) + 1);
}

void RoutingRepair::addPhysicalPath (const RoutingEndpoint& source, const LogicalChannel& link, int oneBasedPosition)
{
    const RoutingEndpoint target = LogicalChannelInputEndpoint { link.uuid };
    const auto same = std::find_if (working.connections.begin(), working.connections.end(),
        [&] (const auto& c) { return c.source == source && c.destination == target; });
    // An identical path, enabled or not, is enabled again and nothing is appended.
    if (same != working.connections.end())
    {
        same->enabled = true;
        return;
    }
    // A route from a device that is no longer the selected one gives way; any other keeps
    // the link.
    bool targetOccupied = false;
    // Every enabled route into the link is checked, even after one occupies it. So routes from
    // other devices are detached whether or not the new path is then added.
    for (auto& connection : working.connections)
    {
        if (! connection.enabled || connection.destination != target)
            continue;
        const auto* physical = connection.source.getIf<PhysicalInputEndpoint>();
        if (physical != nullptr && physical->deviceUid != project.selectedDeviceUid)
        {
            connection.enabled = false;
            ++detached;
        }
        else
            targetOccupied = true;
    }
    // A link held by a non-physical route, or by a route from the selected device, gets no new
    // physical path.
    if (targetOccupied)
        return;
    const auto uuid = repairedConnectionUuid (working, project.instanceUuid, false, oneBasedPosition);
    if (! uuid.has_value())
        return;
    working.connections.push_back (
        { *uuid, source, target, true, static_cast<std::int32_t> (working.connections.size()) });
    ++addedPhysical;
}

// Links map to hosted channels by sorted position: the link at position i gets channel i of the
// primary bus. With 3 links and a 2-channel bus, the link at position 2 counts as exceeding if it
// has no usable path.
void RoutingRepair::addHostedPaths()
{
    for (std::size_t i = 0; i < sorted.size(); ++i)
    {
        const int channel = static_cast<int> (i);
        if (hasUsableHostedPath (sorted[i]))
            ++preserved;
        else if (channel >= primary.channelCount())
            ++exceeding;
        else
            addHostedPath (sorted[i], channel);
    }
}

// A usable path is enabled, starts at this link's output and reaches the first processor slot on
// any bus the model knows, within that bus's channel count. The first slot exists because plan
// refuses an empty slot list.
bool RoutingRepair::hasUsableHostedPath (const LogicalChannel& link) const
{
    const auto slot = working.processorSlots.front();
    return std::any_of (working.connections.begin(), working.connections.end(), [&] (const auto& c) {
        const auto* output = c.source.template getIf<LogicalChannelOutputEndpoint>();
        const auto* input = c.destination.template getIf<HostedProcessorInputEndpoint>();
        if (! c.enabled || output == nullptr || input == nullptr || output->logicalChannelUuid != link.uuid)
            return false;
        const auto* bus = inputBus (model, input->busIndex);
        return input->processorSlotUuid == slot && bus != nullptr && input->channelIndex < bus->channelCount();
    });
}

// A destination held by any enabled connection, whatever its source, is left to it and counted as
// occupied.
void RoutingRepair::addHostedPath (const LogicalChannel& link, int channel)
{
    const auto slot = working.processorSlots.front();
    const RoutingEndpoint destination = HostedProcessorInputEndpoint { slot, primary.busIndex, channel, {}, {} };
    if (std::any_of (working.connections.begin(), working.connections.end(),
            [&] (const auto& c) { return c.enabled && c.destination == destination; }))
    {
        ++occupied;
        return;
    }
    const auto uuid = repairedConnectionUuid (working, project.instanceUuid, true, channel + 1);
    if (! uuid.has_value())
        return;
    HostedProcessorInputEndpoint endpoint { slot, primary.busIndex, channel, {}, {} };
    if (primary.name.isNotEmpty())
        endpoint.lastKnownBusLabel = primary.name;
    if (channel < static_cast<int> (primary.channelNames.size()))
        endpoint.lastKnownChannelLabel = primary.channelNames[static_cast<std::size_t> (channel)];
    working.connections.push_back ({ *uuid, LogicalChannelOutputEndpoint { link.uuid }, endpoint, true,
        static_cast<std::int32_t> (working.connections.size()) });
    ++addedHosted;
}

bool RoutingRepair::changedAnything() const
{
    return addedLinks != 0 || addedPhysical != 0 || addedHosted != 0 || detached != 0;
}

// Gives the first reason that applies, exceeding before occupied. For 3 links on a 2-channel bus
// with the third lacking a path, it says "1 Audio Link exceeds the hosted plug-in's 2 available
// inputs."
RoutingRepair::Plan RoutingRepair::unchanged() const
{
    if (exceeding > 0)
        return { Outcome::unchanged,
            juce::String (exceeding) + (exceeding == 1 ? " Audio Link exceeds " : " Audio Links exceed ") +
                "the hosted plug-in's " + juce::String (primary.channelCount()) + " available inputs.",
            {} };
    if (occupied > 0)
        return { Outcome::unchanged, "Compatible hosted inputs are already occupied by preserved custom routes.", {} };
    return { Outcome::unchanged, "Routing already has a compatible hosted path for every Audio Link.", {} };
}

// When only hosted paths were added, the message is short, for example "Repair Routing added 2
// missing hosted paths and preserved 1 existing path." Otherwise every added count is listed,
// zeros included, followed by the detached, exceeding and occupied notes, each only when nonzero.
juce::String RoutingRepair::describeRepair() const
{
    juce::String message;
    const auto preservedText = " and preserved " + counted (preserved, " existing path.", " existing paths.");
    if (addedLinks == 0 && addedPhysical == 0 && detached == 0)
        message = "Repair Routing added " + counted (addedHosted, " missing hosted path", " missing hosted paths") +
            preservedText;
    else
    {
        message = "Repair Routing added " + counted (addedLinks, " Audio Link, ", " Audio Links, ") +
            counted (addedPhysical, " physical path, and ", " physical paths, and ") +
            counted (addedHosted, " hosted path", " hosted paths") + preservedText;
        if (detached > 0)
            message << " "
                    << counted (detached, " stale route was detached from the active graph.",
                           " stale routes were detached from the active graph.");
    }
    if (exceeding > 0)
        message << " "
                << counted (exceeding, " Audio Link exceeds the available hosted input count.",
                       " Audio Links exceed the available hosted input count.");
    if (occupied > 0)
        message << " "
                << counted (occupied, " compatible destination remains occupied by a custom route.",
                       " compatible destinations remain occupied by custom routes.");
    return message;
}

} // namespace audio_quorvelin
