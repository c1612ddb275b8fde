#pragma once

// Whether the plug-in took the state this host restored to it. A plug-in's setStateInformation
// answers nothing, in process or across VST3; but the plug-in hands a state it refused back
// unchanged at every save until its setup is changed (RefusedProjectState), and a state it took
// it saves as its writer writes it, which its decoder takes. So the host reads the state back at
// once: the plug-in refused it when what it handed over comes back unchanged and the plug-in's
// decoder refuses it.

#include <juce_core/juce_core.h>

#include <optional>

namespace audio_quorvelin::host
{

/** The plug-in's own bytes in a state in the form JUCE's VST3 host keeps: "VC2!" and an XML
    document whose "IComponent" text is what the plug-in's VST3 wrapper saved, its own bytes
    followed by the wrapper's private data. Nothing when the form is not one JUCE's VST3 host
    applies (checkHostedProcessorState) or it holds no component text: `why` then says which. */
std::optional<juce::MemoryBlock> pluginBytesOfVst3State (const juce::MemoryBlock& state, juce::String& why);

/** Why the plug-in refused its own bytes `handedOver`, having handed `handedBack` back at once,
    or nothing when it took them. */
juce::String whyRefused (const juce::MemoryBlock& handedOver, const juce::MemoryBlock& handedBack);

} // namespace audio_quorvelin::host
