/*
 * Repairs the routing on a user's request, and only while input is off. A routing that still has
 * the structure of a generated default is replaced by the freshly generated default. Any other
 * routing goes to RoutingRepair::plan, which refuses it, leaves it unchanged or proposes a
 * repaired configuration. Each real change passes through applyRoutingConfigurationCandidate, and
 * a repair summary replaces its message only when it succeeds.
 */
#include "core/FeasibilityPluginProcessor.h"

#include "core/DefaultRouting.h"
#include "core/RoutingChangeNotificationRules.h"
#include "core/RoutingRepair.h"
#include "foundation/ThreadRoles.h"

namespace audio_quorvelin
{
namespace
{
// Builds a no-change notification that carries the candidateInvalid error code, so the caller sees
// a refusal while the outcome stays none.
RoutingChangeNotification refusedRepair (const RoutingStatus& status, const juce::String& message)
{
    auto notification = noRoutingChange (status, message);
    notification.outcome = RoutingChangeOutcome::none;
    notification.errorCode = RoutingEditErrorCode::candidateInvalid;
    return notification;
}
} // namespace

RoutingChangeNotification FeasibilityPluginProcessor::repairRoutingFromUser()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto statusBefore = getRoutingStatus();
    if (isInputOn())
        return refusedWhileInputOn (statusBefore, "Turn input off before repairing routing.");
    // Runs before the project is copied, so the copy and the generated default both see a
    // processor slot added for a hosted identity that lacked one.
    ensureProcessorSlotForHostedIntent();
    const auto copy = getProjectState();
    const auto generated = makeDefaultRoutingConfiguration (copy);
    if (generated.has_value() && isStructurallyGeneratedDefaultRouting (copy))
    {
        // An identical configuration would only republish the same graph, so neither the engine
        // nor the host is touched.
        if (*generated == copy.routing)
            return noRoutingChange (statusBefore, "Routing already matches the current generated default graph.");
        auto notification = applyRoutingConfigurationCandidate (
            *generated, RoutingChangeOrigin::userEdit, {}, ProjectChange::userSetup);
        if (notification.errorCode == RoutingEditErrorCode::none)
            notification.message = "Repair Routing reconciled the generated graph to " +
                juce::String (static_cast<int> (generated->logicalChannels.size())) +
                " current complete paths and removed obsolete generated device routes.";
        return notification;
    }

    const auto model = getHostedBusModel();
    // The generated default may be absent here, and the plan gets it together with the hosted bus
    // model, which may be null.
    auto repair = RoutingRepair::plan (copy, generated, model.get());
    if (repair.outcome == RoutingRepair::Outcome::refused)
        return refusedRepair (statusBefore, repair.message);
    if (repair.outcome == RoutingRepair::Outcome::unchanged)
        return noRoutingChange (statusBefore, repair.message);
    auto notification = applyRoutingConfigurationCandidate (
        std::move (repair.routing), RoutingChangeOrigin::userEdit, {}, ProjectChange::userSetup);
    if (notification.errorCode == RoutingEditErrorCode::none)
        notification.message = repair.message;
    return notification;
}

} // namespace audio_quorvelin
