#include "state/PresetText.h"

namespace audio_quorvelin
{

std::unique_ptr<juce::XmlElement> parsePresetXml (const juce::String& text) { return juce::parseXML (text); }

} // namespace audio_quorvelin
