#pragma once

#include "core/ProductionPluginRuntimeSnapshot.h"
#include "hosting/HostedPluginIdentity.h"

namespace audio_quorvelin
{

/** Where the plug-in browser's load of one plug-in stands. */
enum class BrowserLoadOutcome
{
    pending = 0,
    loaded = 1,
    failed = 2,
    incompatible = 3 // failed, and the plug-in cannot serve the current Routing
};

/** The browser's load of `pending` as `snapshot` shows it. Loaded once the project's plug-in is
    `pending` and both its instance and the audio pipeline have loaded it. Once the instance is
    unavailable or failed, or the pipeline failed: incompatible when the plug-in refused with a
    strong incompatibility error, or was created but could not take a bus topology for the
    routing; failed otherwise. Pending until one of these. */
BrowserLoadOutcome browserLoadOutcome (
    const ProductionPluginRuntimeSnapshot& snapshot, const HostedPluginIdentity& pending);

} // namespace audio_quorvelin
