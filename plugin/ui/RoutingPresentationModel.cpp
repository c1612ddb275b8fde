/*
 * Turns a RoutingConfiguration, together with the live devices, engine configuration and optional
 * plug-in bus model, into a RoutingPresentationSnapshot for the routing UI. It also turns UI
 * actions and change notifications into routing edits and feedback text. build lists the live
 * choices per column, adds "[Unavailable]" placeholders for endpoints that saved connections still
 * use, and sorts each connection into a physical, hosted or stale row with labels, a resolution
 * and a status. It finishes by sorting the rows and recording the global connection order that the
 * move edits index into. audioLinkOf and denoteSameNode let the input and output sides of one
 * Audio Link count as one node.
 */
#include "ui/RoutingPresentationModel.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Resolution = RoutingRouteResolution;
// A space, an em dash (U+2014) and a space, used to separate label parts.
const juce::String dash = juce::String (" ") + juce::String::charToString ((juce::juce_wchar) 0x2014) + " ";

// Returns the first device with a matching uid, or null.
const AudioDeviceSnapshot* findDevice (const std::vector<AudioDeviceSnapshot>& devices, const juce::String& uid)
{
    for (const auto& device : devices)
        if (device.uid == uid)
            return &device;
    return nullptr;
}

// Matches on device uid and channel index together; null if neither matches.
const InputChannelDescriptor* findDescriptor (
    const std::vector<InputChannelDescriptor>& channels, const juce::String& uid, std::int32_t index)
{
    for (const auto& channel : channels)
        if (channel.deviceUid == uid && channel.channelIndex == index)
            return &channel;
    return nullptr;
}

// The device name comes from the live device, else from the engine's descriptor, else "Unavailable
// Input Device". If the live device lacks the channel, the engine's descriptor is used for the
// channel name. The number is 1-based, computed in 64 bits. A device "Interface" with channel 0
// and no channel name gives "Interface — 1: Input 1".
juce::String physicalChannelLabel (const PhysicalInputEndpoint& endpoint,
    const std::vector<AudioDeviceSnapshot>& devices, const EngineConfiguration& engine)
{
    const auto* device = findDevice (devices, endpoint.deviceUid);
    const auto* descriptor = device != nullptr
        ? findDescriptor (device->channels, endpoint.deviceUid, endpoint.physicalChannelIndex)
        : nullptr;
    const InputChannelDescriptor* fromEngine = nullptr;
    if (descriptor == nullptr)
        descriptor = fromEngine =
            findDescriptor (engine.inputChannels, endpoint.deviceUid, endpoint.physicalChannelIndex);

    const juce::String unavailable = "Unavailable Input Device";
    const auto deviceLabel = device != nullptr ? device->name
        : fromEngine != nullptr                ? fromEngine->deviceName
                                               : unavailable;
    const auto number = juce::String ((juce::int64) endpoint.physicalChannelIndex + 1);
    auto channelName = "Input " + number;
    // A stored channel name replaces "Input N" only when the device is known.
    if (deviceLabel != unavailable && descriptor != nullptr && descriptor->channelName.isNotEmpty())
        channelName = descriptor->channelName;
    return deviceLabel + dash + number + ": " + channelName;
}

// A null model yields null, so callers may pass a missing bus model.
const HostedPluginBusDescription* findInputBus (const HostedPluginBusModel* model, std::int32_t busIndex)
{
    if (model == nullptr)
        return nullptr;
    for (const auto& bus : model->inputBuses)
        if (bus.busIndex == busIndex)
            return &bus;
    return nullptr;
}

