// A hosted plug-in's saved state from outside bytes, handed to the hosting path up to the point
// where JUCE's VST3 host would apply it (juce::AudioProcessor::getXmlFromBinary, then
// juce::MemoryBlock::fromBase64Encoding of the texts it hands to the plug-in): what the state
// check passes, JUCE reads whole, within the check's bound on nodes, and applies exactly as it
// was written, white space aside; nothing else reaches JUCE's parser.
#include "FuzzSupport.h"
#include "hosting/HostedPluginConfiguration.h"
#include "hosting/HostedProcessorStateCheck.h"
#include "tests/support/JuceXmlNodes.h"
#include "untrusted/UntrustedXml.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace audio_quorvelin;

    const auto state = fuzz::bytesOf (data, size);
    fuzz::require (checkHostedProcessorState ("AudioUnit", state).passed(),
        "the AudioUnit format's host code parses nothing, so nothing is refused for it");
    const auto reading = readVst3HostState (state, HostedPluginConfiguration::maximumProcessorStateSize);
    const bool passed = checkHostedProcessorState ("VST3", state).passed();
    fuzz::require (reading.check.passed() == passed, "a reading passes exactly what the check passes");
    if (! passed)
    {
        fuzz::require (! reading.component.has_value(), "a refused reading holds no bytes");
        return 0;
    }

    // What juce::AudioProcessor::getXmlFromBinary does with the bytes, then JUCE's VST3 host.
    const auto text = xmlTextFromBinary (state);
    fuzz::require (! text.empty(), "a state the check passes is one JUCE's reader parses");
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    fuzz::require (xml != nullptr, "a state the check passes is one JUCE's parser reads");
    fuzz::require (test::nodesJuceBuilds (*xml) <= 64, "JUCE builds no more nodes than the check allows");
    for (const auto* name : { "IComponent", "IEditController" })
        if (const auto* child = xml->getChildByName (name))
        {
            const auto written = child->getAllSubText();
            juce::MemoryBlock applied;
            fuzz::require (applied.fromBase64Encoding (written), "JUCE's host applies every text the check passes");
            fuzz::require (applied.toBase64Encoding() == written.removeCharacters (" \t\n\v\f\r"),
                "and applies the bytes the text, white space aside, was written for, of the size it gives");
            if (juce::String (name) == "IComponent")
                fuzz::require (reading.component == applied, "a reading holds the component's bytes JUCE applies");
        }
    fuzz::require (reading.component.has_value() == (xml->getChildByName ("IComponent") != nullptr),
        "a reading holds a component's bytes exactly when JUCE's host finds its text");
    return 0;
}
