/*
 * Chooses the Audio Unit format class at compile time: JUCE's own on a Mac build that hosts Audio
 * Units, otherwise the audiocomponent one.
 */
#include "formats/HostedPluginFormats.h"

#if JUCE_PLUGINHOST_AU && JUCE_MAC
using AudioUnitFormat = juce::AudioUnitPluginFormat;
#else
#include "audiocomponent/AudioUnitPluginFormat.h"
using AudioUnitFormat = audio_quorvelin::audiocomponent::AudioUnitPluginFormat;
#endif

namespace audio_quorvelin
{

void addProductionHostedPluginFormats (juce::AudioPluginFormatManager& manager)
{
    // The manager takes ownership of each format passed to it.
    manager.addFormat (new AudioUnitFormat());
    manager.addFormat (new juce::VST3PluginFormat());
}

} // namespace audio_quorvelin
