/*
 * Holds the processor's routing edits. Each user or automatic change builds a whole candidate
 * RoutingConfiguration from a copy of the project state. applyRoutingConfigurationCandidate
 * validates the candidate on a project copy, hands it to the hosted pipeline, and stores it under
 * stateLock only once the engine accepts it. The reported routing status is the pipeline's own,
 * with applyZykRoutingContract laid over it from project state and device inventory. The removal
 * helpers drop connections first and then the logical channels that lost their last connection.
 * The slot, fresh-default and legacy-migration helpers are called from the service tick and from
 * device actions, and they report only whether they changed anything.
 */
#include "core/FeasibilityPluginProcessor.h"
#include "core/ValueCopy.h"

#include "core/DefaultRouting.h"
#include "core/RoutingChangeNotificationRules.h"
#include "foundation/ThreadRoles.h"

#include <algorithm>
#include <set>

namespace audio_quorvelin
{

// Input counts as on only while the acquisition phase holds the input device; with no controller
// it is off.
bool FeasibilityPluginProcessor::isInputOn() const
{
    if (acquisitionController == nullptr)
        return false;
    return holdsInputDevice (acquisitionController->getSnapshot().phase);
}

// With no pipeline, a default-constructed status still receives the contract, so a status is
// returned in every case.
RoutingStatus FeasibilityPluginProcessor::getRoutingStatus() const
{
    RoutingStatus status;
    if (hostedPipeline != nullptr)
        status = hostedPipeline->getRoutingStatus();
    return applyZykRoutingContract (std::move (status));
}

RoutingStatus FeasibilityPluginProcessor::applyZykRoutingContract (RoutingStatus status) const
{
    return audio_quorvelin::applyZykRoutingContract (
        std::move (status), getProjectState(), getAcquisitionSnapshot().inventory);
}

// With no pipeline the generator receives a null bus model; model.get() stays valid while the
// local handle lives, which covers the call.
std::optional<RoutingConfiguration> FeasibilityPluginProcessor::makeDefaultRoutingConfiguration (
    const PluginProjectState& state) const
{
    const auto model = hostedPipeline != nullptr ? hostedPipeline->getHostedBusModel() : nullptr;
    return audio_quorvelin::makeDefaultRoutingConfiguration (state, getAcquisitionSnapshot().inventory, model.get());
}

// The flag is read under stateLock but acted on after the lock is released, because
// noteProjectChange and notifyHost both lock stateLock themselves and a std::mutex cannot be
// locked twice by one thread.
void FeasibilityPluginProcessor::notifyHostProjectStateChangedOrMergeWithAcquisition (ProjectChange change)
{
    bool pending = false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        pending = acquisitionIntentNotificationPending;
    }
    // The change counts now; only the host's notification waits for acquisition to settle.
    if (pending)
        noteProjectChange (change);
    else
        notifyHost (change);
}

