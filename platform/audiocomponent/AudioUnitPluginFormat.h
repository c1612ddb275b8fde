#pragma once

#include "audiocomponent/AudioComponentRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace audio_quorvelin::audiocomponent
{

/** The Audio Unit plug-in format over the audio component registry: its name is
    "AudioUnit", its identifiers are JUCE's ("AudioUnit:Effects/aufx,Gain,Manu"), and its
    instances are the registered components' processors, hosted in process behind a
    juce::AudioPluginInstance. On macOS JUCE's own juce::AudioUnitPluginFormat takes its
    place. */
class AudioUnitPluginFormat final : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "AudioUnit"; }
    void findAllTypesForFile (
        juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription& description) override;
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (
        const juce::FileSearchPath&, bool recursive, bool allowPluginsWhichRequireAsynchronousInstantiation) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription& description) const override;

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
        PluginCreationCallback) override;
};

/** JUCE's identifier of the component that `description` names. */
juce::String audioUnitIdentifier (const AudioComponentDescription& description);

/** Type, subtype and manufacturer from the text after an identifier's last "/": three
    comma-separated codes of exactly four bytes each, none of them zero. */
std::optional<AudioComponentDescription> audioUnitCodesFromIdentifier (const juce::String& fileOrIdentifier);

/** The first registered component that an identifier names, or null. */
AudioComponent findAudioUnitComponent (const juce::String& fileOrIdentifier);

/** A code as its four characters. */
juce::String fourCharCodeText (OSType code);

} // namespace audio_quorvelin::audiocomponent