// The bus label prefers the live bus name, then the saved label, then "Bus N". The channel label
// prefers an in-range live name, then the saved label, then "Channel N". An empty live name also
// falls through. With no model, bus 1, channel 0 and nothing saved, the result is "Saved Plug-in
// Input — Bus 2 — 1: Channel 1".
juce::String hostedLabel (const HostedProcessorInputEndpoint& endpoint, const HostedPluginBusModel* model)
{
    const auto* bus = findInputBus (model, endpoint.busIndex);
    auto busLabel = "Bus " + juce::String ((juce::int64) endpoint.busIndex + 1);
    if (bus != nullptr && bus->name.isNotEmpty())
        busLabel = bus->name;
    else if (endpoint.lastKnownBusLabel.has_value())
        busLabel = *endpoint.lastKnownBusLabel;

    juce::String channelLabel;
    if (bus != nullptr && endpoint.channelIndex >= 0 && (size_t) endpoint.channelIndex < bus->channelNames.size())
        channelLabel = bus->channelNames[(size_t) endpoint.channelIndex];
    if (channelLabel.isEmpty())
        channelLabel = endpoint.lastKnownChannelLabel.value_or (
            "Channel " + juce::String ((juce::int64) endpoint.channelIndex + 1));

    const auto pluginLabel = model != nullptr && model->identity.name.isNotEmpty()
        ? model->identity.name
        : juce::String ("Saved Plug-in Input");
    return pluginLabel + dash + busLabel + dash + juce::String ((juce::int64) endpoint.channelIndex + 1) + ": " +
        channelLabel;
}

// Skips endpoints already in the column (exact equality), so live choices and earlier placeholders
// are not duplicated. Placeholders are marked unavailable but enabled.
void addUnavailableChoice (std::vector<RoutingEndpointChoice>& column, const RoutingEndpoint& endpoint,
    const juce::String& label, const juce::String& detail)
{
    for (const auto& choice : column)
        if (choice.endpoint == endpoint)
            return;
    column.push_back ({ endpoint, "[Unavailable] " + label, detail, false, true });
}

const LogicalChannel* findLink (const RoutingConfiguration& configuration, const juce::Uuid& uuid)
{
    for (const auto& link : configuration.logicalChannels)
        if (link.uuid == uuid)
            return &link;
    return nullptr;
}

// A resolution problem outranks everything. Then a disabled route, an invalid graph, and finally
// the preparation state. missingAudioLink would fall to "Unavailable", but build sets its own text
// for that case and only calls this with a resolution from physicalResolution or hostedResolution.
juce::String statusTextFor (const RoutingRouteRow& row, const RoutingStatus& status)
{
    switch (row.resolution)
    {
        case Resolution::resolved: break;
        case Resolution::missingDevice: return "Missing device";
        case Resolution::unavailableInputChannel: return "Unavailable input channel";
        case Resolution::pluginUnavailable: return "Plug-in unavailable";
        case Resolution::hostedBusUnavailable:
        case Resolution::hostedChannelUnavailable: return "Plug-in Input unavailable";
        default: return "Unavailable";
    }
    if (! row.enabled)
        return "Disabled";
    if (status.validity == RoutingGraphValidity::invalid)
        return "Invalid";
    switch (status.preparation)
    {
        case RoutingPreparationStatus::ready: return "Active";
        case RoutingPreparationStatus::requiresStreamReprepare: return "Restart Audio Input";
        case RoutingPreparationStatus::failed: return "Routing failed";
        default: return "Configured";
    }
}

// Checks only the live device list, not the engine's channels.
Resolution physicalResolution (const PhysicalInputEndpoint& source, const std::vector<AudioDeviceSnapshot>& devices)
{
    const auto* device = findDevice (devices, source.deviceUid);
    if (device == nullptr)
        return Resolution::missingDevice;
    if (findDescriptor (device->channels, source.deviceUid, source.physicalChannelIndex) == nullptr)
        return Resolution::unavailableInputChannel;
    return Resolution::resolved;
}

// The plug-in counts as unavailable when there is no bus model or the slot is not among the
// configuration's processor slots. After that, the bus must exist and the channel index must be
// below its channel count.
Resolution hostedResolution (const HostedProcessorInputEndpoint& destination, const RoutingConfiguration& configuration,
    const HostedPluginBusModel* model)
{
    const auto& slots = configuration.processorSlots;
    if (model == nullptr || std::find (slots.begin(), slots.end(), destination.processorSlotUuid) == slots.end())
        return Resolution::pluginUnavailable;
    const auto* bus = findInputBus (model, destination.busIndex);
    if (bus == nullptr)
        return Resolution::hostedBusUnavailable;
    if (destination.channelIndex >= bus->channelCount())
        return Resolution::hostedChannelUnavailable;
    return Resolution::resolved;
}

