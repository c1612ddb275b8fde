/*
 * Brings the router's open outputs into line with its configuration and the endpoint inventory,
 * then builds the status it publishes. reconcile handles the virtual source first and the physical
 * destinations second, marks the configuration epoch as applied, and rebuilds the status last so
 * it reflects the handles just opened or closed. Open failures are kept per destination identifier
 * in physicalFailures and read back by rebuildStatus. rebuildStatus compares each new status with
 * the cached one and raises the change counter only when something differs, while
 * fillDynamicFields adds the live counters and measurements.
 */
#include "midi/MidiOutputRouter.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
// Returns the first inventory entry that is a physical output with exactly this identifier, or
// null; an entry of another kind with the same identifier never matches.
const MidiEndpointDescriptor* findPhysicalOutput (
    const std::vector<MidiEndpointDescriptor>& inventory, const juce::String& identifier)
{
    for (const auto& endpoint : inventory)
        if (endpoint.kind == MidiEndpointKind::physicalOutput && endpoint.identifier == identifier)
            return &endpoint;
    return nullptr;
}

// Diagnostics keep their maxima in microseconds; for example, 2500 becomes 2.5.
double microsecondsToMilliseconds (std::uint64_t microseconds) { return (double) microseconds / 1000.0; }
} // namespace

// --- Reconciliation (under the lock) ------------------------------------------------------

void MidiOutputRouter::reconcile()
{
    // The status rebuilt at the end reads the handles and failure records that these two steps
    // leave behind.
    reconcileVirtualSource();
    reconcilePhysicalDestinations();
    // The epoch counts as applied only after both outputs were reconciled; the dispatch side reads
    // it through its own stored copy.
    appliedEpoch = configurationEpoch;
    dispatchEpoch.store (configurationEpoch);
    rebuildStatus();
}

void MidiOutputRouter::reconcileVirtualSource()
{
    // Before the handle is dropped, any notes still tracked as sounding are recovered through it;
    // the recovery's error text is discarded.
    const auto closeVirtualSource = [this] {
        if (virtualHandle == nullptr)
            return;
        juce::String ignored; // the handle goes either way
        if (virtualNotes.anySounding())
            recoverOutput (*virtualHandle, virtualNotes, ignored);
        dropVirtualHandle();
    };

    // With invalid persisted state or the output disabled, the source is closed and its notes,
    // name and error are reset, so the status reports disabled rather than an old failure.
    if (invalidPersistence || ! configuration.virtualOutputEnabled)
    {
        closeVirtualSource();
        virtualNotes = {};
        activeVirtualName.clear();
        virtualErrorCode = MidiOutputLifecycleErrorCode::none;
        virtualMessage.clear();
        return;
    }

    if (virtualHandle != nullptr)
    {
        // Same name as the live source: nothing is closed or recreated.
        if (activeVirtualName == configuration.virtualOutputName)
            return;
        closeVirtualSource(); // renamed: the old source goes before the new one is asked for
    }

    // On failure the handle stays null, so the status reports failed and the next reconcile tries
    // again while the source is still enabled.
    auto created = backend->createVirtualSource (configuration.virtualOutputName);
    if (created.handle == nullptr)
    {
        virtualErrorCode = created.code;
        virtualMessage = created.message;
        return;
    }

    const auto endpoint = created.handle->getEndpoint();
    // A handle that is not an application virtual source, or has an empty identifier, is not kept,
    // and the error is recorded as a creation failure.
    if (endpoint.kind != MidiEndpointKind::applicationVirtualSource || endpoint.identifier.isEmpty())
    {
        virtualErrorCode = MidiOutputLifecycleErrorCode::virtualSourceCreationFailed;
        virtualMessage = "The virtual MIDI backend returned an invalid endpoint identity.";
        return;
    }

    // The name is recorded together with the handle, so a later rename is found by comparing
    // against it.
    virtualHandle = std::move (created.handle);
    activeVirtualName = configuration.virtualOutputName;
    virtualErrorCode = MidiOutputLifecycleErrorCode::none;
    virtualMessage.clear();
}

