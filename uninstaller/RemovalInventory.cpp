/*
 * Decodes the removal script's JSON inventory into four strings, and rejects the whole input when
 * any one of them is absent or not a string.
 */
#include "uninstaller/RemovalInventory.h"

namespace audio_quorvelin
{

std::optional<RemovalInventory> RemovalInventory::fromJson (const juce::String& json)
{
    juce::var parsed;
    if (juce::JSON::parse (json, parsed).failed() || ! parsed.isObject())
        return std::nullopt;

    const auto* object = parsed.getDynamicObject();
    RemovalInventory inventory;
    for (auto [name, member] : { std::pair { "auv2", &inventory.auv2 }, std::pair { "vst3", &inventory.vst3 },
             std::pair { "hal", &inventory.hal }, std::pair { "support", &inventory.support } })
    {
        const juce::Identifier key (name);
        // A single missing or non-string member fails the whole decode, so a partial inventory is
        // never returned.
        if (! object->hasProperty (key) || ! object->getProperty (key).isString())
            return std::nullopt;
        *member = object->getProperty (key).toString();
    }
    return inventory;
}

} // namespace audio_quorvelin