// Ties on order fall back to uuid, so sorting gives the same sequence every time.
bool byOrderThenUuid (const RoutingRouteRow& a, const RoutingRouteRow& b)
{
    return a.order != b.order ? a.order < b.order : a.uuid < b.uuid;
}

// candidateInvalid is split by searching the engine's detail text for a collision phrase.
juce::String rejectionText (RoutingEditErrorCode code, const juce::String& detail)
{
    switch (code)
    {
        case RoutingEditErrorCode::logicalChannelNotFound:
        case RoutingEditErrorCode::duplicateLogicalChannelUuid:
        case RoutingEditErrorCode::logicalChannelReferenced: return "The selected Audio Link could not be updated.";
        case RoutingEditErrorCode::connectionNotFound: return "The selected route no longer exists.";
        case RoutingEditErrorCode::duplicateConnectionUuid: return "That connection already exists.";
        case RoutingEditErrorCode::replacementIdentityMismatch:
            return "The selected connection changed. Select it again.";
        case RoutingEditErrorCode::candidateInvalid:
            return detail.containsIgnoreCase ("more than one enabled source")
                ? "Destination collision: disable the existing route first."
                : "Routing is incomplete. Review the selected connections.";
        case RoutingEditErrorCode::engineRejected:
            return "Routing could not be updated. Stop Audio Input and try again.";
        case RoutingEditErrorCode::engineUnavailable: return "Routing is unavailable. Stop Audio Input and try again.";
        default: return "Routing could not be updated.";
    }
}

// The physical stage needs physical input to Audio Link input; any other stage needs Audio Link
// output to hosted processor input.
bool kindsFit (RoutingTableStage stage, const RoutingEndpoint& source, const RoutingEndpoint& destination)
{
    if (stage == RoutingTableStage::physical)
        return source.kind() == RoutingEndpointKind::physicalInput &&
            destination.kind() == RoutingEndpointKind::logicalChannelInput;
    return source.kind() == RoutingEndpointKind::logicalChannelOutput &&
        destination.kind() == RoutingEndpointKind::hostedProcessorInput;
}

} // namespace

// Every enumerator returns inside the switch; the trailing return covers values outside the
// enumeration.
juce::String toString (RoutingRouteResolution resolution)
{
    switch (resolution)
    {
        case Resolution::resolved: return "Resolved";
        case Resolution::missingDevice: return "Missing device";
        case Resolution::unavailableInputChannel: return "Unavailable input channel";
        case Resolution::missingAudioLink: return "Missing Audio Link";
        case Resolution::pluginUnavailable: return "Plug-in unavailable";
        case Resolution::hostedBusUnavailable:
        case Resolution::hostedChannelUnavailable: return "Plug-in Input unavailable";
    }
    return "Unavailable";
}

// Gives the Audio Link uuid for either side of a link endpoint, and nullopt for other kinds.
std::optional<juce::Uuid> audioLinkOf (const RoutingEndpoint& endpoint)
{
    if (const auto* in = endpoint.getIf<LogicalChannelInputEndpoint>())
        return in->logicalChannelUuid;
    if (const auto* out = endpoint.getIf<LogicalChannelOutputEndpoint>())
        return out->logicalChannelUuid;
    return std::nullopt;
}

// Beyond plain equality, two endpoints match when both name the same Audio Link.
// LogicalChannelInputEndpoint{u} and LogicalChannelOutputEndpoint{u} match.
bool denoteSameNode (const RoutingEndpoint& a, const RoutingEndpoint& b)
{
    if (a == b)
        return true;
    const auto linkA = audioLinkOf (a);
    const auto linkB = audioLinkOf (b);
    return linkA.has_value() && linkB.has_value() && *linkA == *linkB;
}

// Searches physical and hosted rows only; stale rows are never found.
const RoutingRouteRow* RoutingPresentationSnapshot::findRow (const juce::Uuid& uuid) const
{
    for (const auto* list : { &physicalRoutes, &hostedRoutes })
        for (const auto& row : *list)
            if (row.uuid == uuid)
                return &row;
    return nullptr;
}