void MidiOutputRouter::reconcilePhysicalDestinations()
{
    // An open destination stays open only while some enabled configuration entry names it and it
    // is still listed in the inventory.
    const auto wanted = [this] (const juce::String& identifier) {
        const auto& destinations = configuration.physicalDestinations;
        return std::any_of (destinations.begin(), destinations.end(),
                   [&] (const auto& d) { return d.enabled && d.persistentIdentifier == identifier; }) &&
            findPhysicalOutput (inventory, identifier) != nullptr;
    };

    // The index advances only when an entry is kept, because erase moves the next entry into the
    // current slot; with [A, B, C] and B unwanted, C moves to index 1 and is checked next.
    for (size_t index = 0; index < openDestinations.size();)
    {
        auto& destination = openDestinations[index];
        if (wanted (destination.identifier))
        {
            ++index;
            continue;
        }
        // The recovery's error text is ignored because the destination is removed either way.
        juce::String ignored;
        if (destination.notes.anySounding())
            recoverOutput (*destination.handle, destination.notes, ignored);
        openDestinations.erase (openDestinations.begin() + (std::ptrdiff_t) index);
    }

    for (const auto& destination : configuration.physicalDestinations)
    {
        const auto& identifier = destination.persistentIdentifier;
        // Disabled or unlisted destinations lose any recorded failure, so the status shows them as
        // disabled or unresolved with no old error.
        if (! destination.enabled || findPhysicalOutput (inventory, identifier) == nullptr)
        {
            clearPhysicalFailure (identifier);
            continue;
        }
        // Already open: skipped, so an identifier configured twice is opened only once.
        if (std::any_of (openDestinations.begin(), openDestinations.end(),
                [&] (const auto& open) { return open.identifier == identifier; }))
            continue;

        auto opened = backend->openPhysicalOutput (identifier);
        if (opened.handle == nullptr)
        {
            setPhysicalFailure (identifier, opened.code, opened.message);
            continue;
        }
        const auto endpoint = opened.handle->getEndpoint();
        // A handle for a different identity is not kept; the mismatch is recorded as an open
        // failure for the requested identifier.
        if (endpoint.kind != MidiEndpointKind::physicalOutput || endpoint.identifier != identifier)
        {
            setPhysicalFailure (identifier, MidiOutputLifecycleErrorCode::physicalDestinationOpenFailed,
                "The MIDI backend opened a different destination identity.");
            continue;
        }
        // A successful open clears an earlier failure; the new entry starts with no sounding
        // notes.
        clearPhysicalFailure (identifier);
        openDestinations.push_back ({ identifier, std::move (opened.handle), {} });
    }
}

void MidiOutputRouter::setPhysicalFailure (
    const juce::String& identifier, MidiOutputLifecycleErrorCode code, const juce::String& message)
{
    // Clearing first keeps at most one failure per identifier, the newest.
    clearPhysicalFailure (identifier);
    physicalFailures.push_back ({ identifier, code, message });
}

void MidiOutputRouter::clearPhysicalFailure (const juce::String& identifier)
{
    physicalFailures.erase (std::remove_if (physicalFailures.begin(), physicalFailures.end(),
                                [&] (const auto& failure) { return failure.identifier == identifier; }),
        physicalFailures.end());
}

// --- Status (under the lock) --------------------------------------------------------------

void MidiOutputRouter::rebuildStatus()
{
    using Code = MidiOutputLifecycleErrorCode;
    MidiOutputStatus status;
    status.configuration = configuration;
    status.validity = invalidPersistence ? MidiOutputConfigurationValidity::persistedStateInvalid
                                         : MidiOutputConfigurationValidity::valid;

    auto& source = status.virtualSource;
    source.displayName = configuration.virtualOutputName;
    // Before initialisation, a router that has applied at least one configuration reports stopped,
    // otherwise not initialised.
    if (! initialised)
        source.lifecycle =
            appliedEpoch != 0 ? MidiVirtualSourceLifecycle::stopped : MidiVirtualSourceLifecycle::notInitialised;
    else if (invalidPersistence || ! configuration.virtualOutputEnabled)
        source.lifecycle = MidiVirtualSourceLifecycle::disabled;
    else if (virtualHandle != nullptr)
    {
        source.lifecycle = MidiVirtualSourceLifecycle::active;
        // The endpoint identifier is filled only while active, so other states leave it empty.
        source.endpointIdentifier = virtualHandle->getEndpoint().identifier;
    }
    else
    {
        source.lifecycle = MidiVirtualSourceLifecycle::failed;
        source.errorCode = virtualErrorCode;
        source.message = virtualMessage;
    }

    // A copy is sorted, leaving the configuration's own order untouched: by order, then
    // identifier; orders 2, 1, 1 with identifiers b, c, a give 1a, 1c, 2b.
    auto destinations = configuration.physicalDestinations;
    std::stable_sort (destinations.begin(), destinations.end(), [] (const auto& a, const auto& b) {
        return a.order != b.order ? a.order < b.order : a.persistentIdentifier < b.persistentIdentifier;
    });
    for (const auto& destination : destinations)
    {
        MidiPhysicalDestinationStatus entry;
        entry.persistentIdentifier = destination.persistentIdentifier;
        entry.configured = true;
        entry.enabled = destination.enabled;
        const auto* listed = findPhysicalOutput (inventory, destination.persistentIdentifier);
        entry.available = listed != nullptr;
        // The inventory's current name wins; an unlisted destination shows its last known name.
        entry.displayName = listed != nullptr ? listed->displayName : destination.lastKnownDisplayName;

        const auto isOpen = std::any_of (openDestinations.begin(), openDestinations.end(),
            [&] (const auto& open) { return open.identifier == destination.persistentIdentifier; });
        // Lifecycle precedence is disabled, then unresolved, then open, then failed; only
        // unresolved ones are counted.
        if (! destination.enabled)
            entry.lifecycle = MidiPhysicalDestinationLifecycle::disabled;
        else if (! entry.available)
        {
            entry.lifecycle = MidiPhysicalDestinationLifecycle::unresolved;
            entry.message = "The exact physical MIDI destination is unavailable.";
            ++status.unresolvedDestinationCount;
        }
        else if (isOpen)
            entry.lifecycle = MidiPhysicalDestinationLifecycle::open;
        else
        {
            // An enabled, listed destination that is not open is failed; its code and message come
            // from physicalFailures and stay empty when nothing is recorded for it.
            entry.lifecycle = MidiPhysicalDestinationLifecycle::failed;
            for (const auto& failure : physicalFailures)
                if (failure.identifier == destination.persistentIdentifier)
                {
                    entry.errorCode = failure.code;
                    entry.message = failure.message;
                }
        }
        status.physicalDestinations.push_back (entry);
    }

    // The top-level error takes the first that applies: persisted state, inventory, the virtual
    // source only while enabled, then the first destination error in sorted order.
    if (invalidPersistence)
    {
        status.errorCode = Code::persistedStateInvalid;
        status.message = persistenceMessage;
    }
    else if (inventoryErrorCode != Code::none)
    {
        status.errorCode = inventoryErrorCode;
        status.message = inventoryMessage;
    }
    else if (virtualErrorCode != Code::none && configuration.virtualOutputEnabled)
    {
        status.errorCode = virtualErrorCode;
        status.message = virtualMessage;
    }
    else
    {
        for (const auto& entry : status.physicalDestinations)
            if (entry.errorCode != Code::none)
            {
                status.errorCode = entry.errorCode;
                status.message = entry.message;
                break;
            }
    }

    status.inventoryGeneration = inventoryGeneration;
    status.configurationEpoch = configurationEpoch;
    status.appliedEpoch = appliedEpoch;
    fillDynamicFields (status);

    // The old counter is copied in before comparing, so the comparison sees only real changes,
    // including changed counters and measurements from fillDynamicFields.
    status.changeCounter = cachedStatus.changeCounter;
    if (status != cachedStatus)
        ++status.changeCounter;
    cachedStatus = std::move (status);
}

