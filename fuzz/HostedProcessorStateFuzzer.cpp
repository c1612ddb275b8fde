// A hosted plug-in's saved state from outside bytes, handed to the hosting path up to the point
// where JUCE's VST3 host would parse it (juce::AudioProcessor::getXmlFromBinary, then the texts
// it hands to the plug-in): what the state check passes, JUCE reads whole, and nothing else
// reaches JUCE's parser.
#include "FuzzSupport.h"
#include "hosting/HostedProcessorStateCheck.h"
#include "untrusted/UntrustedXml.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    const auto state = fuzz::bytesOf (data, size);
    fuzz::require (checkHostedProcessorState ("AudioUnit", state).passed(),
        "the AudioUnit format's host code parses nothing, so nothing is refused for it");
    if (! checkHostedProcessorState ("VST3", state).passed())
        return 0;

    const auto text = xmlTextFromBinary (state);
    if (text.empty())
        return 0; // JUCE's reader parses nothing of it either

    // What juce::AudioProcessor::getXmlFromBinary does with the bytes, then JUCE's VST3 host.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    fuzz::require (xml != nullptr, "a state the check passes is one JUCE's parser reads");
    for (const auto* name : { "IComponent", "IEditController" })
        if (const auto* child = xml->getChildByName (name))
        {
            juce::MemoryBlock pluginState;
            pluginState.fromBase64Encoding (child->getAllSubText());
        }
    return 0;
}