RoutingPresentationSnapshot RoutingPresentationModel::build (const RoutingConfiguration& configuration,
    const RoutingStatus& status, const std::vector<AudioDeviceSnapshot>& devices, const EngineConfiguration& engine,
    const HostedPluginBusModel* busModel)
{
    RoutingPresentationSnapshot snapshot;
    // Direct-output mode needs both no processor slots and no bus model.
    snapshot.directOutput = configuration.processorSlots.empty() && busModel == nullptr;
    const auto currentUid = engine.inputDevice.has_value() ? engine.inputDevice->uid : juce::String();

    // Physical choices come only from the engine's current input device, and only if that device
    // is in the live list.
    if (engine.inputDevice.has_value())
        if (const auto* device = findDevice (devices, currentUid))
            for (const auto& channel : device->channels)
            {
                const PhysicalInputEndpoint endpoint { currentUid, channel.channelIndex };
                snapshot.physicalChoices.push_back ({ endpoint, physicalChannelLabel (endpoint, devices, engine),
                    "Input Device channel " + juce::String ((juce::int64) channel.channelIndex + 1), true, true });
            }

    // Links are sorted on a copy. logicalOrder keeps that sequence, which makeLogicalMoveEdit uses
    // as its positions. Each link gets both an input and an output choice, available and carrying
    // the link's enabled flag.
    auto links = configuration.logicalChannels;
    std::sort (links.begin(), links.end());
    for (const auto& link : links)
    {
        snapshot.logicalOrder.push_back (link.uuid);
        snapshot.logicalInputChoices.push_back (
            { LogicalChannelInputEndpoint { link.uuid }, link.name, "Audio Link: " + link.name, true, link.enabled });
        snapshot.logicalOutputChoices.push_back (
            { LogicalChannelOutputEndpoint { link.uuid }, link.name, "Audio Link: " + link.name, true, link.enabled });
    }

    // Hosted choices are only built for exactly one processor slot. Each endpoint records the
    // current bus and channel names as its saved labels.
    if (busModel != nullptr && configuration.processorSlots.size() == 1)
        for (const auto& bus : busModel->inputBuses)
            for (int c = 0; c < bus.channelCount(); ++c)
            {
                HostedProcessorInputEndpoint endpoint { configuration.processorSlots.front(), bus.busIndex, c, {}, {} };
                if (bus.name.isNotEmpty())
                    endpoint.lastKnownBusLabel = bus.name;
                if ((size_t) c < bus.channelNames.size())
                    endpoint.lastKnownChannelLabel = bus.channelNames[(size_t) c];
                const auto label = hostedLabel (endpoint, busModel);
                snapshot.hostedChoices.push_back ({ endpoint, label, label, true, true });
            }

    // Placeholders for saved endpoints. A physical source on the current device gets one if its
    // channel is not listed. A source on any other device instead adds its uid once to
    // staleDeviceUids. A hosted destination is labelled with no model, so only saved labels or the
    // generic names appear.
    for (const auto& connection : configuration.connections)
    {
        if (const auto* physical = connection.source.getIf<PhysicalInputEndpoint>())
        {
            if (physical->deviceUid == currentUid)
                addUnavailableChoice (snapshot.physicalChoices, connection.source,
                    physicalChannelLabel (*physical, devices, engine),
                    "The saved Input Device channel is unavailable. Reconnect the device or choose another channel.");
            else if (std::find (snapshot.staleDeviceUids.begin(), snapshot.staleDeviceUids.end(),
                         physical->deviceUid) == snapshot.staleDeviceUids.end())
                snapshot.staleDeviceUids.push_back (physical->deviceUid);
        }
        if (const auto* hosted = connection.destination.getIf<HostedProcessorInputEndpoint>())
            addUnavailableChoice (snapshot.hostedChoices, connection.destination, hostedLabel (*hosted, nullptr),
                "The saved Plug-in Input is unavailable. Select a compatible plug-in or update Routing.");
    }

    // nextConnectionOrder takes every connection into account, including ones skipped below:
    // orders 0, 4 and 2 raise it to at least 5.
    for (const auto& connection : configuration.connections)
    {
        snapshot.nextConnectionOrder = std::max (snapshot.nextConnectionOrder, connection.order + 1);

        RoutingRouteRow row;
        // A connection with any other pairing of endpoint kinds gets no row at all.
        if (kindsFit (RoutingTableStage::physical, connection.source, connection.destination))
            row.stage = RoutingTableStage::physical;
        else if (kindsFit (RoutingTableStage::hosted, connection.source, connection.destination))
            row.stage = RoutingTableStage::hosted;
        else
            continue;

        row.uuid = connection.uuid;
        row.source = connection.source;
        row.destination = connection.destination;
        row.enabled = connection.enabled;
        row.order = connection.order;

        // Dereferencing is sound because kindsFit has already required a link endpoint on this
        // side.
        const auto linkUuid = *audioLinkOf (row.stage == RoutingTableStage::physical ? row.destination : row.source);
        const auto* link = findLink (configuration, linkUuid);
        const auto linkName = link != nullptr ? link->name : juce::String ("Missing Audio Link");
        if (row.stage == RoutingTableStage::physical)
        {
            const auto& source = *row.source.getIf<PhysicalInputEndpoint>();
            row.sourceLabel = physicalChannelLabel (source, devices, engine);
            row.destinationLabel = linkName;
            row.resolution = physicalResolution (source, devices);
        }
        else
        {
            const auto& destination = *row.destination.getIf<HostedProcessorInputEndpoint>();
            row.sourceLabel = linkName;
            row.destinationLabel = hostedLabel (destination, busModel);
            row.resolution = hostedResolution (destination, configuration, busModel);
        }

        // A missing Audio Link overrides whatever resolution the endpoint checks produced, and the
        // status text as well.
        if (link == nullptr)
        {
            row.resolution = Resolution::missingAudioLink;
            row.needsAttention = true;
            row.statusText = "Missing Audio Link";
        }
        else
        {
            row.needsAttention = row.resolution != Resolution::resolved;
            row.statusText = statusTextFor (row, status);
        }
        row.detailText = "Source: " + row.sourceLabel + "\nDestination: " + row.destinationLabel +
            "\nStatus: " + toString (row.resolution);

        // Physical rows whose source is on another device go to staleRoutes, which the patchbay
        // neither draws nor finds.
        if (row.stage == RoutingTableStage::hosted)
            snapshot.hostedRoutes.push_back (std::move (row));
        else if (row.source.getIf<PhysicalInputEndpoint>()->deviceUid != currentUid)
            snapshot.staleRoutes.push_back (std::move (row));
        else
            snapshot.physicalRoutes.push_back (std::move (row));
    }

    for (auto* list : { &snapshot.physicalRoutes, &snapshot.hostedRoutes, &snapshot.staleRoutes })
        std::sort (list->begin(), list->end(), byOrderThenUuid);
    std::sort (snapshot.staleDeviceUids.begin(), snapshot.staleDeviceUids.end());

    // connectionPositions lists every connection's uuid in ChannelConnection's own sort order,
    // including skipped and stale ones; the move edits turn a row into an index here.
    auto all = configuration.connections;
    std::sort (all.begin(), all.end());
    for (const auto& connection : all)
        snapshot.connectionPositions.push_back (connection.uuid);
    return snapshot;
}

