/*
 * Validates the runtime facts of the input stream and the hosted plug-in, and compiles a routing
 * configuration against them into an immutable snapshot. RoutingGraph checks the configuration and
 * then the facts, and only then builds a one-shot RoutingCompilation. That compilation numbers the
 * Audio Links, maps device channels to callback slots, shapes the hosted buses, resolves each
 * enabled connection as a physical or a hosted route, and sorts the result into run order.
 * replaceConfiguration and recompile adopt the snapshot only when the compile succeeds, and
 * replaceConfiguration raises the graph generation only for a changed intent.
 */
#include "routing/RoutingGraph.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace audio_quorvelin
{

juce::Result PhysicalInputRuntimeFacts::validate() const
{
    // A blank or white-space UID is valid only with an all-empty shape; any leftover channel, slot
    // count or block size is refused.
    if (deviceUid.trim().isEmpty())
    {
        if (channels.empty() && callbackSlotCount == 0 && maximumBlockSize == 0)
            return juce::Result::ok();
        return juce::Result::fail ("Physical stream facts exist without an active device UID.");
    }

    // With this count check and the unique, in-range slot check below, every callback slot is
    // mapped by exactly one channel: 3 slots need exactly 3 channels covering slots 0, 1 and 2.
    if (callbackSlotCount <= 0 || maximumBlockSize <= 0 || channels.size() != (size_t) callbackSlotCount)
        return juce::Result::fail ("The active physical stream shape is invalid.");

    std::set<int> seenChannels, seenSlots;
    for (const auto& channel : channels)
    {
        if (channel.physicalChannelIndex < 0 || channel.callbackSlot < 0 || channel.callbackSlot >= callbackSlotCount)
            return juce::Result::fail ("A physical callback mapping is outside the stream shape.");
        // A device channel and a callback slot may each appear only once, so the slot lookup the
        // compile builds from these facts is one-to-one.
        if (! seenChannels.insert (channel.physicalChannelIndex).second ||
            ! seenSlots.insert (channel.callbackSlot).second)
            return juce::Result::fail ("The physical callback mapping is duplicated.");
    }

    return juce::Result::ok();
}

juce::Result HostedProcessorRuntimeFacts::validate() const
{
    if (processorSlotUuid.isNull())
        return juce::Result::fail ("Hosted runtime facts have a null processor-slot UUID.");

    // An empty bus list passes, and every hosted route then compiles as unresolved.
    std::set<int> seenBuses;
    for (const auto& bus : inputBuses)
    {
        // The upper bounds keep every buffer sized from these facts within reason.
        if (bus.busIndex < 0 || bus.busIndex >= kMaximumHostedInputBusCount || bus.channelCount < 0 ||
            bus.channelCount > kMaximumHostedInputBusChannelCount || bus.preparedChannelCount < 0 ||
            bus.preparedChannelCount > bus.channelCount)
            return juce::Result::fail ("A hosted input-bus shape is invalid.");
        if (! seenBuses.insert (bus.busIndex).second)
            return juce::Result::fail ("A hosted input-bus index is duplicated.");
    }

    return juce::Result::ok();
}

juce::Result RoutingCompileEnvironment::validate() const
{
    // The hosted facts are checked only when the physical facts pass, so a double failure reports
    // the physical error.
    auto result = physical.validate();
    if (result.wasOk() && hosted.has_value())
        return hosted->validate();
    return result;
}

namespace
{
struct PendingPhysicalOperation
{
    PhysicalToLogicalCopyOperation operation;
    std::int32_t order;
    juce::Uuid uuid;

    // Sorting on this key groups the copies by Audio Link, and within a link follows connection
    // order.
    auto key() const { return std::tie (operation.logicalChannelIndex, order); }
};

struct PendingHostedOperation
{
    LogicalToHostedCopyOperation operation;
    std::int32_t order;
    juce::Uuid uuid;

    // Sorting on this key groups the copies by hosted bus, then by channel, then by connection
    // order.
    auto key() const { return std::tie (operation.busIndex, operation.channelIndex, order); }
};

template <typename Pending>
void sortByKeyThenUuid (std::vector<Pending>& operations)
{
    std::sort (operations.begin(), operations.end(), [] (const Pending& a, const Pending& b) {
        // std::sort is not stable, so the UUID decides between equal keys and the run order does
        // not depend on the order the connections were stored in.
        if (a.key() != b.key())
            return a.key() < b.key();
        return a.uuid < b.uuid;
    });
}

RoutingCompileResult invalidResult (RoutingCompileErrorCode error, const juce::String& message)
{
    // The snapshot stays null, so succeeded() reports false for this result.
    RoutingCompileResult result;
    result.outcome = RoutingCompileOutcome::invalid;
    result.error = error;
    result.message = message;
    return result;
}

/** One compile of a validated configuration against validated facts: the snapshot's contents
    as they fill, and the lookups and pending operations the connections are resolved with. */
class RoutingCompilation
{
public:
    RoutingCompilation (const RoutingConfiguration& candidateToCompile, std::uint64_t generation,
        const RoutingCompileEnvironment& environmentToUse)
        : candidate (candidateToCompile)
        , environment (environmentToUse)
    {
        // The snapshot carries the generation and stream shape it was compiled for.
        contents.graphGeneration = generation;
        contents.streamGeneration = environment.physical.streamGeneration;
        contents.maximumBlockSize = environment.physical.maximumBlockSize;
        contents.requiredPhysicalCallbackSlotCount = environment.physical.callbackSlotCount;
    }

    RoutingCompileResult compile()
    {
        // Links are numbered first because every route looks up its link index; the slot map and
        // the bus shapes must also exist before any connection resolves.
        layOutLinks();
        for (const auto& channel : environment.physical.channels)
            slotOfDeviceChannel[channel.physicalChannelIndex] = channel.callbackSlot;
        shapeHostedBuses();
        // Disabled connections are skipped and never counted as unresolved. A connection that is
        // not a device-to-link route is tried as a link-to-hosted route, and any other kind is
        // ignored.
        for (const auto& connection : candidate.connections)
            if (connection.enabled && ! resolvePhysicalRoute (connection))
                resolveHostedRoute (connection);
        return finish();
    }

private:
    /** Audio Links in (order, UUID) order; the position is the logical channel index. */
    void layOutLinks()
    {
        links = candidate.logicalChannels;
        // Disabled links keep a position too, so the required logical channel count includes them.
        std::sort (links.begin(), links.end());
        for (const auto& link : links)
        {
            linkIndex[link.uuid] = (int) contents.logicalChannelUuids.size();
            contents.logicalChannelUuids.push_back (link.uuid);
            linkEnabled.push_back (link.enabled);
        }
        contents.requiredLogicalChannelCount = (int) links.size();
    }

    /** The hosted plug-in counts only when it fills the configuration's one slot; its buses
        start at their prepared channel counts. */
    void shapeHostedBuses()
    {
        const auto& hosted = environment.hosted;
        // With no hosted facts, more or fewer than one slot, or a slot the plug-in doesn't fill,
        // no bus is shaped: the hosted generation and slot stay unset, the required counts stay
        // empty and every hosted route becomes unresolved.
        hostedUsable = hosted.has_value() && candidate.processorSlots.size() == 1 &&
            candidate.processorSlots.front() == hosted->processorSlotUuid;
        if (! hostedUsable)
            return;

        contents.hostedGeneration = hosted->hostedGeneration;
        contents.hostedProcessorSlotUuid = hosted->processorSlotUuid;

        int highestBus = -1;
        for (const auto& bus : hosted->inputBuses)
            highestBus = std::max (highestBus, bus.busIndex); // bounded by the facts' validation
        // Bus indices may have gaps, and a gap keeps a count of 0: buses 0 and 2 prepared with 2
        // and 4 channels give counts [2, 0, 4]. With no buses highestBus stays -1 and the vector
        // is empty.
        requiredCounts().assign ((size_t) (highestBus + 1), 0);
        for (const auto& bus : hosted->inputBuses)
        {
            requiredCounts()[(size_t) bus.busIndex] = bus.preparedChannelCount;
            hostedBuses[bus.busIndex] = bus;
        }
    }

    /** A device channel into an Audio Link; false when the connection is of another kind. */
    bool resolvePhysicalRoute (const ChannelConnection& connection)
    {
        const auto* physicalSource = connection.source.getIf<PhysicalInputEndpoint>();
        const auto* linkInput = connection.destination.getIf<LogicalChannelInputEndpoint>();
        // True means the connection was of this kind, whether it compiled, lay dormant or stayed
        // unresolved; only false lets compile() try it as a hosted route.
        if (physicalSource == nullptr || linkInput == nullptr)
            return false;

        const auto link = linkIndex.at (linkInput->logicalChannelUuid);
        // A route into a disabled link is dormant: handled, but neither compiled nor counted as
        // unresolved.
        if (! linkEnabled[(size_t) link])
            return true;
        if (physicalSource->deviceUid != environment.physical.deviceUid)
            return true; // another device's route lies dormant

        const auto slot = slotOfDeviceChannel.find (physicalSource->physicalChannelIndex);
        // The route names the running device but a channel this stream does not deliver.
        if (slot == slotOfDeviceChannel.end())
        {
            unresolvedConnections.push_back (connection.uuid);
            ++contents.unresolvedSummary.unresolvedPhysicalCount;
            return true;
        }

        physicalOperations.push_back ({ { slot->second, link }, connection.order, connection.uuid });
        return true;
    }

    /** An Audio Link into a hosted input channel; any other connection is left alone. */
    void resolveHostedRoute (const ChannelConnection& connection)
    {
        const auto* linkOutput = connection.source.getIf<LogicalChannelOutputEndpoint>();
        const auto* hostedInput = connection.destination.getIf<HostedProcessorInputEndpoint>();
        if (linkOutput == nullptr || hostedInput == nullptr)
            return;

        const auto link = linkIndex.at (linkOutput->logicalChannelUuid);
        if (! linkEnabled[(size_t) link])
            return;

        // A saved index beyond the prepared buses or channels is unresolved: the
        // compile sizes nothing from the connection itself.
        const auto bus = hostedBuses.find (hostedInput->busIndex);
        if (! hostedUsable || bus == hostedBuses.end() || hostedInput->channelIndex >= bus->second.channelCount)
        {
            unresolvedConnections.push_back (connection.uuid);
            ++contents.unresolvedSummary.unresolvedHostedCount;
            return;
        }

        // A channel inside the bus but past the prepared count raises the bus's requirement to its
        // full channel count, not just to this channel. A bus with channelCount 8 prepared with 2
        // gets a requirement of 8 from a route to channel 5, and the compile asks for a reprepare.
        // The copy is still recorded.
        if (hostedInput->channelIndex >= bus->second.preparedChannelCount)
        {
            requiredCounts()[(size_t) bus->first] = bus->second.channelCount;
            reprepare = true;
        }

        hostedOperations.push_back (
            { { link, hostedInput->busIndex, hostedInput->channelIndex }, connection.order, connection.uuid });
    }

    /** The operations in their run order, the clear masks, and the outcome. */
    RoutingCompileResult finish()
    {
        auto& unresolved = contents.unresolvedSummary;
        unresolved.unresolvedConnectionCount = unresolved.unresolvedPhysicalCount + unresolved.unresolvedHostedCount;

        sortByKeyThenUuid (physicalOperations);
        sortByKeyThenUuid (hostedOperations);
        // Unresolved UUIDs are reported in UUID order, independent of connection order.
        std::sort (unresolvedConnections.begin(), unresolvedConnections.end());

        for (const auto& pending : physicalOperations)
            contents.physicalToLogicalOperations.push_back (pending.operation);
        for (const auto& pending : hostedOperations)
            contents.logicalToHostedOperations.push_back (pending.operation);

        // Every link and every required hosted channel starts marked for clearing, with one mask
        // per bus sized to that bus's required count.
        contents.logicalClearMask.assign (links.size(), 1);
        for (auto count : requiredCounts())
            contents.hostedInputClearMasks.emplace_back ((size_t) count, (std::uint8_t) 1);

        RoutingCompileResult result;
        // A reprepare outranks unresolved endpoints: a compile with both reports
        // requiresStreamReprepare while its unresolved list is still filled.
        result.outcome = reprepare          ? RoutingCompileOutcome::requiresStreamReprepare
            : unresolvedConnections.empty() ? RoutingCompileOutcome::readyForLivePublish
                                            : RoutingCompileOutcome::validWithUnresolvedEndpoints;
        // contents is moved into the snapshot here, so each RoutingCompilation compiles once.
        result.snapshot = std::make_shared<const RoutingSnapshot> (std::move (contents));
        result.unresolvedConnections = std::move (unresolvedConnections);
        return result;
    }

    std::vector<int>& requiredCounts() { return contents.requiredHostedInputBusChannelCounts; }

    // Both references are borrowed, so the compilation must not outlive the caller's configuration
    // and facts; the temporary in compileConfiguration does not.
    const RoutingConfiguration& candidate;
    const RoutingCompileEnvironment& environment;
    RoutingSnapshot::Contents contents;

    decltype (RoutingConfiguration::logicalChannels) links;
    std::map<juce::Uuid, int> linkIndex;
    // Indexed by logical channel index, parallel to links.
    std::vector<bool> linkEnabled;
    // Maps a device channel index to its callback slot in the running stream.
    std::map<int, int> slotOfDeviceChannel;
    bool hostedUsable = false;
    std::map<int, HostedInputBusRuntimeFact> hostedBuses;

    std::vector<PendingPhysicalOperation> physicalOperations;
    std::vector<PendingHostedOperation> hostedOperations;
    std::vector<juce::Uuid> unresolvedConnections;
    bool reprepare = false;
};
} // namespace

RoutingGraph::RoutingGraph()
    : configuration (std::make_shared<const RoutingConfiguration>())
{}

RoutingCompileResult RoutingGraph::compileConfiguration (
    const RoutingConfiguration& candidate, std::uint64_t generation, const RoutingCompileEnvironment& environment) const
{
    // The configuration is checked before the facts, so a compile with both faults reports
    // invalidConfiguration.
    if (auto validation = candidate.validate(); validation.failed())
        return invalidResult (RoutingCompileErrorCode::invalidConfiguration, validation.getErrorMessage());

    if (auto validation = environment.validate(); validation.failed())
        return invalidResult (RoutingCompileErrorCode::invalidRuntimeFacts, validation.getErrorMessage());

    return RoutingCompilation (candidate, generation, environment).compile();
}

RoutingCompileResult RoutingGraph::replaceConfiguration (
    RoutingConfiguration candidate, const RoutingCompileEnvironment& environment)
{
    const bool changed = candidate != *configuration;
    // A changed intent compiles with the generation it will have once adopted: at generation 4 the
    // snapshot is stamped 5, and graphGeneration becomes 5 only if the compile succeeds.
    auto result = compileConfiguration (candidate, changed ? graphGeneration + 1 : graphGeneration, environment);

    // Outcomes with unresolved endpoints or a needed reprepare also count as success and are
    // adopted. A failed compile leaves the intent, the generation and the snapshot untouched.
    if (result.succeeded())
    {
        if (changed)
        {
            configuration = std::make_shared<const RoutingConfiguration> (std::move (candidate));
            ++graphGeneration;
        }
        // An unchanged intent still takes the new snapshot, which reflects the facts it was
        // compiled against.
        snapshot = result.snapshot;
    }

    return result;
}

RoutingCompileResult RoutingGraph::recompile (const RoutingCompileEnvironment& environment)
{
    // The generation stays as it is, because the intent has not changed.
    auto result = compileConfiguration (*configuration, graphGeneration, environment);
    if (result.succeeded())
        snapshot = result.snapshot;
    return result;
}

} // namespace audio_quorvelin
