#pragma once

#include "core/ProductionPluginPresentation.h"
#include "core/ProductionPluginRuntimeSnapshot.h"

namespace audio_quorvelin
{

/** Everything the editor says about the plug-in's state, made from one runtime snapshot: the
    headline and its guidance, eleven detail lines, the diagnostics report and the compact
    summary. Pure: it reads nothing but its argument, so the same snapshot always gives the same
    texts. The status and detail lines are cut at 512 characters, the summary at 4096, the
    report at 8192 and every name it quotes at 128. Message thread, like the snapshot. */
ProductionPluginPresentation makeProductionPluginPresentation (const ProductionPluginRuntimeSnapshot& snapshot);

namespace presentation_limits
{
inline constexpr int statusLine = 512;
inline constexpr int summary = 4096;
inline constexpr int report = 8192;
inline constexpr int name = 128;
} // namespace presentation_limits

} // namespace audio_quorvelin
