#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace audio_quorvelin::test
{

/** The XML that costs a reader most for its size: what a hostile file would hold to make the
    plug-in spend its time reading. All but the last stay inside the untrusted-input guard's
    bounds for the limits given. */
enum class CostlyXmlShape
{
    referenceDenseValues, // attribute values of nothing but "&amp;", each at the per-value bound
    referenceDenseText, // texts of nothing but "&amp;", each at the per-value bound
    shortValues, // elements of up to 255 one-byte attribute values, up to the element bound
    nestingAtDepthBound, // chains of elements nested as deep as allowed, up to the element bound
    referencesAmongText, // one attribute value of as many "&amp;" as allowed, spread through text
    oneReferenceDenseValue, // one attribute value of nothing but "&amp;", past the per-value bound
    emptyCdataSections // empty CDATA sections filling the bytes, each a text element JUCE builds
};

inline const char* describe (CostlyXmlShape shape)
{
    switch (shape)
    {
        case CostlyXmlShape::referenceDenseValues: return "reference-dense values";
        case CostlyXmlShape::referenceDenseText: return "reference-dense text";
        case CostlyXmlShape::shortValues: return "many short values";
        case CostlyXmlShape::nestingAtDepthBound: return "nesting at the depth bound";
        case CostlyXmlShape::referencesAmongText: return "references among text";
        case CostlyXmlShape::oneReferenceDenseValue: return "one reference-dense value";
        case CostlyXmlShape::emptyCdataSections: return "empty CDATA sections";
    }
    return "?";
}

/** What a reader allows, as the guard counts it: bytes of the document, nested elements (the
    root at depth 1), elements, attributes and texts together, references in one value. */
struct CostlyXmlLimits
{
    std::size_t bytes = 0;
    int depth = 32;
    std::size_t elements = std::size_t { 1 } << 20;
    std::size_t referencesPerValue = 4096;
};

/** `references` "&amp;", each after `textBetween` bytes of text: the costliest value the guard
    lets through for a reader that measures the whole value again at each reference, as JUCE's
    did (the cost grows with the references times the length). */
inline std::string referencesAmongText (std::size_t references, std::size_t textBetween)
{
    const auto piece = std::string (textBetween, 'x') + "&amp;";
    std::string out;
    out.reserve (piece.size() * references);
    for (std::size_t i = 0; i < references; ++i)
        out += piece;
    return out;
}

/** A document of `shape` whose root element is `rootTag`, as long as the limits allow and never
    longer than `limits.bytes`. */
inline std::string costlyXmlDocument (CostlyXmlShape shape, const CostlyXmlLimits& limits, const std::string& rootTag)
{
    const auto open = "<" + rootTag + ">";
    const auto close = "</" + rootTag + ">";
    const auto room = limits.bytes - open.size() - close.size();
    const auto repeated = [] (const std::string& piece, std::size_t times) {
        std::string out;
        out.reserve (piece.size() * times);
        for (std::size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };

    std::string unit;
    std::size_t elementsPerUnit = 0;
    switch (shape)
    {
        case CostlyXmlShape::referenceDenseValues:
            unit = "<v a=\"" + repeated ("&amp;", limits.referencesPerValue) + "\"/>";
            elementsPerUnit = 2;
            break;
        case CostlyXmlShape::referenceDenseText:
            unit = "<v>" + repeated ("&amp;", limits.referencesPerValue) + "</v>";
            elementsPerUnit = 2; // the element and its text
            break;
        case CostlyXmlShape::shortValues:
        {
            // As many attributes as an element may have, or as the elements of the whole allow.
            const auto attributes = std::min<std::size_t> (255, limits.elements - 2);
            unit = "<v";
            for (std::size_t i = 0; i < attributes; ++i)
                unit += " a" + std::to_string (i) + "=\"1\"";
            unit += "/>";
            elementsPerUnit = attributes + 1;
            break;
        }
        case CostlyXmlShape::nestingAtDepthBound:
        {
            const auto levels = static_cast<std::size_t> (limits.depth - 1);
            unit = repeated ("<a>", levels) + repeated ("</a>", levels);
            elementsPerUnit = levels;
            break;
        }
        case CostlyXmlShape::referencesAmongText:
        {
            const auto valueBytes = limits.bytes - rootTag.size() - 8;
            return "<" + rootTag + " a=\"" +
                referencesAmongText (limits.referencesPerValue, valueBytes / limits.referencesPerValue - 5) + "\"/>";
        }
        case CostlyXmlShape::oneReferenceDenseValue:
            return "<" + rootTag + " a=\"" + repeated ("&amp;", (limits.bytes - rootTag.size() - 8) / 5) + "\"/>";
        case CostlyXmlShape::emptyCdataSections:
        {
            const std::string section = "<![CDATA[]]>";
            return open + repeated (section, room / section.size()) + close;
        }
    }

    const auto units = std::min (room / unit.size(), (limits.elements - 1) / elementsPerUnit);
    return open + repeated (unit, units) + close;
}

/** The saved plug-in list's own costly contents (hosted-plugin-inventory.xml), each record as
    short as the scanner takes it. */
enum class CostlyPluginListShape
{
    plugins, // plug-ins of paths of their own
    pluginsSharingAPrefix, // the same, their paths sharing their first 1,000 bytes
    blacklistedFiles,
    candidates // fingerprinted candidates
};

inline const char* describe (CostlyPluginListShape shape)
{
    switch (shape)
    {
        case CostlyPluginListShape::plugins: return "many plug-ins";
        case CostlyPluginListShape::pluginsSharingAPrefix: return "plug-ins sharing a 1,000-byte path prefix";
        case CostlyPluginListShape::blacklistedFiles: return "many blacklisted files";
        case CostlyPluginListShape::candidates: return "many candidates";
    }
    return "?";
}

/** A plug-in list of `count` records of `shape`, fewer where its 16 MiB or its million
    elements come first; each plug-in named by `nameReferences` "&amp;". */
inline std::string costlyPluginList (CostlyPluginListShape shape, std::size_t count, std::size_t nameReferences = 0)
{
    constexpr std::size_t bytes = 16u << 20;
    constexpr std::size_t elementBound = 1u << 20;
    const std::string head = "<ZYK_QUORVELIN_PLUGIN_CACHE schemaVersion=\"2\"><KNOWNPLUGINS>";
    const std::string middle = "</KNOWNPLUGINS><CANDIDATE_FINGERPRINTS>";
    const std::string tail = "</CANDIDATE_FINGERPRINTS></ZYK_QUORVELIN_PLUGIN_CACHE>";
    const auto prefix = shape == CostlyPluginListShape::pluginsSharingAPrefix ? "/" + std::string (1000, 'p') : "";
    std::string name;
    for (std::size_t i = 0; i < nameReferences; ++i)
        name += "&amp;";

    const auto record = [&] (std::size_t n) -> std::pair<std::string, std::size_t> {
        const auto path = prefix + "/" + std::to_string (n) + ".vst3";
        switch (shape)
        {
            case CostlyPluginListShape::plugins:
            case CostlyPluginListShape::pluginsSharingAPrefix:
                return { "<PLUGIN name=\"" + name + "\" format=\"VST3\" file=\"" + path + "\"/>", 4 };
            case CostlyPluginListShape::blacklistedFiles: return { "<BLACKLISTED id=\"" + path + "\"/>", 2 };
            case CostlyPluginListShape::candidates:
                return { "<CANDIDATE format=\"VST3\" identifier=\"" + path +
                        "\" disposition=\"valid\" fingerprintVersion=\"1\" identity=\"" + path + "\" path=\"" + path +
                        "\" size=\"1\" modified=\"1\" binaryMetadata=\"b\" architecture=\"x86_64-linux\"/>",
                    11 };
        }
        return {};
    };

    std::string records;
    std::size_t elements = 4;
    for (std::size_t n = 0; n < count; ++n)
    {
        const auto [text, recordElements] = record (n);
        if (head.size() + records.size() + text.size() + middle.size() + tail.size() > bytes ||
            elements + recordElements > elementBound)
            break;
        records += text;
        elements += recordElements;
    }
    return shape == CostlyPluginListShape::candidates ? head + middle + records + tail : head + records + middle + tail;
}

} // namespace audio_quorvelin::test
