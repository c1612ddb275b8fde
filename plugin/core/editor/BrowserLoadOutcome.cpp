/*
 * Places the browser's load of one plug-in from a single runtime snapshot. Loaded needs the saved
 * identity to match and both the instance and the pipeline to be loaded. Any state that is not yet
 * unavailable or failed counts as pending.
 */
#include "core/editor/BrowserLoadOutcome.h"

#include "ui/HostedPluginBrowserModel.h"

namespace audio_quorvelin
{

BrowserLoadOutcome browserLoadOutcome (
    const ProductionPluginRuntimeSnapshot& snapshot, const HostedPluginIdentity& pending)
{
    const auto& saved = snapshot.project.hosted.identity;
    const auto instanceStatus = snapshot.hostedStatus.instanceStatus;
    const auto pipelinePhase = snapshot.pipeline.phase;

    if (saved.has_value() && *saved == pending && instanceStatus == HostedPluginInstanceStatus::loaded &&
        pipelinePhase == FeasibilityHostedPhase::loaded)
        return BrowserLoadOutcome::loaded;
    if (instanceStatus != HostedPluginInstanceStatus::savedPluginUnavailable &&
        instanceStatus != HostedPluginInstanceStatus::failed && pipelinePhase != FeasibilityHostedPhase::failed)
        return BrowserLoadOutcome::pending;

    // A topology activation failure counts as incompatible only when the instance itself loaded.
    const bool incompatible =
        HostedPluginBrowserModel::isStrongIncompatibilityError (snapshot.hostedStatus.errorCode) ||
        (instanceStatus == HostedPluginInstanceStatus::loaded &&
            snapshot.pipeline.failure == FeasibilityHostedFailure::topologyActivation);
    return incompatible ? BrowserLoadOutcome::incompatible : BrowserLoadOutcome::failed;
}

} // namespace audio_quorvelin