std::optional<RoutingEditVariant> RoutingPresentationModel::makeAddEdit (RoutingTableStage stage,
    const juce::Uuid& uuid, const RoutingEndpointChoice& source, const RoutingEndpointChoice& destination,
    std::int32_t order)
{
    // Rejects a negative order, a null uuid, an unavailable endpoint on either side, or endpoint
    // kinds that do not match the stage. A new connection is always enabled.
    if (order < 0 || uuid.isNull() || ! source.available || ! destination.available ||
        ! kindsFit (stage, source.endpoint, destination.endpoint))
        return std::nullopt;
    return AddRoutingConnectionEdit { ChannelConnection { uuid, source.endpoint, destination.endpoint, true, order } };
}

RoutingEditVariant RoutingPresentationModel::makeRemoveEdit (const RoutingRouteRow& row)
{
    return RemoveRoutingConnectionEdit { row.uuid };
}

RoutingEditVariant RoutingPresentationModel::makeEnabledEdit (const RoutingRouteRow& row, bool enabled)
{
    return SetRoutingConnectionEnabledEdit { row.uuid, enabled };
}

std::optional<RoutingEditVariant> RoutingPresentationModel::makeMoveEdit (const RoutingPresentationSnapshot& snapshot,
    RoutingTableStage stage, const juce::Uuid& connection, std::int32_t step)
{
    // Only single steps up or down are accepted.
    if (step != -1 && step != 1)
        return std::nullopt;
    const auto& rows = stage == RoutingTableStage::physical ? snapshot.physicalRoutes : snapshot.hostedRoutes;
    const auto it =
        std::find_if (rows.begin(), rows.end(), [&] (const RoutingRouteRow& r) { return r.uuid == connection; });
    if (it == rows.end())
        return std::nullopt;
    const auto target = (it - rows.begin()) + step;
    // A target of -1 wraps to a huge unsigned value, so this one check rejects moves past either
    // end.
    if ((size_t) target >= rows.size())
        return std::nullopt;

    const auto& positions = snapshot.connectionPositions;
    // The new order is the neighbour's index in connectionPositions, not its order value. With
    // rows [A, B], moving A down where B sits at position 3 gives SetRoutingConnectionOrderEdit{A,
    // 3}.
    const auto neighbour = std::find (positions.begin(), positions.end(), rows[(size_t) target].uuid);
    if (neighbour == positions.end())
        return std::nullopt;
    return SetRoutingConnectionOrderEdit { connection, (std::int32_t) (neighbour - positions.begin()) };
}