// Returns a notification on every path. Before any change its outcome is rejected for user edits
// and none otherwise, and both statuses equal the current one. The candidate is validated inside a
// copy of the whole project, so it is checked against the rest of the project before the engine
// sees it.
RoutingChangeNotification FeasibilityPluginProcessor::applyRoutingConfigurationCandidate (
    RoutingConfiguration candidate, RoutingChangeOrigin origin, RoutingEditImpact impact, ProjectChange change)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const bool fromUser = origin == RoutingChangeOrigin::userEdit;
    RoutingChangeNotification notification;
    notification.origin = origin;
    notification.outcome = fromUser ? RoutingChangeOutcome::rejected : RoutingChangeOutcome::none;
    notification.targetUuid = impact.connectionUuid;
    notification.impact = std::move (impact);
    notification.statusBefore = getRoutingStatus();
    notification.statusAfter = notification.statusBefore;

    if (hostedPipeline == nullptr)
    {
        notification.errorCode = RoutingEditErrorCode::engineUnavailable;
        notification.message = "The production routing engine is unavailable.";
        return notification;
    }
    auto copy = getProjectState();
    copy.routing = candidate;
    if (const auto validation = copy.validate(); validation.failed())
    {
        notification.errorCode = RoutingEditErrorCode::candidateInvalid;
        notification.message = validation.getErrorMessage();
        return notification;
    }

    // The engine is asked first, and project state is written only on acceptance, so the saved
    // routing never holds a candidate the engine refused.
    notification.engineUpdate = hostedPipeline->replaceRoutingConfiguration (candidate);
    notification.engineAccepted = isAcceptedRoutingUpdate (*notification.engineUpdate);
    if (! notification.engineAccepted)
    {
        notification.errorCode = RoutingEditErrorCode::engineRejected;
        notification.message = notification.engineUpdate->message;
    }
    else
    {
        {
            const std::lock_guard<std::mutex> lock (stateLock);
            projectState.routing = candidate;
            // Keeps a pending hosted user load's routing in step with the accepted routing instead
            // of holding an older one.
            if (hostedUserLoadRouting.has_value())
                hostedUserLoadRouting = candidate;
            // An accepted candidate is explicit routing, so any pending legacy migration is
            // cleared in both the saved flag and the runtime flag, together with its message.
            projectState.legacyIdentityRoutingMigrationPending = false;
            legacyRoutingMigrationPending = false;
            legacyRoutingMigrationMessage = "Routing uses explicit persistent endpoint identities.";
        }
        notification.outcome = fromUser ? RoutingChangeOutcome::applied : RoutingChangeOutcome::none;
        // An active stream is resynchronised with the new routing at once rather than at the next
        // service tick.
        const auto acquisition = getAcquisitionSnapshot();
        if (acquisition.phase == FeasibilityAcquisitionPhase::active)
            hostedPipeline->synchronizeAcquisition (acquisition);
        publishSettledLatencyIfChanged();
        notifyHost (change);
    }
    // Recomputed on both the accepted and the rejected path, so the two changed flags compare real
    // before and after statuses.
    notification.statusAfter = getRoutingStatus();
    notification.unavailableConnectionsChanged =
        notification.statusBefore.unresolvedConnections != notification.statusAfter.unresolvedConnections;
    notification.statusChanged = routingStatusesDiffer (notification.statusBefore, notification.statusAfter);
    // engineUpdate is always set here, because every early return happens before the engine call;
    // on acceptance its message becomes the notification's message.
    if (notification.message.isEmpty())
        notification.message = notification.engineUpdate->message;
    return notification;
}

// The editor works on a copy of the current routing and either fails with a code or yields a
// candidate. The impact records the channel, the connection and the referenced connections and
// groups, and it travels with every notification this method returns.
RoutingChangeNotification FeasibilityPluginProcessor::applyRoutingEditFromUser (const RoutingEditVariant& edit)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto current = getProjectState().routing;
    auto result = RoutingConfigurationEditor::apply (current, edit);
    RoutingEditImpact impact { result.logicalChannelUuid, result.connectionUuid, result.references.connectionUuids,
        result.references.groupUuids };
    if (! result.succeeded())
    {
        auto notification = noRoutingChange (getRoutingStatus(), result.message);
        notification.outcome = RoutingChangeOutcome::rejected;
        notification.errorCode = result.code;
        notification.targetUuid = result.connectionUuid;
        notification.impact = std::move (impact);
        return notification;
    }
    // A candidate equal to the current routing returns without reaching the engine or the host.
    if (*result.candidate == current)
    {
        auto notification = noRoutingChange (getRoutingStatus(), "The routing edit produced no configuration change.");
        notification.targetUuid = result.connectionUuid;
        notification.impact = std::move (impact);
        return notification;
    }
    return applyRoutingConfigurationCandidate (
        std::move (*result.candidate), RoutingChangeOrigin::userEdit, std::move (impact), ProjectChange::userSetup);
}

// A new uuid is drawn until it is non-null and unused by any logical channel. Its order is the
// current channel count, so with three channels the new one gets order 3.
RoutingChangeNotification FeasibilityPluginProcessor::addLogicalChannelFromUser (
    juce::String name, bool enabled, std::optional<juce::String> semanticRole)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto routing = getProjectState().routing;
    juce::Uuid uuid;
    const auto used = [&] (const juce::Uuid& candidate) {
        return std::any_of (routing.logicalChannels.begin(), routing.logicalChannels.end(),
            [&] (const LogicalChannel& link) { return link.uuid == candidate; });
    };
    while (uuid.isNull() || used (uuid))
        uuid = juce::Uuid();
    const auto order = static_cast<std::int32_t> (routing.logicalChannels.size());
    return applyRoutingEditFromUser (
        AddLogicalChannelEdit { LogicalChannel { uuid, std::move (name), enabled, order, std::move (semanticRole) } });
}

