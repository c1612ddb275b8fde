#include "state/PresetText.h"

#include "state/RoutingPreset.h"
#include "untrusted/UntrustedXml.h"

namespace audio_quorvelin
{

UntrustedInputBounds presetTextInputBounds()
{
    UntrustedInputBounds bounds;
    bounds.maximumBytes = RoutingPreset::maximumTextBytes;
    // The deepest record: preset > routing > connection > endpoint, or preset > hosted setup >
    // topology > bus.
    bounds.maximumDepth = 4;
    return bounds;
}

std::unique_ptr<juce::XmlElement> parsePresetXml (const juce::String& text)
{
    return parseUntrustedXmlText (text, presetTextInputBounds());
}

} // namespace audio_quorvelin
