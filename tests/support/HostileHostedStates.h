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

/** The document as juce::AudioProcessor::copyXmlToBinary writes it: JUCE's header, a space, the
    elements on one line. */
inline std::string withJucesXmlHeader (const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + elements;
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

inline std::string repeatedText (const std::string& piece, std::size_t times)
{
    std::string out;
    out.reserve (piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct HostileHostedState
{
    const char* what;
    std::string state;
    std::string refusal; // the sentence the hosted state check refuses it with
};

inline const std::string refusedVst3Document = "The state's XML document is malformed or exceeds its bounds.";

/** Saved states that JUCE 7.0.5's VST3 host cannot read safely: its XML parser recurses once per
    nested element (40,000 levels overflow an 8 MiB stack), loops for ever expanding an entity
    whose value holds ';' before '&', and decodes malformed UTF-8 without bounds. */
inline std::vector<HostileHostedState> hostileVst3States()
{
    return {
        { "40,000 nested elements", inVst3HostForm (nestedXmlDocument (40000)), refusedVst3Document },
        { "200,000 nested elements", inVst3HostForm (nestedXmlDocument (200000)), refusedVst3Document },
        { "an entity the parser expands for ever",
            inVst3HostForm ("<!DOCTYPE a [<!ENTITY e \"ab;&c\">]><VST3PluginState>&e;</VST3PluginState>"),
            refusedVst3Document },
        { "malformed UTF-8",
            inVst3HostForm ("<VST3PluginState><IComponent>\x80\xbf</IComponent></VST3PluginState>\xf0"),
            refusedVst3Document },
        { "1,000 empty CDATA sections, each a text element",
            inVst3HostForm ("<VST3PluginState>" + repeatedText ("<![CDATA[]]>", 1000) + "</VST3PluginState>"),
            refusedVst3Document },
    };
}

/** Saved states that JUCE 7.0.5's VST3 host does not apply as they are written. It sizes the
    block for a text from the decimal before its '.', whatever Base64 follows: 2,000,000,000
    bytes, zeroed and copied, for a state of 119 bytes, and std::bad_alloc for a negative size.
    And it applies nothing, without a word, of a state without its header, whose length field
    runs past its bytes, or whose text has no size: the next save then writes the plug-in's
    defaults in its place. `genuine` is a state as JUCE's VST3 host writes it (with an
    IComponent text); the last three are taken from it. */
inline std::vector<HostileHostedState> unappliedVst3States (const std::string& genuine)
{
    const auto component = [] (const std::string& text) {
        return inVst3HostForm (
            withJucesXmlHeader ("<VST3PluginState><IComponent>" + text + "</IComponent></VST3PluginState>"));
    };
    const auto document = genuine.substr (8, genuine.size() - 9);
    auto withoutSize = document;
    const auto text = withoutSize.find ("<IComponent>") + 12;
    withoutSize.erase (text, withoutSize.find ('.', text) + 1 - text);
    // A length past every byte as an unsigned count, which JUCE's host takes as a signed one.
    auto lengthPastTheBytes = genuine;
    lengthPastTheBytes[7] = static_cast<char> (lengthPastTheBytes[7] | 0x80);

    return {
        { "a size of 2,000,000,000 and no Base64 (119 bytes)", component ("2000000000."),
            "The state's IComponent text gives a size other than the one its Base64 holds." },
        { "a negative size", component ("-2."),
            "The state's IComponent text does not begin with a size in decimal digits and a '.'." },
        { "a genuine state without its size", inVst3HostForm (withoutSize),
            "The state's IComponent text does not begin with a size in decimal digits and a '.'." },
        { "a genuine state without its header", genuine.substr (8),
            "The state does not begin with the header \"VC2!\"." },
        { "a genuine state whose length field runs past its bytes", lengthPastTheBytes,
            "The state's length field is not a positive count within its bytes." },
    };
}

} // namespace audio_quorvelin::test