// A generated default is tagged generatedDefault, so even a successful apply leaves the outcome
// none. When no default can be built, the notification carries candidateInvalid and the stated
// requirements.
RoutingChangeNotification FeasibilityPluginProcessor::rebuildDefaultRoutingFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (auto generated = makeDefaultRoutingConfiguration (getProjectState()))
        return applyRoutingConfigurationCandidate (
            std::move (*generated), RoutingChangeOrigin::generatedDefault, {}, ProjectChange::userSetup);
    auto notification = noRoutingChange (getRoutingStatus(),
        "Default routing requires an available exact device and either one/two sources for direct stereo output or a "
        "loaded hosted plug-in with enough input endpoints.");
    notification.origin = RoutingChangeOrigin::generatedDefault;
    notification.outcome = RoutingChangeOutcome::none;
    notification.errorCode = RoutingEditErrorCode::candidateInvalid;
    return notification;
}

RoutingChangeNotification FeasibilityPluginProcessor::removeStaleDeviceRoutingFromUser (const juce::String& deviceUid)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto status = getRoutingStatus();
    if (deviceUid.isEmpty())
        return noRoutingChange (status, "No stale device identity was selected.");
    if (isInputOn())
        return refusedWhileInputOn (status, "Turn input off before removing a stale device.");

    auto routing = getProjectState().routing;
    // Only physical-input endpoints carry a device uid, so a connection is removed only when one
    // of its ends is such an endpoint on this device.
    const auto fromDevice = [&] (const RoutingEndpoint& endpoint) {
        const auto* physical = endpoint.getIf<PhysicalInputEndpoint>();
        return physical != nullptr && physical->deviceUid == deviceUid;
    };
    // Collects what removeConnectionsIf records for the removed connections, so the orphan pass
    // looks only at logical channels affected by this removal.
    std::set<juce::Uuid> candidates;
    const auto removed = removeConnectionsIf (routing, candidates, [&] (const ChannelConnection& connection) {
        return fromDevice (connection.source) || fromDevice (connection.destination);
    });
    if (removed == 0)
        return noRoutingChange (status, "The selected device has no associated routes.");
    removeNewlyOrphanedLogicalChannels (routing, candidates);
    auto notification = applyRoutingConfigurationCandidate (
        std::move (routing), RoutingChangeOrigin::userEdit, {}, ProjectChange::userSetup);
    if (notification.errorCode == RoutingEditErrorCode::none)
    {
        // Once its routes are gone, a stale device that is still the selected device is
        // deselected, and both uid and name are cleared.
        if (getProjectState().selectedDeviceUid == deviceUid)
            setSelectedDeviceUidIntent ({}, {});
        notification.message =
            "Removed the stale device's routes and newly orphaned Audio Links; unrelated routing was preserved.";
    }
    return notification;
}

RoutingChangeNotification FeasibilityPluginProcessor::removeUnresolvedRoutingFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto status = getRoutingStatus();
    if (isInputOn())
        return refusedWhileInputOn (status, "Turn input off before clearing unresolved routes.");
    const auto state = getProjectState();
    const auto devices = getAcquisitionSnapshot().inventory;
    const auto model = hostedPipeline != nullptr ? hostedPipeline->getHostedBusModel() : nullptr;
    // The rules judge endpoints against the current routing, the device inventory and the hosted
    // bus model, which is null when there is no pipeline.
    const UnresolvedEndpointRules rules { state.routing, devices, model.get() };

    auto routing = state.routing;
    std::set<juce::Uuid> candidates;
    // A connection goes when either of its ends is unresolved; connections with both ends resolved
    // stay as they are.
    const auto removed = removeConnectionsIf (routing, candidates, [&] (const ChannelConnection& connection) {
        return rules.isUnresolved (connection.source) || rules.isUnresolved (connection.destination);
    });
    if (removed == 0)
        return noRoutingChange (status, "There are no unresolved routes to clear.");
    removeNewlyOrphanedLogicalChannels (routing, candidates);
    auto notification = applyRoutingConfigurationCandidate (
        std::move (routing), RoutingChangeOrigin::userEdit, {}, ProjectChange::userSetup);
    if (notification.errorCode == RoutingEditErrorCode::none)
        notification.message =
            "Cleared unresolved routes and newly orphaned logical channels; resolved custom routes were preserved.";
    return notification;
}

