#pragma once

#include "hosting/PluginScanner.h"

namespace audio_quorvelin::test
{

/** An installed plug-in as the scanner lists it; the identifier and the file follow from the
    name, the maker and the format, so equal arguments name the same plug-in. */
inline HostedPluginInventoryEntry plugin (const juce::String& name, const juce::String& maker,
    const juce::String& format = "VST3", const juce::String& version = "1.0")
{
    HostedPluginInventoryEntry e;
    e.identifierString = format + "-" + maker + "-" + name;
    e.formatName = format;
    e.fileOrIdentifier = "/plugins/" + name + (format == "VST3" ? ".vst3" : ".component");
    e.name = name;
    e.manufacturer = maker;
    e.version = version;
    e.descriptiveName = name;
    return e;
}

} // namespace audio_quorvelin::test
