#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace audio_quorvelin
{

/** Checks a hosted plug-in's saved state before the host code of its format, or the plug-in,
    sees it. A saved state comes from a project or a preset, which users share: outside input.

    - "VST3": JUCE's VST3 host reads the state with juce::AudioProcessor::getXmlFromBinary,
      whose XML parser trusts its input (it recurses once per nested element until the stack
      runs out, loops for ever on some entity definitions and reads past its buffer on
      malformed UTF-8). The state must pass checkUntrustedXmlFromBinary, bounded as a saved
      state is (64 MiB) and as JUCE's writer's form is, whose document holds two texts of
      base64 two levels deep (at most 4 levels and 64 elements and attributes); so does a state
      that reader parses nothing of, which it ignores.
      What the document's texts decode to is the plug-in's own form, handed to it as the
      plug-in wrote it.
    - Any other format, here the in-process "AudioUnit" stand-in: its host code parses nothing
      and hands the bytes to the plug-in unchanged, as an Audio Unit receives its class
      information; the plug-in reads its own form. Only the size bound of a saved state,
      which the configuration's own validation applies, holds.

    Runs in time linear in the state's size; allocates in proportion to the document's depth. */
UntrustedInputCheck checkHostedProcessorState (const juce::String& formatName, std::string_view state) noexcept;

} // namespace audio_quorvelin