// Adds the instance uuid as the sole processor slot when a hosted identity is set and no slot
// exists yet. It returns true only after the engine accepted the change and the project stored it.
bool FeasibilityPluginProcessor::ensureProcessorSlotForHostedIntent()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    {
        // Every service tick asks; the project is copied only when a slot is missing.
        const std::lock_guard<std::mutex> lock (stateLock);
        if (! projectState.hosted.identity.has_value() || ! projectState.routing.processorSlots.empty())
            return false;
    }
    auto copy = getProjectState();
    // The check repeats on a fresh copy because stateLock was released in between, and another
    // change may have filled the slot or dropped the identity.
    if (! copy.hosted.identity.has_value() || ! copy.routing.processorSlots.empty())
        return false;
    copy.routing.processorSlots.push_back (copy.instanceUuid);
    if (copy.validate().failed() || hostedPipeline == nullptr)
        return false;
    // The engine is updated before the project, so a refused update leaves the project without the
    // slot and the next tick tries again.
    if (! isAcceptedRoutingUpdate (hostedPipeline->replaceRoutingConfiguration (copy.routing)))
        return false;
    const std::lock_guard<std::mutex> lock (stateLock);
    projectState.routing = copy.routing;
    return true;
}

bool FeasibilityPluginProcessor::ensureDefaultRoutingForFreshConfigurationIfPossible()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto copy = getProjectState();
    // A pending legacy migration takes precedence over a fresh default, which would otherwise
    // overwrite the routing the migration is meant to rebuild.
    if (copy.legacyIdentityRoutingMigrationPending)
        return false;
    auto generated = makeDefaultRoutingConfiguration (copy);
    if (! generated.has_value() || ! isReplaceableByGeneratedDefault (copy.routing, *generated))
        return false;
    // Tagged as upkeep, with the result reduced to whether the engine accepted it.
    return applyRoutingConfigurationCandidate (
        std::move (*generated), RoutingChangeOrigin::generatedDefault, {}, ProjectChange::upkeep)
        .engineAccepted;
}

// Every waiting condition stores a message for the runtime snapshot and returns false while
// leaving the migration pending, so a later tick or device action retries. Only non-empty routing
// clears the pending flag without migrating.
bool FeasibilityPluginProcessor::migrateLegacyRoutingIfPossible()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto stop = [this] (const juce::String& message) {
        const std::lock_guard<std::mutex> lock (stateLock);
        legacyRoutingMigrationMessage = message;
        return false;
    };
    PluginProjectState copy;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        if (! legacyRoutingMigrationPending)
            return false;
        copy = copyOf (projectState);
    }
    if (! copy.hosted.identity.has_value())
        return stop ("Legacy routing migration is waiting for the exact hosted processor identity.");
    ensureProcessorSlotForHostedIntent();
    // Re-read after ensuring the slot, so the generated routing includes any slot that was just
    // added.
    copy = getProjectState();
    // Any logical channel or connection counts as an owner edit that supersedes the migration.
    if (! copy.routing.logicalChannels.empty() || ! copy.routing.connections.empty())
    {
        {
            const std::lock_guard<std::mutex> lock (stateLock);
            legacyRoutingMigrationPending = false;
        }
        return stop ("Legacy migration was superseded by an explicit owner edit.");
    }
    if (copy.selectedDeviceUid.isEmpty())
        return stop ("Legacy routing migration is waiting for an exact selected input device.");
    const auto devices = getAcquisitionSnapshot().inventory;
    if (std::none_of (
            devices.begin(), devices.end(), [&] (const auto& device) { return device.uid == copy.selectedDeviceUid; }))
        return stop ("Legacy routing migration is waiting for the exact device inventory. Choose Refresh Devices.");
    if (hostedPipeline == nullptr || hostedPipeline->getHostedBusModel() == nullptr)
        return stop ("Legacy routing migration is waiting for the exact hosted processor endpoint inventory.");
    auto generated = makeDefaultRoutingConfiguration (copy);
    if (! generated.has_value())
        return stop (
            "Legacy identity routing could not be reconstructed without dropping or substituting endpoints. The "
            "original intent remains pending for explicit owner editing.");
    copy.routing = *generated;
    if (copy.validate().failed())
        return false;
    // The engine must accept before the project is written; on a failed validation or a refusal
    // the method returns without a new message and stays pending.
    if (! isAcceptedRoutingUpdate (hostedPipeline->replaceRoutingConfiguration (*generated)))
        return false;
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        projectState.routing = *generated;
        projectState.legacyIdentityRoutingMigrationPending = false;
        legacyRoutingMigrationPending = false;
        legacyRoutingMigrationMessage =
            "Legacy identity routing migrated once to explicit physical, logical, and hosted endpoint identities.";
    }
    // Goes through the merge path, so while an acquisition-intent notification is pending, this
    // change waits for the same single host notification.
    notifyHostProjectStateChangedOrMergeWithAcquisition (ProjectChange::upkeep);
    return true;
}

} // namespace audio_quorvelin
