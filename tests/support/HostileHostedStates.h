#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audio_quorvelin::test
{

/** A hosted plug-in's saved state in the form JUCE's VST3 host writes and reads
    (juce::AudioProcessor::copyXmlToBinary): "VC2!", the document's length in bytes as a
    little-endian 32-bit count, the document and a NUL. */
inline std::string inVst3HostForm (const std::string& document)
{
    std::string state = "VC2!";
    const auto length = static_cast<std::uint32_t> (document.size());
    for (int shift = 0; shift < 32; shift += 8)
        state += static_cast<char> ((length >> shift) & 0xff);
    return state + document + '\0';
}

inline std::string nestedXmlDocument (int levels)
{
    std::string xml;
    xml.reserve (7 * static_cast<std::size_t> (levels));
    for (int i = 0; i < levels; ++i)
        xml += "<a>";
    for (int i = 0; i < levels; ++i)
        xml += "</a>";
    return xml;
}

struct HostileHostedState
{
    const char* what;
    std::string state;
};

/** Saved states that JUCE 7.0.5's VST3 host cannot read safely: its XML parser recurses once per
    nested element (40,000 levels overflow an 8 MiB stack), loops for ever expanding an entity
    whose value holds ';' before '&', and decodes malformed UTF-8 without bounds. */
inline std::vector<HostileHostedState> hostileVst3States()
{
    return {
        { "40,000 nested elements", inVst3HostForm (nestedXmlDocument (40000)) },
        { "200,000 nested elements", inVst3HostForm (nestedXmlDocument (200000)) },
        { "an entity the parser expands for ever",
            inVst3HostForm ("<!DOCTYPE a [<!ENTITY e \"ab;&c\">]><VST3PluginState>&e;</VST3PluginState>") },
        { "malformed UTF-8",
            inVst3HostForm ("<VST3PluginState><IComponent>\x80\xbf</IComponent></VST3PluginState>\xf0") },
    };
}

} // namespace audio_quorvelin::test
