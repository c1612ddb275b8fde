#include "hosting/HostedProcessorStateCheck.h"

#include "formats/HostedPluginFormatNames.h"
#include "hosting/HostedPluginConfiguration.h"
#include "untrusted/UntrustedXml.h"

namespace audio_quorvelin
{

UntrustedInputCheck checkHostedProcessorState (const juce::String& formatName, std::string_view state) noexcept
{
    if (formatName != vst3FormatName)
        return {};
    UntrustedInputBounds bounds;
    bounds.maximumBytes = HostedPluginConfiguration::maximumProcessorStateSize;
    // JUCE's VST3 host writes a root and two texts in two elements: a little room, no more.
    bounds.maximumDepth = 4;
    bounds.maximumElements = 64;
    return checkUntrustedXmlFromBinary (state, bounds);
}

} // namespace audio_quorvelin
