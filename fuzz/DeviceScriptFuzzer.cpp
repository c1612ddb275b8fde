// A device script from outside bytes, as the stand-in hardware reads it: the guard's JSON
// check, then JUCE's JSON parser. What the check passes, JUCE's parser reads whole (when it
// starts with an array or an object, the only values that parser takes first), no deeper and
// with no more names, in one object or in all, than the script's bounds allow, and into texts
// that are all well-formed UTF-8.
#include "FuzzSupport.h"
#include "coreaudio_hardware/DeviceScriptBounds.h"
#include "untrusted/UntrustedJson.h"
#include "untrusted/UntrustedText.h"

#include <set>
#include <vector>

namespace
{
using namespace audio_quorvelin;

/** What JUCE's parser made of a script, as far as the bounds are concerned. */
struct ParsedShape
{
    int depth = 0; // arrays and objects, the outermost at depth 1
    std::size_t mostNamesInOneObject = 0;
    std::set<juce::String> names;
    bool textsWellFormed = true;
};

/** Walks the parsed value without recursion, and no deeper than one level past `depthLimit`,
    so that a value JUCE nested without bound is measured, not followed. */
ParsedShape shapeOf (const juce::var& root, int depthLimit)
{
    ParsedShape shape;
    std::vector<std::pair<const juce::var*, int>> pending { { &root, 0 } };
    while (! pending.empty())
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->isString())
            shape.textsWellFormed = shape.textsWellFormed && isWellFormedString (value->toString());
        if (! value->isArray() && ! value->isObject())
            continue;

        shape.depth = std::max (shape.depth, depth + 1);
        if (depth + 1 > depthLimit)
            continue;
        if (const auto* array = value->getArray())
            for (const auto& item : *array)
                pending.push_back ({ &item, depth + 1 });
        if (auto* object = value->getDynamicObject())
        {
            shape.mostNamesInOneObject =
                std::max (shape.mostNamesInOneObject, std::size_t (object->getProperties().size()));
            for (const auto& property : object->getProperties())
            {
                const auto name = property.name.toString();
                shape.names.insert (name);
                shape.textsWellFormed = shape.textsWellFormed && isWellFormedString (name);
                pending.push_back ({ &property.value, depth + 1 });
            }
        }
    }
    return shape;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz::bytesOf (data, size);
    const auto bounds = coreaudio::deviceScriptBounds();
    if (! checkUntrustedJson (bytes, bounds).passed())
        return 0;

    // What the device script's reader does with the bytes once they passed.
    const auto text = stringFromUntrustedUtf8 (bytes);
    fuzz::require (text.has_value(), "a script the check passes is UTF-8");
    juce::var parsed;
    const auto result = juce::JSON::parse (*text, parsed);
    const auto first = bytes.find_first_not_of (" \t\r\n");
    const auto startsWithArrayOrObject =
        first != std::string_view::npos && (bytes[first] == '[' || bytes[first] == '{');
    fuzz::require (result.wasOk() || ! startsWithArrayOrObject, "a script the check passes is one JUCE's parser reads");

    const auto shape = shapeOf (parsed, bounds.maximumDepth);
    fuzz::require (shape.depth <= bounds.maximumDepth, "JUCE's parser nests no deeper than the bound");
    fuzz::require (shape.mostNamesInOneObject <= bounds.maximumPropertiesPerRecord,
        "JUCE's parser gives no object more names than the bound");
    fuzz::require (shape.names.size() <= bounds.maximumDistinctNames,
        "JUCE's parser makes no more different names than the bound");
    fuzz::require (shape.textsWellFormed, "every text JUCE's parser makes is well-formed UTF-8");
    return 0;
}
