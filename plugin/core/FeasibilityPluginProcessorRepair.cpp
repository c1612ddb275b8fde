#include "core/FeasibilityPluginProcessor.h"

#include "core/DefaultRouting.h"
#include "core/RoutingChangeNotificationRules.h"
#include "routing/ThreadRoles.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
const juce::String needsHostedPlugin =
    "Repair Routing requires a loaded hosted plug-in with available input endpoints.";

RoutingChangeNotification refusedRepair (const RoutingStatus& status, const juce::String& message)
{
    auto notification = noRoutingChange (status, message);
    notification.outcome = RoutingChangeOutcome::none;
    notification.errorCode = RoutingEditErrorCode::candidateInvalid;
    return notification;
}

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
    const int first = hosted ? 0x72 : 0x52;
    const int variants = hosted ? 112 : 30;
    auto uuid = derivedRoutingUuid (instance, static_cast<std::uint8_t> (first), oneBasedPosition);
    for (int attempt = 0; connectionUuidTaken (routing, uuid); ++attempt)
    {
        if (attempt >= variants)
            return std::nullopt;
        uuid =
            derivedRoutingUuid (instance, static_cast<std::uint8_t> (first + 1 + attempt % variants), oneBasedPosition);
    }
    return uuid;
}

const HostedPluginBusDescription* inputBus (const HostedPluginBusModel& model, int busIndex)
{
    for (const auto& bus : model.inputBuses)
        if (bus.busIndex == busIndex)
            return &bus;
    return nullptr;
}
} // namespace

