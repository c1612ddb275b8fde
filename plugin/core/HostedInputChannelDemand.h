#pragma once

#include "state/PluginProjectState.h"

namespace audio_quorvelin
{

/** How many hosted input channels a project asks the hosted plug-in for when it is loaded: the
    channels of the enabled input buses of its saved topology, or, when that topology offers
    none (a fresh project, or one saved before the plug-in settled), one per enabled Audio
    Link. So a fresh project with the default routing asks for its eight inputs even though no
    hosted route exists yet. */
int hostedInputChannelDemandFor (const PluginProjectState& state);

} // namespace audio_quorvelin
