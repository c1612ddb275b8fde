// The plug-in's entry point: JUCE's plug-in clients (VST3, Standalone) ask here for the one
// processor of each instance.

#include "StandaloneTerminationSignals.h"
#include "core/FeasibilityPluginProcessor.h"
#include "coreaudio_hardware/DeviceScript.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The stand-in hardware is this build's sound card: its devices are set up once, when
    // the first instance is made.
    audio_quorvelin::coreaudio::installDeviceScriptOnce();
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
        audio_quorvelin::quitStandaloneOnTerminationSignals();
    return new audio_quorvelin::FeasibilityPluginProcessor();
}