std::optional<RoutingEditVariant> RoutingPresentationModel::makeLogicalMoveEdit (
    const RoutingPresentationSnapshot& snapshot, const juce::Uuid& audioLink, std::int32_t step)
{
    // Same step rule as makeMoveEdit, but the target index in logicalOrder is used directly as the
    // new position.
    if (step != -1 && step != 1)
        return std::nullopt;
    const auto& order = snapshot.logicalOrder;
    const auto it = std::find (order.begin(), order.end(), audioLink);
    if (it == order.end())
        return std::nullopt;
    const auto target = (it - order.begin()) + step;
    if ((size_t) target >= order.size())
        return std::nullopt;
    return SetLogicalChannelOrderEdit { audioLink, (std::int32_t) target };
}

RoutingFeedback RoutingPresentationModel::feedbackFor (const RoutingChangeNotification& n)
{
    using Kind = RoutingFeedbackKind;
    // Generated defaults are handled first, whatever the outcome: "restored" when there is no
    // error code, otherwise the rejection text.
    if (n.origin == RoutingChangeOrigin::generatedDefault)
        return n.errorCode == RoutingEditErrorCode::none
            ? RoutingFeedback { Kind::restored, "Routing configuration restored." }
            : RoutingFeedback { Kind::error, rejectionText (n.errorCode, n.message) };
    switch (n.outcome)
    {
        case RoutingChangeOutcome::rejected: return { Kind::error, rejectionText (n.errorCode, n.message) };
        case RoutingChangeOutcome::noChange: return { Kind::notice, "No routing change was required." };
        case RoutingChangeOutcome::none: return {};
        default: break;
    }
    // Without an engine update the status is -1, which matches neither special case, so plain
    // success is reported.
    const auto update = n.engineUpdate.has_value() ? (int) n.engineUpdate->status : -1;
    if (update == (int) RoutingEngineUpdateStatus::publishedWithUnresolvedEndpoints)
        return { Kind::success, "Routing updated, but some saved connections are unavailable." };
    if (update == (int) RoutingEngineUpdateStatus::requiresStreamReprepare)
        return { Kind::success, "Routing updated. Restart Audio Input to apply it." };
    return { Kind::success, "Routing updated." };
}

} // namespace audio_quorvelin
