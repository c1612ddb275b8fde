#pragma once

#include "core/ProductionPluginPresentation.h"
#include "core/ProductionPluginRuntimeSnapshot.h"
#include "foundation/StatusText.h"

namespace audio_quorvelin
{

/** Everything the editor says about the plug-in's state, made from one runtime snapshot: the
    headline and its guidance, eleven detail lines, the diagnostics report and the compact
    summary, and the status panel's decisions (readiness, headline, tone, start button), for which
    it also takes the counts of the editor's routing view. Pure: it reads nothing but its
    arguments, so the same snapshot always gives the same texts. The status and detail lines
    are cut at 512 characters, the summary at 4096, the report at 8192 and every name it quotes
    at 128. Message thread, like the snapshot. */
ProductionPluginPresentation makeProductionPluginPresentation (
    const ProductionPluginRuntimeSnapshot& snapshot, const RoutingViewCounts& routingView = {});

/** The routing status carries an error the user mends in Routing. Routes into the hosted
    plug-in's inputs that are unresolved because it is unavailable or not yet running are not one:
    the plug-in's own headline, or the next one, speaks for them. */
bool routingErrorNeedsRouting (const ProductionPluginRuntimeSnapshot& snapshot);

/** A headline and what to do next. */
struct StatusHeadline
{
    juce::String status;
    juce::String guidance;
};

/** The headline of a setup that is not running, by what it lacks: "No input device selected",
    "Routing is incomplete", or, when ready, "Audio input is stopped". */
StatusHeadline restingHeadline (SetupReadiness readiness);

namespace presentation_limits
{
inline constexpr int statusLine = statusTextLimit;
inline constexpr int summary = 4096;
inline constexpr int report = 8192;
inline constexpr int name = 128;
} // namespace presentation_limits

} // namespace audio_quorvelin
