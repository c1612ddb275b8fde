/*
 * Shortens the Audio Unit format's name to "AU" and passes every other name through.
 */
#include "formats/HostedPluginFormatNames.h"

namespace audio_quorvelin
{

juce::String shortFormatName (const juce::String& formatName)
{
    return formatName == audioUnitFormatName ? juce::String ("AU") : formatName;
}

} // namespace audio_quorvelin