RoutingChangeNotification FeasibilityPluginProcessor::repairRoutingFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto statusBefore = getRoutingStatus();
    if (isInputOn())
        return refusedWhileInputOn (statusBefore, "Turn input off before repairing routing.");
    ensureProcessorSlotForHostedIntent();
    const auto copy = getProjectState();
    const auto generated = makeDefaultRoutingConfiguration (copy);
    if (generated.has_value() && isStructurallyGeneratedDefaultRouting (copy))
    {
        if (*generated == copy.routing)
            return noRoutingChange (statusBefore, "Routing already matches the current generated default graph.");
        auto notification = applyRoutingConfigurationCandidate (*generated, RoutingChangeOrigin::userEdit, {});
        if (notification.errorCode == RoutingEditErrorCode::none)
            notification.message = "Repair Routing reconciled the generated graph to " +
                juce::String (static_cast<int> (generated->logicalChannels.size())) +
                " current complete paths and removed obsolete generated device routes.";
        return notification;
    }

    const auto model = getHostedBusModel();
    if (! copy.hosted.identity.has_value() || model == nullptr || copy.routing.processorSlots.empty())
        return refusedRepair (statusBefore, needsHostedPlugin);
    const auto* primary = inputBus (*model, 0);
    const int capacity = primary != nullptr ? primary->channelCount() : 0;
    if (capacity == 0)
        return refusedRepair (statusBefore, "The hosted plug-in has no compatible primary input endpoints to repair.");

    auto working = copy.routing;
    auto sorted = working.logicalChannels;
    std::sort (sorted.begin(), sorted.end());
    int addedLinks = 0, addedPhysical = 0, addedHosted = 0, preserved = 0, detached = 0, exceeding = 0, occupied = 0;

    if (generated.has_value())
    {
        auto defaults = generated->logicalChannels;
        std::sort (defaults.begin(), defaults.end());
        while (sorted.size() < defaults.size())
        {
            auto link = defaults[sorted.size()];
            const auto taken = [&] (const juce::Uuid& uuid) {
                return std::any_of (working.logicalChannels.begin(), working.logicalChannels.end(),
                    [&] (const LogicalChannel& existing) { return existing.uuid == uuid; });
            };
            while (link.uuid.isNull() || taken (link.uuid))
                link.uuid = juce::Uuid();
            link.order = static_cast<std::int32_t> (working.logicalChannels.size());
            working.logicalChannels.push_back (link);
            sorted.push_back (link);
            ++addedLinks;
        }
        for (std::size_t i = 0; i < defaults.size(); ++i)
        {
            const auto source =
                std::find_if (generated->connections.begin(), generated->connections.end(), [&] (const auto& c) {
                    const auto* input = c.destination.template getIf<LogicalChannelInputEndpoint>();
                    return c.source.template getIf<PhysicalInputEndpoint>() != nullptr && input != nullptr &&
                        input->logicalChannelUuid == defaults[i].uuid;
                });
            if (source == generated->connections.end())
                continue;
            const RoutingEndpoint target = LogicalChannelInputEndpoint { sorted[i].uuid };
            const auto same = std::find_if (working.connections.begin(), working.connections.end(),
                [&] (const auto& c) { return c.source == source->source && c.destination == target; });
            if (same != working.connections.end())
            {
                same->enabled = true;
                continue;
            }
            bool targetOccupied = false;
            for (auto& connection : working.connections)
            {
                if (! connection.enabled || connection.destination != target)
                    continue;
                const auto* physical = connection.source.getIf<PhysicalInputEndpoint>();
                if (physical != nullptr && physical->deviceUid != copy.selectedDeviceUid)
                {
                    connection.enabled = false;
                    ++detached;
                }
                else
                    targetOccupied = true;
            }
            if (targetOccupied)
                continue;
            const auto uuid = repairedConnectionUuid (working, copy.instanceUuid, false, static_cast<int> (i) + 1);
            if (! uuid.has_value())
                continue;
            working.connections.push_back (
                { *uuid, source->source, target, true, static_cast<std::int32_t> (working.connections.size()) });
            ++addedPhysical;
        }
    }
    if (sorted.empty())
        return refusedRepair (statusBefore,
            "There are no compatible current paths to repair. Use Rebuild Default Routing to "
            "create a complete identity graph.");

    const auto slot = working.processorSlots.front();
    for (std::size_t i = 0; i < sorted.size(); ++i)
    {
        const auto existing =
            std::find_if (working.connections.begin(), working.connections.end(), [&] (const auto& c) {
                const auto* output = c.source.template getIf<LogicalChannelOutputEndpoint>();
                const auto* input = c.destination.template getIf<HostedProcessorInputEndpoint>();
                if (! c.enabled || output == nullptr || input == nullptr ||
                    output->logicalChannelUuid != sorted[i].uuid)
                    return false;
                const auto* bus = inputBus (*model, input->busIndex);
                return input->processorSlotUuid == slot && bus != nullptr && input->channelIndex < bus->channelCount();
            });
        if (existing != working.connections.end())
        {
            ++preserved;
            continue;
        }
        const int channel = static_cast<int> (i);
        if (channel >= capacity)
        {
            ++exceeding;
            continue;
        }
        const RoutingEndpoint destination = HostedProcessorInputEndpoint { slot, primary->busIndex, channel, {}, {} };
        if (std::any_of (working.connections.begin(), working.connections.end(),
                [&] (const auto& c) { return c.enabled && c.destination == destination; }))
        {
            ++occupied;
            continue;
        }
        const auto uuid = repairedConnectionUuid (working, copy.instanceUuid, true, channel + 1);
        if (! uuid.has_value())
            continue;
        HostedProcessorInputEndpoint endpoint { slot, primary->busIndex, channel, {}, {} };
        if (primary->name.isNotEmpty())
            endpoint.lastKnownBusLabel = primary->name;
        if (channel < static_cast<int> (primary->channelNames.size()))
            endpoint.lastKnownChannelLabel = primary->channelNames[static_cast<std::size_t> (channel)];
        working.connections.push_back ({ *uuid, LogicalChannelOutputEndpoint { sorted[i].uuid }, endpoint, true,
            static_cast<std::int32_t> (working.connections.size()) });
        ++addedHosted;
    }

    if (addedLinks == 0 && addedPhysical == 0 && addedHosted == 0 && detached == 0)
    {
        if (exceeding > 0)
            return noRoutingChange (statusBefore,
                juce::String (exceeding) + (exceeding == 1 ? " Audio Link exceeds " : " Audio Links exceed ") +
                    "the hosted plug-in's " + juce::String (capacity) + " available inputs.");
        if (occupied > 0)
            return noRoutingChange (
                statusBefore, "Compatible hosted inputs are already occupied by preserved custom routes.");
        return noRoutingChange (statusBefore, "Routing already has a compatible hosted path for every Audio Link.");
    }

    normalizeRoutingOrder (working);
    auto notification = applyRoutingConfigurationCandidate (std::move (working), RoutingChangeOrigin::userEdit, {});
    if (notification.errorCode != RoutingEditErrorCode::none)
        return notification;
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
    notification.message = message;
    return notification;
}

} // namespace audio_quorvelin