void MidiOutputRouter::fillDynamicFields (MidiOutputStatus& status) const
{
    // Reads atomics and queue diagnostics only, so it changes no router state.
    status.dispatch = dispatchRunning.load() ? MidiDispatchLifecycle::running : MidiDispatchLifecycle::stopped;

    const auto queued = queue->getDiagnostics();
    auto& d = status.diagnostics;
    d.blocksEnqueued = queued.blocksEnqueued;
    d.eventsEnqueued = queued.eventsEnqueued;
    d.bytesEnqueued = queued.bytesEnqueued;
    d.eventsPending = queued.eventsPending;
    d.eventsDispatched = dispatchedEvents.load();
    // Drops are summed from the router's own count and the queue's count.
    d.eventsDropped = droppedEvents.load() + queued.eventsDropped;
    d.queueFullRefusals = queued.queueFullRefusals;
    d.tooManyEventsRefusals = queued.tooManyEventsRefusals;
    d.invalidDataRefusals = queued.invalidDataRefusals;
    d.invalidPositionRefusals = queued.invalidPositionRefusals;
    d.staleBlocks = staleBlocks.load();
    d.lateEvents = lateEvents.load();
    d.recoveries = recoveries.load();
    d.outputFailures = outputFailures.load();
    d.queueHighWaterMark = queued.highWaterMark;
    d.maxLatenessMs = microsecondsToMilliseconds (maxLatenessMicroseconds.load());
    d.dispatchThreadsLeftRunning = dispatchThreadsLeftRunning.load();

    // The snapshot values are divided by 1000 like the microsecond maximum above; a p95 of 1500
    // becomes 1.5.
    const auto lateness = latenessMeasurement.snapshot (0);
    d.firstMeasurementP50Ms = lateness.p50 / 1000.0;
    d.firstMeasurementP95Ms = lateness.p95 / 1000.0;
    d.firstMeasurementP99Ms = lateness.p99 / 1000.0;
    d.firstMeasurementMaxMs = lateness.maximum / 1000.0;
    const auto queueWait = queueWaitMeasurement.snapshot (0);
    d.secondMeasurementP50Ms = queueWait.p50 / 1000.0;
    d.secondMeasurementP95Ms = queueWait.p95 / 1000.0;
    d.secondMeasurementP99Ms = queueWait.p99 / 1000.0;
    d.secondMeasurementMaxMs = queueWait.maximum / 1000.0;

    status.lastDispatchError = lastDispatchError;
}

} // namespace audio_quorvelin
